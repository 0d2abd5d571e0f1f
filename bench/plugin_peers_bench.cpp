// The plugin's cost per call in every format and beside two other vocoder
// plugins, side by side in one run: our LV2 module through lilv, our CLAP and
// VST3 builds through the tests' own offline hosts, and Calf's vocoder and
// lv2vocoder (Debian calf-plugins and lv2vocoder) through lilv, each found
// in its own bundle among the system's LV2 folders and skipped, saying so,
// when it is not installed.  The subjects take turns in every round, so a
// change in the machine's load falls on all of them alike; the table gives
// the medians of the rounds' seconds per call and, beside each, its ratio to
// the reference of the same block size from the same rounds.
#include "format_hosts.h"
#include "lilv_host.h"

#include <benchmark/benchmark.h>
#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr uint32_t kMaxBlock = 4096;
constexpr uint32_t kBlocks[] = {1, 64, 256, 4096};
// Each measurement lasts about this long (the calls per measurement are set
// from a first timed pass), whatever the block size.
constexpr double kMeasureSeconds = 0.02;

// A saw chord over pulses through a resonance, as plugin_bench.cpp's.
void fill(float *carrierLeft, float *carrierRight, float *modulator, uint32_t frames)
{
    double y1 = 0.0, y2 = 0.0;
    const double w = 2.0 * 3.14159265358979 * 700.0 / kRate;
    for (uint32_t i = 0; i < frames; ++i) {
        const double y =
            (i % 320 == 0 ? 1.0 : 0.0) + 2.0 * 0.995 * std::cos(w) * y1 - 0.995 * 0.995 * y2;
        y2 = y1;
        y1 = y;
        modulator[i] = float(0.05 * y);
        carrierLeft[i] = float(std::fmod(i * 110.0 / kRate, 1.0) - 0.5);
        if (carrierRight != nullptr)
            carrierRight[i] = float(std::fmod(i * 165.0 / kRate, 1.0) - 0.5);
    }
}

// What feeds an audio input of another plugin.
enum class Feed { kCarrierLeft, kCarrierRight, kModulator };

// Another vendor's plugin in a lilv world of its own bundle only (none of
// the other bundles on the machine is read), every audio port on a buffer
// of the largest block, every control port at its default unless named in
// `controls`, the event ports left unconnected (both peers mark them
// optional), a URID map offered.
class Peer {
public:
    Peer(const std::string &bundleName, const std::string &uri,
         const std::map<std::string, Feed> &feeds, const std::map<std::string, float> &controls)
    {
        const std::string dir = find_bundle(bundleName);
        if (dir.empty()) {
            why_ = bundleName + " is in none of the system's LV2 folders";
            return;
        }
        world_ = lilv_world_new();
        LilvNode *bundle = lilv_new_file_uri(world_, nullptr, dir.c_str());
        lilv_world_load_bundle(world_, bundle);
        lilv_node_free(bundle);
        LilvNode *uriNode = lilv_new_uri(world_, uri.c_str());
        const LilvPlugin *plugin =
            lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uriNode);
        lilv_node_free(uriNode);
        if (plugin == nullptr) {
            why_ = dir + " has no " + uri;
            return;
        }
        static LV2_URID_Map map = {nullptr, map_uri};
        static const LV2_Feature mapFeature = {LV2_URID__map, &map};
        static const LV2_Feature *const features[] = {&mapFeature, nullptr};
        instance_ = lilv_plugin_instantiate(plugin, kRate, features);
        if (instance_ == nullptr) {
            why_ = uri + " did not instantiate";
            return;
        }
        if (connect(plugin, feeds, controls)) {
            lilv_instance_activate(instance_);
            active_ = true;
        }
    }
    ~Peer()
    {
        if (active_)
            lilv_instance_deactivate(instance_);
        if (instance_ != nullptr)
            lilv_instance_free(instance_);
        if (world_ != nullptr)
            lilv_world_free(world_);
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    // Empty when it runs; otherwise why not.
    const std::string &why_not() const { return why_; }
    void run(uint32_t frames) { lilv_instance_run(instance_, frames); }

private:
    // Every port connected; false (and why_ says why) when an input to be
    // fed is missing.
    bool connect(const LilvPlugin *plugin, const std::map<std::string, Feed> &feeds,
                 const std::map<std::string, float> &controls)
    {
        LilvNode *audio = lilv_new_uri(world_, LILV_URI_AUDIO_PORT);
        LilvNode *control = lilv_new_uri(world_, LILV_URI_CONTROL_PORT);
        LilvNode *input = lilv_new_uri(world_, LILV_URI_INPUT_PORT);
        const uint32_t ports = lilv_plugin_get_num_ports(plugin);
        std::vector<float> defaults(ports, 0.0f);
        lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
        audio_.resize(ports);
        controls_.resize(ports);
        for (uint32_t i = 0; i < ports; ++i) {
            const LilvPort *port = lilv_plugin_get_port_by_index(plugin, i);
            const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
            if (lilv_port_is_a(plugin, port, audio)) {
                audio_[i].assign(kMaxBlock, 0.0f);
                lilv_instance_connect_port(instance_, i, audio_[i].data());
                const auto feed = feeds.find(symbol);
                if (lilv_port_is_a(plugin, port, input) && feed != feeds.end())
                    fed_[feed->second].push_back(i);
            } else if (lilv_port_is_a(plugin, port, control)) {
                const auto asked = controls.find(symbol);
                controls_[i] = asked != controls.end()   ? asked->second
                               : std::isnan(defaults[i]) ? 0.0f
                                                         : defaults[i];
                lilv_instance_connect_port(instance_, i, &controls_[i]);
            }
        }
        lilv_node_free(audio);
        lilv_node_free(control);
        lilv_node_free(input);
        for (const auto &[symbol, feed] : feeds)
            if (fed_[feed].empty()) {
                why_ = "no audio input " + symbol;
                return false;
            }
        feed_inputs();
        return true;
    }

    // The signals into the connected buffers, which stay where they are.
    void feed_inputs()
    {
        std::vector<float> left(kMaxBlock), right(kMaxBlock), modulator(kMaxBlock);
        fill(left.data(), right.data(), modulator.data(), kMaxBlock);
        for (const auto &[feed, indices] : fed_) {
            const std::vector<float> &from = feed == Feed::kCarrierLeft    ? left
                                             : feed == Feed::kCarrierRight ? right
                                                                           : modulator;
            for (const uint32_t i : indices)
                std::copy(from.begin(), from.end(), audio_[i].begin());
        }
    }

    static std::string find_bundle(const std::string &name)
    {
        for (const char *dir :
             {"/usr/lib/lv2", "/usr/local/lib/lv2", "/usr/lib/x86_64-linux-gnu/lv2",
              "/usr/lib/aarch64-linux-gnu/lv2"}) {
            const std::string path = std::string(dir) + "/" + name + "/";
            struct stat s;
            if (stat((path + "manifest.ttl").c_str(), &s) == 0)
                return path;
        }
        return {};
    }
    static LV2_URID map_uri(LV2_URID_Map_Handle, const char *uri)
    {
        static std::map<std::string, LV2_URID> ids;
        const auto found = ids.find(uri);
        if (found != ids.end())
            return found->second;
        const auto id = LV2_URID(ids.size() + 1);
        ids.emplace(uri, id);
        return id;
    }

    LilvWorld *world_ = nullptr;
    LilvInstance *instance_ = nullptr;
    bool active_ = false;
    std::string why_;
    std::vector<std::vector<float>> audio_;  // by port index; empty for other ports
    std::vector<float> controls_;            // by port index
    std::map<Feed, std::vector<uint32_t>> fed_;
};

// One thing measured: a call of a given number of frames, or why it cannot
// run.
struct Subject {
    std::string name;
    std::function<void(uint32_t)> call;
    std::string whyNot;
};

double seconds_per_call(Subject &s, uint32_t frames, uint64_t calls)
{
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < calls; ++i)
        s.call(frames);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
           double(calls);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

std::string us(double seconds)
{
    char text[32];
    const double u = seconds * 1e6;
    std::snprintf(text, sizeof text, u < 10.0 ? "%.3f µs" : u < 100.0 ? "%.2f µs" : "%.1f µs", u);
    return text;
}

enum { kLv2, kClap, kVst3, kLv2Sixteen, kCalf, kMonoSixteen, kLv2vocoder, kSubjects };

// Calf: carrier on its main inputs, modulator on its side chain; its bands
// control is an index into 8, 12, 16, 24 and 32 bands (as many of its band
// meters move over noise): 2, its default, is 16 bands.
std::shared_ptr<Peer> calf_peer()
{
    return std::make_shared<Peer>("calf.lv2", "http://calf.sourceforge.net/plugins/Vocoder",
                                  std::map<std::string, Feed>{{"in_l", Feed::kCarrierLeft},
                                                              {"in_r", Feed::kCarrierRight},
                                                              {"sidechain", Feed::kModulator},
                                                              {"sidechain2", Feed::kModulator}},
                                  std::map<std::string, float>{{"bands", 2.0f}});
}

// lv2vocoder: mono, "formant" the modulator, all 16 bands active.
std::shared_ptr<Peer> lv2vocoder_peer()
{
    return std::make_shared<Peer>(
        "vocoder.lv2", "http://home.gna.org/lv2vocoder/1",
        std::map<std::string, Feed>{{"carrier", Feed::kCarrierLeft}, {"formant", Feed::kModulator}},
        std::map<std::string, float>{{"active", 16.0f}});
}

// Ours at the defaults and at 16 bands (the peers' band count), stereo; the
// mono plugin at 16 bands beside lv2vocoder, which is mono; the peers.  In
// the order of the enum above; empty when our bundle is not staged.
std::vector<Subject> make_subjects()
{
    auto ours = [](const char *uri, float bands) {
        auto lv2 = std::make_shared<lilv_host::Instance>(uri, kRate, kMaxBlock);
        if (lv2->ok()) {
            if (bands > 0.0f)
                lv2->set("bands", bands);
            fill(lv2->input_buffer(0), lv2->audio_inputs() > 2 ? lv2->input_buffer(1) : nullptr,
                 lv2->input_buffer(lv2->audio_inputs() - 1), kMaxBlock);
        }
        return lv2;
    };
    auto lv2 = ours(VOCODER_LV2_URI, 0.0f);
    auto lv2Sixteen = ours(VOCODER_LV2_URI, 16.0f);
    auto monoSixteen = ours(VOCODER_LV2_MONO_URI, 16.0f);
    if (!lv2->ok() || !lv2Sixteen->ok() || !monoSixteen->ok())
        return {};
    std::shared_ptr<format_hosts::Host> clap =
        format_hosts::open_clap(VOCODER_CLAP_PATH, kRate, kMaxBlock);
    std::shared_ptr<format_hosts::Host> vst3 =
        format_hosts::open_vst3(VOCODER_VST3_PATH, kRate, kMaxBlock);
    for (auto *host : {clap.get(), vst3.get()})
        if (host->error().empty())
            fill(host->input_buffer(0), host->input_buffer(1), host->input_buffer(2), kMaxBlock);
    auto calf = calf_peer();
    auto lv2vocoder = lv2vocoder_peer();

    auto host_call = [](std::shared_ptr<format_hosts::Host> h) {
        return [h](uint32_t frames) { h->process_block(frames); };
    };
    auto lv2_call = [](std::shared_ptr<lilv_host::Instance> i) {
        return [i](uint32_t frames) { i->run_block(frames); };
    };
    auto peer_call = [](std::shared_ptr<Peer> p) {
        return [p](uint32_t frames) { p->run(frames); };
    };
    return {
        {"LV2", lv2_call(lv2), ""},
        {"CLAP", host_call(clap), clap->error()},
        {"VST3", host_call(vst3), vst3->error()},
        {"LV2, 16 bands", lv2_call(lv2Sixteen), ""},
        {"Calf, 16 bands", peer_call(calf), calf->why_not()},
        {"LV2 mono, 16 bands", lv2_call(monoSixteen), ""},
        {"lv2vocoder, 16 bands", peer_call(lv2vocoder), lv2vocoder->why_not()},
    };
}

// samples[subject][block]: seconds per call, one a round.
using Samples = std::vector<std::vector<std::vector<double>>>;

Samples measure(std::vector<Subject> &subjects, unsigned rounds)
{
    Samples samples(subjects.size(), std::vector<std::vector<double>>(std::size(kBlocks)));
    std::vector<std::vector<uint64_t>> calls(subjects.size(),
                                             std::vector<uint64_t>(std::size(kBlocks), 0));
    for (size_t b = 0; b < std::size(kBlocks); ++b)
        for (size_t s = 0; s < subjects.size(); ++s) {
            if (!subjects[s].whyNot.empty())
                continue;
            // A first pass warms the caches and sets the calls per
            // measurement.
            const double first = seconds_per_call(subjects[s], kBlocks[b], 64);
            calls[s][b] = std::max<uint64_t>(8, uint64_t(kMeasureSeconds / first));
        }
    for (unsigned r = 0; r < rounds; ++r)
        for (size_t b = 0; b < std::size(kBlocks); ++b)
            for (size_t s = 0; s < subjects.size(); ++s)
                if (subjects[s].whyNot.empty())
                    samples[s][b].push_back(seconds_per_call(subjects[s], kBlocks[b], calls[s][b]));
    return samples;
}

void print_table(const std::vector<Subject> &subjects, const Samples &samples, unsigned rounds)
{
    for (const Subject &s : subjects)
        if (!s.whyNot.empty())
            std::printf("%s: not measured (%s)\n", s.name.c_str(), s.whyNot.c_str());
    auto m = [&](int s, size_t b) { return median(samples[size_t(s)][b]); };
    auto cell = [&](int s, int reference, size_t b) {
        if (!subjects[size_t(s)].whyNot.empty())
            return std::string("not installed");
        char text[96];
        std::snprintf(text, sizeof text, "%.2f (%s; %s)", m(s, b) / m(reference, b),
                      us(m(s, b)).c_str(), us(m(reference, b)).c_str());
        return std::string(text);
    };
    std::printf("\nCost per call, medians of %u interleaved rounds, 44.1 kHz, one instance each: "
                "the ratio to our build beside it (seconds per call; our build's)\n\n",
                rounds);
    std::printf("| frames a call | LV2, defaults (28 x 3) | CLAP / LV2 | VST3 / LV2 | "
                "Calf / LV2, 16 bands | lv2vocoder / LV2 mono, 16 bands |\n"
                "|---|---|---|---|---|---|\n");
    for (size_t b = 0; b < std::size(kBlocks); ++b)
        std::printf("| %u | %s | %s | %s | %s | %s |\n", kBlocks[b], us(m(kLv2, b)).c_str(),
                    cell(kClap, kLv2, b).c_str(), cell(kVst3, kLv2, b).c_str(),
                    cell(kCalf, kLv2Sixteen, b).c_str(),
                    cell(kLv2vocoder, kMonoSixteen, b).c_str());
    // No format may cost more per call than the LV2 build.
    for (const int format : {kClap, kVst3}) {
        if (!subjects[size_t(format)].whyNot.empty())
            continue;
        size_t worst = 0;
        for (size_t b = 1; b < std::size(kBlocks); ++b)
            if (m(format, b) / m(kLv2, b) > m(format, worst) / m(kLv2, worst))
                worst = b;
        std::printf("| %s / LV2, dearest at %u-frame blocks | %s | <= 1.00 |\n",
                    subjects[size_t(format)].name.c_str(), kBlocks[worst],
                    cell(format, kLv2, worst).c_str());
    }
    std::printf("\n");
}

// Argument 0: the rounds (or VOCODER_BENCH_ROUNDS).  Prints the table.
void BM_PluginPeers(benchmark::State &run)
{
    unsigned rounds = unsigned(run.range(0));
    if (const char *asked = std::getenv("VOCODER_BENCH_ROUNDS"))
        rounds = unsigned(std::max(1, std::atoi(asked)));
    std::vector<Subject> subjects = make_subjects();
    if (subjects.empty()) {
        run.SkipWithError("the LV2 bundle is not staged");
        return;
    }
    Samples samples;
    for (auto _ : run)
        samples = measure(subjects, rounds);
    print_table(subjects, samples, rounds);
}
BENCHMARK(BM_PluginPeers)->ArgNames({"rounds"})->Arg(15)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
