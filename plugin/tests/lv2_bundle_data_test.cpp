// What a host reads from the staged bundle, through lilv: the ports' indices
// and symbols (which saved sessions refer to), the controls' scales, units,
// ranges and defaults as written, the plugin's name, licence, maintainer and
// version, and the presets.
#include "lilv_host.h"
#include "plugin_fixtures.h"

#include "plugin/plugin_presets.h"
#include "plugin/vocoder_plugin.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using plugin_fixtures::Variant;
using vocoder_plugin::kControlCount;
using vocoder_plugin::kControlRanges;

// A node of the lilv world, freed with it.
struct Node {
    explicit Node(const char *uri) : node(lilv_new_uri(lilv_host::world(), uri)) {}
    ~Node() { lilv_node_free(node); }
    // Not copyable, as two owners would free the same lilv node twice.
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;
    LilvNode *node;
};

const LilvPlugin *plugin_of(const Variant &v)
{
    return lilv_host::find_plugin(v.uri);
}

// The first value of `property` on the plugin, as text; "" for none.
std::string plugin_value(const LilvPlugin *plugin, const char *property)
{
    // The text is copied into a std::string before the nodes are freed, since the characters
    // belong to them. Both a null collection and an empty one give "".
    Node p(property);
    LilvNodes *values = lilv_plugin_get_value(plugin, p.node);
    std::string text;
    if (values != nullptr && lilv_nodes_size(values) > 0)
        text = lilv_node_as_string(lilv_nodes_get_first(values));
    lilv_nodes_free(values);
    return text;
}

// Each TEST_P below runs once for the stereo plugin and once for the mono one.
class BundleData : public ::testing::TestWithParam<Variant> {};

TEST_P(BundleData, NameLicenceMaintainerVersion)
{
    const Variant &v = GetParam();
    const LilvPlugin *plugin = plugin_of(v);
    ASSERT_NE(plugin, nullptr) << v.uri;
    LilvNode *name = lilv_plugin_get_name(plugin);
    ASSERT_NE(name, nullptr);
    // The two plugins of the bundle differ in name only by the suffix on the mono one, so that a
    // user can tell them apart in a host's list.
    EXPECT_EQ(std::string(lilv_node_as_string(name)),
              v.channels == 2 ? VOCODER_LV2_NAME : VOCODER_LV2_NAME " (mono)");
    lilv_node_free(name);
    LilvNode *author = lilv_plugin_get_author_name(plugin);
    ASSERT_NE(author, nullptr);
    EXPECT_STRNE(lilv_node_as_string(author), "");
    lilv_node_free(author);
    EXPECT_EQ(plugin_value(plugin, "http://usefulinc.com/ns/doap#license"),
              "http://spdx.org/licenses/ISC");
    // The versions are read back as text and compared with the build's numbers in decimal, so a
    // bundle staged with other numbers fails here.
    EXPECT_EQ(plugin_value(plugin, LV2_CORE__minorVersion),
              std::to_string(VOCODER_LV2_MINOR_VERSION));
    EXPECT_EQ(plugin_value(plugin, LV2_CORE__microVersion),
              std::to_string(VOCODER_LV2_MICRO_VERSION));
}

// Saved sessions name the ports by index and symbol: these may never move.
// A control added later goes after the others.
TEST_P(BundleData, PortIndicesAndSymbolsAreStable)
{
    const Variant &v = GetParam();
    const LilvPlugin *plugin = plugin_of(v);
    ASSERT_NE(plugin, nullptr);
    // The position in each list is the port index. Stereo has 26 ports and mono 24, because mono
    // has one carrier and one output fewer; "bands" is thus port 5 in stereo and port 3 in mono.
    // From "bands" on, the two lists have the same symbols in the same order.
    const std::vector<std::string> stereo = {"carrier_left",  "carrier_right",
                                             "modulator",     "out_left",
                                             "out_right",     "bands",
                                             "filters",       "attack",
                                             "release",       "formant_shift",
                                             "noise",         "mix",
                                             "gain",          "makeup",
                                             "level_follow",  "bypass",
                                             "dry",           "carrier_source",
                                             "low_band",      "high_band",
                                             "carrier_level", "modulator_level",
                                             "output_level",  "voices",
                                             "waveform",      "notes"};
    const std::vector<std::string> mono = {
        "carrier",        "modulator", "out",           "bands",         "filters",
        "attack",         "release",   "formant_shift", "noise",         "mix",
        "gain",           "makeup",    "level_follow",  "bypass",        "dry",
        "carrier_source", "low_band",  "high_band",     "carrier_level", "modulator_level",
        "output_level",   "voices",    "waveform",      "notes"};
    const auto &expected = v.channels == 2 ? stereo : mono;
    // An assertion, not an expectation: the loop below asks for each index in the list, and each
    // must exist.
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), expected.size());
    for (uint32_t i = 0; i < expected.size(); ++i) {
        const LilvPort *port = lilv_plugin_get_port_by_index(plugin, i);
        EXPECT_EQ(std::string(lilv_node_as_string(lilv_port_get_symbol(plugin, port))), expected[i])
            << "port " << i;
    }
    // The last port takes MIDI events as an atom sequence.
    const LilvPort *notes = lilv_plugin_get_port_by_index(plugin, uint32_t(expected.size() - 1));
    Node atomPort(LV2_ATOM__AtomPort);
    Node inputPort(LILV_URI_INPUT_PORT);
    Node sequence(LV2_ATOM__Sequence);
    Node midiEvent(LV2_MIDI__MidiEvent);
    Node bufferType(LV2_ATOM__bufferType);
    EXPECT_TRUE(lilv_port_is_a(plugin, notes, atomPort.node));
    EXPECT_TRUE(lilv_port_is_a(plugin, notes, inputPort.node));
    // Being an atom input is not enough: the port must also declare that it accepts MIDI events,
    // and that its buffer is a sequence.
    EXPECT_TRUE(lilv_port_supports_event(plugin, notes, midiEvent.node));
    LilvNodes *types = lilv_port_get_value(plugin, notes, bufferType.node);
    ASSERT_NE(types, nullptr);
    EXPECT_TRUE(lilv_nodes_contains(types, sequence.node));
    lilv_nodes_free(types);
}

// How each control is shown: its unit, a logarithmic slider for the times
// and the shift, whole numbers for the counts, a switch for the make-up;
// and its range and default written as the shortest decimals (0.03, not
// 0.0299999993), which read back as the plugin's own floats.
struct ControlScale {
    // The port symbol, by which a row is matched to its port and to its entry in kControlRanges.
    const char *symbol;
    const char *unit;  // a units: term, "own" for a unit of the bundle's, "" for none
    // These three flags are compared both ways, so a property that the bundle has and the row
    // lacks fails as well.
    bool logarithmic;
    bool integer;
    bool toggled;
    // Kept as text because the spelling itself is checked. A null default marks a meter.
    const char *minimum, *maximum, *defaultValue;  // as written in vocoder.ttl
};

// Rows follow the order of kControlRanges, since the test walks both with one index. A new control
// needs its row at the same place.
const ControlScale kScales[kControlCount] = {
    {"bands", "own", false, true, false, "4", "96", "28"},
    {"filters", "own", false, true, false, "1", "8", "3"},
    {"attack", "s", true, false, false, "0.002", "2", "0.002"},
    {"release", "s", true, false, false, "0.002", "2", "0.004"},
    {"formant_shift", "coef", true, false, false, "0.25", "4", "1"},
    {"noise", "coef", false, false, false, "0", "1", "0"},
    {"mix", "coef", false, false, false, "0", "1", "1"},
    {"gain", "db", false, false, false, "-24", "48", "24"},
    {"makeup", "", false, false, true, "0", "1", "1"},
    {"level_follow", "", false, false, true, "0", "1", "0"},
    {"bypass", "", false, false, true, "0", "1", "0"},
    {"dry", "coef", false, false, false, "0", "1", "0"},
    {"carrier_source", "", false, true, false, "0", "2", "0"},
    {"low_band", "hz", true, false, false, "20", "1000", "80"},
    {"high_band", "hz", true, false, false, "1200", "20000", "10033.76"},
    // Meters: output ports, no default.
    {"carrier_level", "db", false, false, false, "-90", "24", nullptr},
    {"modulator_level", "db", false, false, false, "-90", "24", nullptr},
    {"output_level", "db", false, false, false, "-90", "24", nullptr},
    // The built-in synth.
    {"voices", "own", false, true, false, "1", "16", "8"},
    {"waveform", "", false, true, false, "0", "2", "0"},
};

// Checks each control twice: first the values as lilv parses them, against the row and the
// plugin's own table, then the spelling of the numbers in the Turtle file. The first pass alone
// would accept 0.0299999993 for 0.03, which reads back as the same float.
TEST_P(BundleData, ControlScalesUnitsRangesAndDefaults)
{
    const Variant &v = GetParam();
    const LilvPlugin *plugin = plugin_of(v);
    ASSERT_NE(plugin, nullptr);
    Node unitProperty("http://lv2plug.in/ns/extensions/units#unit");
    Node logarithmic("http://lv2plug.in/ns/ext/port-props#logarithmic");
    Node integer(LV2_CORE__integer);
    Node toggled(LV2_CORE__toggled);
    for (unsigned c = 0; c < kControlCount; ++c) {
        const ControlScale &s = kScales[c];
        // Stops at once if the two tables are out of step, before one control is judged by
        // another's row.
        ASSERT_STREQ(kControlRanges[c].symbol, s.symbol);
        // Ports are looked up by a plain string node, not a URI node. The port found belongs to
        // the plugin, so the key can go straight away.
        LilvNode *symbol = lilv_new_string(lilv_host::world(), s.symbol);
        const LilvPort *port = lilv_plugin_get_port_by_symbol(plugin, symbol);
        lilv_node_free(symbol);
        ASSERT_NE(port, nullptr) << s.symbol;
        LilvNodes *units = lilv_port_get_value(plugin, port, unitProperty.node);
        // The row's unit selects one of three checks: "" wants no unit at all, "own" wants a blank
        // node, that is a unit described inside the bundle, and another word such as "db" wants
        // that term of the units vocabulary.
        const LilvNode *unit = units != nullptr ? lilv_nodes_get_first(units) : nullptr;
        if (*s.unit == '\0')
            EXPECT_EQ(unit, nullptr) << s.symbol;
        else if (std::strcmp(s.unit, "own") == 0)
            EXPECT_TRUE(unit != nullptr && lilv_node_is_blank(unit)) << s.symbol;
        else
            EXPECT_TRUE(unit != nullptr &&
                        std::string(lilv_node_as_uri(unit)) ==
                            std::string("http://lv2plug.in/ns/extensions/units#") + s.unit)
                << s.symbol;
        lilv_nodes_free(units);
        EXPECT_EQ(lilv_port_has_property(plugin, port, logarithmic.node), s.logarithmic)
            << s.symbol;
        EXPECT_EQ(lilv_port_has_property(plugin, port, integer.node), s.integer) << s.symbol;
        EXPECT_EQ(lilv_port_has_property(plugin, port, toggled.node), s.toggled) << s.symbol;

        Node outputClass(LILV_URI_OUTPUT_PORT);
        EXPECT_EQ(lilv_port_is_a(plugin, port, outputClass.node), kControlRanges[c].output)
            << s.symbol;
        // Keeps the two tables agreed on which controls are meters: an output has no default in
        // kScales, an input has one.
        EXPECT_EQ(kControlRanges[c].output, s.defaultValue == nullptr) << s.symbol;
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        // lilv hands over new nodes for the values it finds and leaves the others null, so they
        // are checked before use and freed at the end.
        lilv_port_get_range(plugin, port, &def, &min, &max);
        ASSERT_TRUE(min != nullptr && max != nullptr) << s.symbol;
        ASSERT_EQ(def != nullptr, s.defaultValue != nullptr) << s.symbol;
        if (def != nullptr) {
            // Exact equality is meant: the decimal in the bundle must read back as the very float
            // the plugin uses, with no tolerance.
            EXPECT_EQ(lilv_node_as_float(def), kControlRanges[c].defaultValue) << s.symbol;
        }
        EXPECT_EQ(lilv_node_as_float(min), kControlRanges[c].minimum) << s.symbol;
        EXPECT_EQ(lilv_node_as_float(max), kControlRanges[c].maximum) << s.symbol;
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
    }

    // The words as written.
    const std::vector<uint8_t> bytes = test_support::read_file_bytes(
        std::string(VOCODER_LV2_STAGE) + "/" VOCODER_LV2_BUNDLE "/vocoder.ttl");
    const std::string turtle(bytes.begin(), bytes.end());
    for (const ControlScale &s : kScales) {
        // The closing quote is part of the search, so a symbol that merely begins with this one
        // does not match.
        const size_t at = turtle.find("lv2:symbol \"" + std::string(s.symbol) + "\"");
        ASSERT_NE(at, std::string::npos) << s.symbol;
        // The text from the symbol to the end of its port block, so a number of the next port
        // cannot satisfy the checks. The range and default must therefore be written after the
        // symbol.
        const std::string port = turtle.substr(at, turtle.find("    ]", at) - at);
        if (s.defaultValue != nullptr) {
            // The " ;" after the number makes it match whole: a maximum of 4 is not found in
            // "lv2:maximum 48 ;".
            EXPECT_NE(port.find("lv2:default " + std::string(s.defaultValue) + " ;"),
                      std::string::npos)
                << port;
        }
        EXPECT_NE(port.find("lv2:minimum " + std::string(s.minimum) + " ;"), std::string::npos)
            << port;
        EXPECT_NE(port.find("lv2:maximum " + std::string(s.maximum) + " ;"), std::string::npos)
            << port;
    }
}

// A URID map for lilv's state functions.
std::map<std::string, LV2_URID> &uris()
{
    static std::map<std::string, LV2_URID> table;
    return table;
}

// Gives each new URI the next id from 1 and a known one its earlier id. This table is separate
// from the one in lilv_host, so ids from the two must not be mixed.
LV2_URID map_uri(LV2_URID_Map_Handle, const char *uri)
{
    auto &table = uris();
    const auto found = table.find(uri);
    if (found != table.end())
        return found->second;
    const auto id = LV2_URID(table.size() + 1);
    table.emplace(uri, id);
    return id;
}

// Every preset of the table is in the bundle for the plugin, with its label,
// and sets every control to the table's value.
TEST_P(BundleData, PresetsSetEveryControl)
{
    const Variant &v = GetParam();
    const LilvPlugin *plugin = plugin_of(v);
    ASSERT_NE(plugin, nullptr);
    Node presetClass(LV2_PRESETS__Preset);
    LilvNodes *related = lilv_plugin_get_related(plugin, presetClass.node);
    ASSERT_NE(related, nullptr);
    // Compares the totals, so a preset in the bundle that the table does not know fails too, which
    // the loop below would not notice.
    EXPECT_EQ(lilv_nodes_size(related), std::size(vocoder_plugin::kPresets));
    lilv_nodes_free(related);

    LV2_URID_Map map{nullptr, map_uri};
    for (const vocoder_plugin::Preset &p : vocoder_plugin::kPresets) {
        // A preset's URI is the plugin's own with the fragment after "#", so stereo and mono each
        // have their own set.
        const std::string uri = std::string(v.uri) + "#" + p.fragment;
        Node preset(uri.c_str());
        // The preset's data has to be loaded into the world before a state can be made from it.
        // Only a negative result counts as failure.
        ASSERT_GE(lilv_world_load_resource(lilv_host::world(), preset.node), 0) << uri;
        LilvState *state = lilv_state_new_from_world(lilv_host::world(), &map, preset.node);
        ASSERT_NE(state, nullptr) << uri;
        EXPECT_STREQ(lilv_state_get_label(state), p.label);
        // Every value a float, as the control ports take them.
        struct Emitted {
            // Mapped through the same table that the state was made with, so the callback can
            // compare type ids directly.
            LV2_URID floatType;
            std::map<std::string, float> values;
            // Counts the values that are not plain floats; the test wants none.
            int others = 0;
        } emitted{map_uri(nullptr, LV2_ATOM__Float), {}, 0};
        lilv_state_emit_port_values(
            state,
            [](const char *symbol, void *data, const void *value, uint32_t size, uint32_t type) {
                // lilv takes a plain C callback, so the lambda captures nothing and reaches the
                // results through the data pointer.
                auto &e = *static_cast<Emitted *>(data);
                // Size and type are both checked before the bytes are read as a float.
                if (size == sizeof(float) && type == e.floatType)
                    e.values[symbol] = *static_cast<const float *>(value);
                else
                    ++e.others;
            },
            &emitted);
        EXPECT_EQ(emitted.others, 0) << uri;
        auto &values = emitted.values;
        // Every input control; never a meter.
        size_t inputs = 0;
        for (unsigned c = 0; c < kControlCount; ++c) {
            if (kControlRanges[c].output) {
                // Looked up with count(), because operator[] would insert the meter's symbol and
                // so spoil the comparison of sizes below.
                EXPECT_EQ(values.count(kControlRanges[c].symbol), 0u) << uri;
                continue;
            }
            ++inputs;
            // Exact equality again: a preset's number must read back as the table's own float.
            EXPECT_EQ(values[kControlRanges[c].symbol], p.values[c])
                << uri << " " << kControlRanges[c].symbol;
        }
        // A symbol in the preset that is no input control makes the map larger than the count and
        // fails here.
        EXPECT_EQ(values.size(), inputs) << uri;
        lilv_state_free(state);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, BundleData,
                         ::testing::Values(plugin_fixtures::kStereo, plugin_fixtures::kMono),
                         [](const ::testing::TestParamInfo<Variant> &p) {
                             // The variant's name becomes the end of the test's name, so it must
                             // be unique and hold only characters that GoogleTest accepts there.
                             return std::string(p.param.name);
                         });

}  // namespace
