// Sessions saved by an earlier build of the LV2 plugin (saved_session/: the
// state files lilv wrote for each plugin) load into this one: the state
// names this plugin, every saved value reaches the control port of its
// symbol, and the plugin then sounds as the engine does at those values.
#include "lilv_host.h"
#include "plugin_fixtures.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using plugin_fixtures::Variant;

// The URID map lilv needs to read a state.
class UridMap {
public:
    UridMap() : map_{this, map} {}
    LV2_URID_Map *get() { return &map_; }
    LV2_URID id(const char *uri) { return map(this, uri); }

private:
    static LV2_URID map(LV2_URID_Map_Handle handle, const char *uri)
    {
        auto &uris = static_cast<UridMap *>(handle)->uris_;
        const auto found = uris.find(uri);
        if (found != uris.end())
            return found->second;
        const LV2_URID id = LV2_URID(uris.size() + 1);
        uris[uri] = id;
        return id;
    }
    std::map<std::string, LV2_URID> uris_;
    LV2_URID_Map map_;
};

struct SessionCase {
    Variant variant;
    const char *folder;
};
void PrintTo(const SessionCase &c, std::ostream *os)
{
    *os << c.variant.name;
}

// What the earlier build saved (bands 40 of 3 filters, fast attack, slow
// release, shifted, some noise, part dry, make-up off).
plugin_fixtures::Settings saved_settings()
{
    plugin_fixtures::Settings s;
    s.bands = 40;
    s.filters = 3;
    s.attack = 0.005f;
    s.release = 0.12f;
    s.formantShift = 1.5f;
    s.noise = 0.25f;
    s.mix = 0.8f;
    s.gainDb = 18;
    s.makeup = 0;
    return s;
}

// The ports of the plugin that saved the sessions.
const std::set<std::string> kSavedPorts = {"bands", "filters", "attack", "release", "formant_shift",
                                           "noise", "mix",     "gain",   "makeup"};

class SavedSession : public ::testing::TestWithParam<SessionCase> {};

TEST_P(SavedSession, LoadsAndSoundsAsSaved)
{
    const SessionCase &c = GetParam();
    UridMap urids;
    const std::string path =
        std::string(TEST_SOURCE_DIR) + "/saved_session/" + c.folder + "/state.ttl";
    LilvState *state =
        lilv_state_new_from_file(lilv_host::world(), urids.get(), nullptr, path.c_str());
    ASSERT_NE(state, nullptr) << path;
    EXPECT_STREQ(lilv_node_as_uri(lilv_state_get_plugin_uri(state)), c.variant.uri);

    lilv_host::Instance instance(c.variant.uri, 44100, 4096);
    ASSERT_TRUE(instance.ok());
    struct Restore {
        lilv_host::Instance *instance;
        LV2_URID floatType;
        std::map<std::string, float> values;
        std::vector<std::string> refused;
    } restore{&instance, urids.id(LV2_ATOM__Float), {}, {}};
    lilv_state_emit_port_values(
        state,
        [](const char *symbol, void *data, const void *value, uint32_t size, uint32_t type) {
            auto &r = *static_cast<Restore *>(data);
            if (type != r.floatType || size != sizeof(float) ||
                !r.instance->set(symbol, *static_cast<const float *>(value))) {
                r.refused.emplace_back(symbol);
                return;
            }
            r.values[symbol] = *static_cast<const float *>(value);
        },
        &restore);
    lilv_state_free(state);
    EXPECT_EQ(restore.refused, std::vector<std::string>{});

    // Every saved value, at its port; the ports added since keep their
    // defaults, which leave the sound as it was saved.
    std::map<std::string, float> expected;
    for (const auto &[symbol, value] : plugin_fixtures::control_values(saved_settings())) {
        if (kSavedPorts.count(symbol) != 0)
            expected[symbol] = value;
    }
    EXPECT_EQ(restore.values, expected);

    const auto inputs = plugin_fixtures::make_inputs(c.variant.channels, 22050);
    const auto output = instance.run(inputs, 512);
    const auto reference = plugin_fixtures::engine_output(inputs, saved_settings(), 44100);
    for (size_t ch = 0; ch < output.size(); ++ch)
        EXPECT_EQ(
            std::memcmp(output[ch].data(), reference[ch].data(), output[ch].size() * sizeof(float)),
            0)
            << "channel " << ch;
}

INSTANTIATE_TEST_SUITE_P(Plugins, SavedSession,
                         ::testing::Values(SessionCase{plugin_fixtures::kStereo, "stereo"},
                                           SessionCase{plugin_fixtures::kMono, "mono"}),
                         [](const ::testing::TestParamInfo<SessionCase> &p) {
                             return p.param.variant.name;
                         });

}  // namespace
