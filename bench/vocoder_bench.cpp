// Frames per second and multiples of real time (at 44.1 kHz) of the simple
// and the vector path, of 1, 2, 4, 8 and all CPUs, of a signal ending in a
// long silence, beside a peak-arithmetic kernel that measures what the same
// CPUs can do in the same run; then whole runs of the program against a
// fixed baseline (BM_Targets), which prints its tables.  Rows on N CPUs run
// with the benchmark's affinity cut to N CPUs (as taskset does), so the
// threads and programs they start see N CPUs; BM_Scaling sets each scaling
// of the vocoding beside the peak kernel's on the same CPUs.
//
// Settings: "default" is 24 bands, 4 sections, a mono carrier; "largest" is
// 96 bands, 8 sections, a stereo carrier.
#include "audio_in/wave_reader.h"
#include "audio_out/wave_writer.h"
#include "run/settings.h"
#include "run/vocoding_run.h"
#include "threads/cpu_budget.h"
#include "threads/threaded_vocoder.h"
#include "vocoder/process_paths.h"
#include "vocoder/vocoder.h"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using vocoder::detail::VectorIsa;

constexpr double kRate = 44100.0;

struct Config {
    unsigned bands;
    unsigned filters;
    unsigned channels;
};

// The program's default layout, and the largest.
const Config kDefaultLayout{EngineControls{}.bandCount, EngineControls{}.filtersPerBand, 1};
const Config kConfigs[] = {kDefaultLayout, {96, 8, 2}};

// Double operations a frame: nine a section step, three a follower stage,
// and a multiply and an add a band and channel.
double operations_per_frame(const Config &c)
{
    return c.bands * (c.filters * (1.0 + c.channels) * 9.0 + 12.0 + 2.0 * c.channels);
}

struct Signal {
    std::vector<float> carrier;
    std::vector<float> modulator;
};

// Seeded noise through a resonance under a syllable envelope, saws as the
// carrier; `silentFrom` on, both are zero.
Signal make_signal(uint32_t frames, unsigned channels, uint32_t silentFrom)
{
    std::mt19937 random(424242u);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    Signal s;
    s.modulator.resize(frames);
    s.carrier.resize(size_t(frames) * channels);
    double y1 = 0.0, y2 = 0.0;
    const double w = 2.0 * 3.14159265358979 * 700.0 / kRate;
    for (uint32_t i = 0; i < frames; ++i) {
        const double y = noise(random) + 2.0 * 0.995 * std::cos(w) * y1 - 0.995 * 0.995 * y2;
        y2 = y1;
        y1 = y;
        const double envelope = std::pow(std::sin(3.14159265358979 * 4.0 * i / kRate), 2.0);
        const bool quiet = i >= silentFrom;
        s.modulator[i] = quiet ? 0.0f : float(0.02 * y * envelope);
        for (unsigned c = 0; c < channels; ++c) {
            const double phase = std::fmod(i * (110.0 + 55.0 * c) / kRate, 1.0);
            s.carrier[size_t(i) * channels + c] = quiet ? 0.0f : float(phase - 0.5);
        }
    }
    return s;
}

std::unique_ptr<VocoderState> make_state(const Config &c)
{
    auto state = std::make_unique<VocoderState>();
    vocoder_init(state.get(), uint8_t(c.bands), uint8_t(c.filters), uint32_t(kRate),
                 uint8_t(c.channels));
    return state;
}

void report(benchmark::State &run, double framesDone, const Config &c)
{
    run.SetItemsProcessed(int64_t(framesDone));
    run.counters["x_realtime"] =
        benchmark::Counter(framesDone / kRate, benchmark::Counter::kIsRate);
    run.counters["Gflops"] = benchmark::Counter(framesDone * operations_per_frame(c) * 1e-9,
                                                benchmark::Counter::kIsRate);
}

constexpr uint32_t kFrames = 44100;  // one second a pass

// Whether this processor runs the AVX2 kernel (and the peak kernel, which
// is AVX2 code): every one with AVX-512 does.
bool runs_avx2()
{
    const VectorIsa best = vocoder::detail::best_vector_isa();
    return best == VectorIsa::avx2 || best == VectorIsa::avx512;
}

enum class Path { simple, portable, sse2, avx2, avx512 };

// One thread: argument 0 the path, argument 1 the settings.
void BM_Path(benchmark::State &run)
{
    const Path path = Path(run.range(0));
    const Config &c = kConfigs[run.range(1)];
    if (path == Path::avx2 && !runs_avx2()) {
        run.SkipWithError("no AVX2 here");
        return;
    }
    if (path == Path::avx512 && vocoder::detail::best_vector_isa() != VectorIsa::avx512) {
        run.SkipWithError("no AVX-512 here");
        return;
    }
    const VectorIsa isa = path == Path::avx512 ? VectorIsa::avx512
                          : path == Path::avx2 ? VectorIsa::avx2
                          : path == Path::sse2 ? VectorIsa::sse2
                                               : VectorIsa::portable;
    const Signal s = make_signal(kFrames, c.channels, kFrames);
    auto state = make_state(c);
    std::vector<float> out(s.carrier.size());
    for (auto _ : run) {
        if (path == Path::simple)
            vocoder::detail::vocoder_process_simple(state.get(), s.carrier.data(),
                                                    s.modulator.data(), out.data(), kFrames);
        else
            vocoder::detail::vocoder_process_vector(state.get(), s.carrier.data(),
                                                    s.modulator.data(), out.data(), kFrames, isa);
        benchmark::DoNotOptimize(out.data());
    }
    report(run, double(run.iterations()) * kFrames, c);
}
BENCHMARK(BM_Path)
    ->ArgNames({"path(0simple,1portable,2sse2,3avx2,4avx512)", "settings(0default,1largest)"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// CPU counts of the rows that scale: 1, 2, 4, 8 and all this process may
// use (0 in the arguments).
const std::vector<int64_t> kCpuCounts = {1, 2, 4, 8, 0};

unsigned all_cpus()
{
    static const unsigned cpus = vocoder::detail::affinity_cpu_count();
    return cpus;
}

unsigned cpus_of(int64_t argument)
{
    return argument == 0 || unsigned(argument) > all_cpus() ? all_cpus() : unsigned(argument);
}

// Cuts the calling thread's affinity to the first `cpus` CPUs of the mask the
// benchmark started with (or to `cpus` from the `first`'s on), for the life
// of the object; threads and processes started meanwhile inherit it.
class CpuLimit {
public:
    explicit CpuLimit(unsigned cpus, unsigned first = 0)
    {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t limited;
        CPU_ZERO(&limited);
        unsigned seen = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && seen < first + cpus; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                if (seen >= first)
                    CPU_SET(cpu, &limited);
                ++seen;
            }
        }
        sched_setaffinity(0, sizeof limited, &limited);
    }
    ~CpuLimit() { sched_setaffinity(0, sizeof saved_, &saved_); }
    CpuLimit(const CpuLimit &) = delete;
    CpuLimit &operator=(const CpuLimit &) = delete;

private:
    cpu_set_t saved_;
};

// Rates of the rows so far, every repetition, for BM_Scaling: "peak/N" in
// operations a second, "vocoding/S/N" and "program/S/N" in frames a second
// (S the settings).
std::map<std::string, std::vector<double>> &rates()
{
    static std::map<std::string, std::vector<double>> table;
    return table;
}

void record_rate(const std::string &key, double rate)
{
    rates()[key].push_back(rate);
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Ten seconds of signal, a record set up for it and room for the output.
struct TenSeconds {
    explicit TenSeconds(const Config &c)
        : signal(make_signal(frames, c.channels, frames)), state(make_state(c)),
          out(signal.carrier.size())
    {
    }
    const uint32_t frames = 10 * kFrames;
    const Signal signal;
    std::unique_ptr<VocoderState> state;
    std::vector<float> out;
};

// The public entry point of a ThreadedVocoder of N threads on N CPUs, ten
// seconds of signal a pass; the object is kept from pass to pass, as a run
// in blocks keeps it.  On 1 CPU it is the calling thread alone.
void BM_Threads(benchmark::State &run)
{
    const unsigned cpus = cpus_of(run.range(0));
    const Config &c = kConfigs[run.range(1)];
    TenSeconds t(c);
    CpuLimit limit(cpus);
    vocoder::ThreadedVocoder vocoder(cpus);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : run) {
        vocoder.process(t.state.get(), t.signal.carrier.data(), t.signal.modulator.data(),
                        t.out.data(), t.frames);
        benchmark::DoNotOptimize(t.out.data());
    }
    const double seconds = seconds_since(start);
    report(run, double(run.iterations()) * t.frames, c);
    run.counters["threads"] = cpus;
    record_rate("vocoding/" + std::to_string(run.range(1)) + "/" + std::to_string(cpus),
                double(run.iterations()) * t.frames / seconds);
}
BENCHMARK(BM_Threads)
    ->ArgNames({"cpus(0all)", "settings"})
    ->ArgsProduct({kCpuCounts, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Short calls at the defaults: where threads stop paying for themselves.
// Argument 0 frames, 1 threads (0 automatic), 2: 0 one object for every
// call (its workers already there), 1 a new object each call (its workers
// started by the call, as a run that vocodes its input in one call does).
void BM_ShortCall(benchmark::State &run)
{
    const uint32_t frames = uint32_t(run.range(0));
    const unsigned threads = unsigned(run.range(1));
    const bool fresh = run.range(2) != 0;
    const Config &c = kConfigs[0];
    const Signal s = make_signal(frames, c.channels, frames);
    auto state = make_state(c);
    std::vector<float> out(s.carrier.size());
    vocoder::ThreadedVocoder kept(threads);
    for (auto _ : run) {
        if (fresh) {
            vocoder::ThreadedVocoder vocoder(threads);
            vocoder.process(state.get(), s.carrier.data(), s.modulator.data(), out.data(), frames);
        } else {
            kept.process(state.get(), s.carrier.data(), s.modulator.data(), out.data(), frames);
        }
        benchmark::DoNotOptimize(out.data());
    }
    report(run, double(run.iterations()) * frames, c);
}
BENCHMARK(BM_ShortCall)
    ->ArgNames({"frames", "threads", "fresh"})
    ->ArgsProduct({{2048, 4096, 8192, 16384, 32768, 65536, 262144}, {1, 2, 4, 0}, {0, 1}})
    ->UseRealTime();

// One reading of the runnable tasks from /proc, which an automatic thread
// count takes at most once per 100 ms: its cost, and the tasks it read
// through ("tasks", every thread of every process here) and found runnable.
void BM_RunnableTasks(benchmark::State &run)
{
    size_t runnable = 0;
    for (auto _ : run) {
        const auto tasks = vocoder::detail::read_runnable_tasks("/proc");
        runnable = tasks.size();
        benchmark::DoNotOptimize(tasks.data());
    }
    unsigned tasks = 0;
    if (DIR *proc = opendir("/proc")) {
        while (const dirent *entry = readdir(proc)) {
            if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
                continue;
            const std::string task = std::string("/proc/") + entry->d_name + "/task";
            if (DIR *dir = opendir(task.c_str())) {
                while (const dirent *t = readdir(dir))
                    tasks += t->d_name[0] >= '1' && t->d_name[0] <= '9' ? 1 : 0;
                closedir(dir);
            }
        }
        closedir(proc);
    }
    run.counters["tasks"] = tasks;
    run.counters["runnable"] = double(runnable);
}
BENCHMARK(BM_RunnableTasks)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Silence after speech: the state is first run through a second of speech
// and twenty of silence, by which time the histories and stages that will
// ever reach the subnormal floats have; then silence is timed.  Argument 0:
// 0 simple, 1 best vector; argument 1 the settings.
void BM_SilentTail(benchmark::State &run)
{
    const bool vector = run.range(0) != 0;
    const Config &c = kConfigs[run.range(1)];
    const Signal speech = make_signal(kFrames, c.channels, kFrames);
    const Signal silence = make_signal(kFrames, c.channels, 0);
    auto state = make_state(c);
    std::vector<float> out(speech.carrier.size());
    const VectorIsa isa = vocoder::detail::best_vector_isa();
    vocoder::detail::vocoder_process_vector(state.get(), speech.carrier.data(),
                                            speech.modulator.data(), out.data(), kFrames, isa);
    for (int i = 0; i < 20; ++i)
        vocoder::detail::vocoder_process_vector(state.get(), silence.carrier.data(),
                                                silence.modulator.data(), out.data(), kFrames, isa);
    unsigned subnormals = 0;
    for (unsigned b = 0; b < c.bands; ++b)
        for (float v : state->envelopes[b].stages)
            subnormals += (v != 0.0f && std::fabs(v) < 1.17549435e-38f) ? 1 : 0;
    for (auto _ : run) {
        if (vector)
            vocoder::detail::vocoder_process_vector(state.get(), silence.carrier.data(),
                                                    silence.modulator.data(), out.data(), kFrames,
                                                    isa);
        else
            vocoder::detail::vocoder_process_simple(state.get(), silence.carrier.data(),
                                                    silence.modulator.data(), out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    report(run, double(run.iterations()) * kFrames, c);
    run.counters["subnormal_stages"] = subnormals;
}
BENCHMARK(BM_SilentTail)
    ->ArgNames({"path(0simple,1vector)", "settings"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Independent multiplies and adds on 256-bit vectors, as many as the
// registers allow in flight, never fused: the most double operations a
// second one core performs with the instruction mix of the kernel.
#if defined(__x86_64__)
__attribute__((target("avx2"))) double peak_avx2(int64_t rounds)
{
    const __m256d f = _mm256_set1_pd(0.999999);
    const __m256d g = _mm256_set1_pd(1e-9);
    __m256d m0 = _mm256_set1_pd(1.0), m1 = _mm256_set1_pd(2.0), m2 = _mm256_set1_pd(3.0);
    __m256d m3 = _mm256_set1_pd(4.0), m4 = _mm256_set1_pd(5.0), m5 = _mm256_set1_pd(6.0);
    __m256d a0 = _mm256_set1_pd(1.0), a1 = _mm256_set1_pd(2.0), a2 = _mm256_set1_pd(3.0);
    __m256d a3 = _mm256_set1_pd(4.0), a4 = _mm256_set1_pd(5.0), a5 = _mm256_set1_pd(6.0);
    for (int64_t r = 0; r < rounds; ++r) {
        m0 = _mm256_mul_pd(m0, f);
        a0 = _mm256_add_pd(a0, g);
        m1 = _mm256_mul_pd(m1, f);
        a1 = _mm256_add_pd(a1, g);
        m2 = _mm256_mul_pd(m2, f);
        a2 = _mm256_add_pd(a2, g);
        m3 = _mm256_mul_pd(m3, f);
        a3 = _mm256_add_pd(a3, g);
        m4 = _mm256_mul_pd(m4, f);
        a4 = _mm256_add_pd(a4, g);
        m5 = _mm256_mul_pd(m5, f);
        a5 = _mm256_add_pd(a5, g);
        // Keeps the compiler from folding the rounds.
        __asm__ volatile(""
                         : "+x"(m0), "+x"(m1), "+x"(m2), "+x"(m3), "+x"(m4), "+x"(m5), "+x"(a0),
                           "+x"(a1), "+x"(a2), "+x"(a3), "+x"(a4), "+x"(a5));
    }
    const __m256d s =
        _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(m0, m1), _mm256_add_pd(m2, m3)),
                      _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(m4, m5), _mm256_add_pd(a0, a1)),
                                    _mm256_add_pd(_mm256_add_pd(a2, a3), _mm256_add_pd(a4, a5))));
    alignas(32) double out[4];
    _mm256_store_pd(out, s);
    return out[0];
}

// The peak kernel on `cpus` threads at once (the calling thread one of
// them), `rounds` rounds each.
void peak_on_threads(unsigned cpus, int64_t rounds)
{
    std::vector<std::thread> threads;
    std::vector<double> results(cpus);
    for (unsigned t = 1; t < cpus; ++t)
        threads.emplace_back([&results, t, rounds] { results[t] = peak_avx2(rounds); });
    results[0] = peak_avx2(rounds);
    for (std::thread &thread : threads)
        thread.join();
    benchmark::DoNotOptimize(results.data());
}
#endif

// The peak kernel on N threads at once, on N CPUs: what the same CPUs give
// to work that shares nothing.
void BM_PeakArithmetic(benchmark::State &run)
{
#if defined(__x86_64__)
    if (!runs_avx2()) {
        run.SkipWithError("no AVX2 here");
        return;
    }
    const unsigned cpus = cpus_of(run.range(0));
    CpuLimit limit(cpus);
    const int64_t rounds = 1 << 24;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : run) {
        peak_on_threads(cpus, rounds);
    }
    const double seconds = seconds_since(start);
    // 12 vector operations of 4 doubles a round.
    const double flops = double(run.iterations()) * double(rounds) * 48.0 * cpus;
    run.counters["Gflops"] = benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsRate);
    for (unsigned i = 0; i < 2; ++i)
        run.counters[std::string("limit_x_realtime_") + (i ? "largest" : "default")] =
            benchmark::Counter(flops / operations_per_frame(kConfigs[i]) / kRate,
                               benchmark::Counter::kIsRate);
    record_rate("peak/" + std::to_string(cpus), flops / seconds);
#else
    run.SkipWithError("x86-64 only");
#endif
}
BENCHMARK(BM_PeakArithmetic)
    ->ArgNames({"cpus(0all)"})
    ->ArgsProduct({kCpuCounts})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Each scaling of the vocoding rows (BM_Threads) beside the peak kernel's
// (BM_PeakArithmetic) on the same CPUs: vocoding_S_N is the vocoding's
// speed-up on N CPUs over 1 CPU divided by the peak kernel's (S: 0 the
// defaults, 1 the largest settings), from the median rate of each row's
// repetitions.  1.0 means the threads scale as well as work that shares
// nothing.  The whole program's scaling is in BM_Targets.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

void BM_Scaling(benchmark::State &run)
{
    for (auto _ : run) {
    }
    const std::map<std::string, std::vector<double>> &r = rates();
    auto rate = [&r](const std::string &key) {
        const auto found = r.find(key);
        return found == r.end() ? 0.0 : median(found->second);
    };
    const double peak1 = rate("peak/1");
    for (int64_t argument : kCpuCounts) {
        const unsigned cpus = cpus_of(argument);
        const double peak = rate("peak/" + std::to_string(cpus));
        if (cpus == 1 || peak1 <= 0.0 || peak <= 0.0)
            continue;
        const double peakScaling = peak / peak1;
        run.counters["peak_scaling_" + std::to_string(cpus)] = peakScaling;
        for (int settings = 0; settings < 2; ++settings) {
            const std::string prefix = "vocoding/" + std::to_string(settings) + "/";
            const double one = rate(prefix + "1");
            const double many = rate(prefix + std::to_string(cpus));
            if (one > 0.0 && many > 0.0)
                run.counters["vocoding_" + std::to_string(settings) + "_" + std::to_string(cpus)] =
                    many / one / peakScaling;
        }
    }
}
BENCHMARK(BM_Scaling)->Iterations(1);

// ---- Whole programs ---------------------------------------------------------
//
// BM_Targets runs whole programs on files of 44.1 kHz audio, in rounds: each
// round runs every measurement once, one after another, so that a slow
// minute of the shared machine falls on all of them alike; the tables give
// the median of the rounds.  Three programs: the fixed baseline and the
// fixed program before the work (scripts/bench.sh builds both from a fixed
// revision and names them in VOCODER_BASELINE and VOCODER_BEFORE), and the
// program of this build.

// Settings of the whole-program runs: the defaults with a mono carrier, the
// largest with a stereo one, and the least filtering there is, where the
// passes around the engine are nearly all of the run.
struct ProgramSettings {
    const char *name;
    Config config;
};

const ProgramSettings kProgramSettings[] = {
    {"defaults", kDefaultLayout}, {"-b 96 -f 8 stereo", {96, 8, 2}}, {"-b 4 -f 1", {4, 1, 1}}};
constexpr unsigned kDefaults = 0, kLargest = 1, kLeast = 2;

// Lengths of the inputs, seconds: the 60 s of every table, and the short
// runs where threads must not cost more than they give.
const double kLengths[] = {60.0, 5.0, 0.5};

struct Files {
    std::string directory;
    // [length][carrier channels - 1]; modulators are mono.
    std::string carrier[3][2];
    std::string modulator[3];
    std::string output;
    std::string outputs[15];  // one for each of the runs side by side
};

bool write_wave(const std::string &path, const std::vector<float> &samples, unsigned channels)
{
    SF_INFO info{};
    info.samplerate = int(kRate);
    info.channels = int(channels);
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    const sf_count_t n = sf_write_float(file, samples.data(), sf_count_t(samples.size()));
    sf_close(file);
    return n == sf_count_t(samples.size());
}

bool filesMade = false;

const Files &files()
{
    static Files f = [] {
        filesMade = true;
        Files made;
        char pattern[] = "/tmp/vocoder_bench_XXXXXX";
        const char *dir = mkdtemp(pattern);
        made.directory = dir ? dir : "/tmp";
        for (unsigned l = 0; l < 3; ++l) {
            const uint32_t frames = uint32_t(kLengths[l] * kRate);
            const Signal mono = make_signal(frames, 1, frames);
            const Signal stereo = make_signal(frames, 2, frames);
            const std::string stem = made.directory + "/" + std::to_string(l);
            made.modulator[l] = stem + "modulator.wav";
            made.carrier[l][0] = stem + "carrier1.wav";
            made.carrier[l][1] = stem + "carrier2.wav";
            write_wave(made.modulator[l], mono.modulator, 1);
            write_wave(made.carrier[l][0], mono.carrier, 1);
            write_wave(made.carrier[l][1], stereo.carrier, 2);
        }
        made.output = made.directory + "/out.wav";
        for (unsigned i = 0; i < 15; ++i)
            made.outputs[i] = made.directory + "/out" + std::to_string(i) + ".wav";
        return made;
    }();
    return f;
}

struct CleanUp {
    ~CleanUp()
    {
        if (!filesMade)
            return;
        const Files &f = files();
        for (unsigned l = 0; l < 3; ++l) {
            std::remove(f.modulator[l].c_str());
            std::remove(f.carrier[l][0].c_str());
            std::remove(f.carrier[l][1].c_str());
        }
        std::remove(f.output.c_str());
        for (const std::string &output : f.outputs)
            std::remove(output.c_str());
        std::remove(f.directory.c_str());
    }
};

// Starts the program `args` with standard output on /dev/null; 0 when it
// cannot be started.
pid_t start_program(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

// The resident high-water mark of a running process in bytes, or 0 once it
// has gone.  (A spawned child's own rusage would carry the benchmark's mark
// over from before its exec.)
double resident_peak(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE *status = std::fopen(path.c_str(), "r");
    if (status == nullptr)
        return 0.0;
    char line[256];
    uint64_t kilobytes = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmHWM: %" SCNu64, &kilobytes) == 1)
            break;
    }
    std::fclose(status);
    return double(kilobytes) * 1024.0;
}

// Waits for `pid`; false unless it exited with status 0.  Given `peakBytes`,
// reads the process's resident high-water mark every millisecond while it
// runs (the mark only grows, so the last reading misses at most the last
// millisecond) and keeps the largest there.
bool finished_well(pid_t pid, double *peakBytes = nullptr)
{
    int status = 0;
    if (peakBytes != nullptr) {
        pid_t done = 0;
        while ((done = waitpid(pid, &status, WNOHANG)) == 0) {
            *peakBytes = std::max(*peakBytes, resident_peak(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (done != pid)
            return false;
    } else if (waitpid(pid, &status, 0) != pid) {
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The program `executable` on the inputs of `length` at `settings`, with
// --threads `threads` (0: none given, automatic) when the program takes it.
std::vector<std::string> program_arguments(const std::string &executable, unsigned settings,
                                           unsigned length, const std::string &output,
                                           unsigned threads)
{
    const Files &f = files();
    const Config &c = kProgramSettings[settings].config;
    std::vector<std::string> args = {
        executable, "-c", f.carrier[length][c.channels - 1], "-m", f.modulator[length],      "-o",
        output,     "-b", std::to_string(c.bands),           "-f", std::to_string(c.filters)};
    if (threads != 0) {
        args.push_back("--threads");
        args.push_back(std::to_string(threads));
    }
    return args;
}

// What a round measures, by name, in seconds (and bytes for the memory).
using Samples = std::map<std::string, std::vector<double>>;

struct Programs {
    std::string baseline;  // empty when not built
    std::string before;
    std::string now;
};

const char *environment(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// One run of a program on `cpus` CPUs (the rest of the machine left out of
// its affinity, as taskset does); the seconds, or -1 when it failed.
double time_program(const std::vector<std::string> &args, unsigned cpus,
                    double *peakBytes = nullptr)
{
    CpuLimit limit(cpus);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = start_program(args);
    if (pid == 0 || !finished_well(pid, peakBytes))
        return -1.0;
    return seconds_since(start);
}

// `count` runs side by side on all CPUs, each with its own output; the
// seconds until the last has ended.
double time_side_by_side(const std::string &executable, unsigned settings, unsigned threads,
                         unsigned count)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    bool failed = false;
    for (unsigned i = 0; i < count; ++i) {
        const pid_t pid =
            start_program(program_arguments(executable, settings, 0, files().outputs[i], threads));
        failed = failed || pid == 0;
        if (pid != 0)
            pids.push_back(pid);
    }
    for (pid_t pid : pids)
        failed = !finished_well(pid) || failed;
    return failed ? -1.0 : seconds_since(start);
}

// The peak kernel once on `cpus` threads on as many CPUs: double operations
// a second.
double peak_rate(unsigned cpus)
{
#if defined(__x86_64__)
    if (!runs_avx2())
        return 0.0;
    CpuLimit limit(cpus);
    const int64_t rounds = 1 << 25;
    const auto start = std::chrono::steady_clock::now();
    peak_on_threads(cpus, rounds);
    return double(rounds) * 48.0 * cpus / seconds_since(start);
#else
    (void)cpus;
    return 0.0;
#endif
}

// The engine alone on the 60 s signal of `settings`, one thread, the vector
// path vocoder_process takes, from a fresh record: the seconds.
double time_engine(unsigned settings)
{
    const Config &c = kProgramSettings[settings].config;
    const uint32_t frames = uint32_t(60 * kRate);
    static std::map<unsigned, Signal> signals;
    if (signals.count(settings) == 0)
        signals[settings] = make_signal(frames, c.channels, frames);
    const Signal &s = signals[settings];
    std::vector<float> out(s.carrier.size());
    auto state = make_state(c);
    const auto start = std::chrono::steady_clock::now();
    vocoder::detail::vocoder_process_vector(state.get(), s.carrier.data(), s.modulator.data(),
                                            out.data(), frames,
                                            vocoder::detail::vector_isa_for(*state));
    benchmark::DoNotOptimize(out.data());
    return seconds_since(start);
}

// A plain copy of the bytes a run reads and writes: both input files read
// through, the carrier's bytes written to the output (as large as the
// program's 16-bit output), in blocks of 1 MiB.  `safely`: as the program
// stores its output, into a new file beside the target that is put on the
// disk (fsync) and renamed over the target.
double time_plain_copy(unsigned settings, bool safely)
{
    const Files &f = files();
    const Config &c = kProgramSettings[settings].config;
    const std::string written = safely ? f.directory + "/.out.wav.copy" : f.output;
    const auto start = std::chrono::steady_clock::now();
    std::vector<char> block(1 << 20);
    const int out = open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = out >= 0;
    for (const std::string &path : {f.modulator[0], f.carrier[0][c.channels - 1]}) {
        const int in = open(path.c_str(), O_RDONLY);
        ok = ok && in >= 0;
        for (ssize_t n; ok && (n = read(in, block.data(), block.size())) > 0;)
            ok = path == f.modulator[0] || write(out, block.data(), size_t(n)) == n;
        if (in >= 0)
            close(in);
    }
    if (safely)
        ok = ok && fsync(out) == 0;
    ok = out >= 0 && close(out) == 0 && ok;
    if (safely)
        ok = ok && rename(written.c_str(), f.output.c_str()) == 0;
    return ok ? seconds_since(start) : -1.0;
}

// Runs started side by side, as a batch over a folder starts them.
constexpr unsigned kSideBySide = 15;

// The CPUs kept busy while the programs run on the others: the first half
// of the mask (rounded down), the programs on the rest, as a run under
// taskset on CPUs of its own while a build uses the others.
unsigned busy_cpus()
{
    return all_cpus() / 2;
}

// Two spinning threads on each of the first `cpus` CPUs of the mask, more
// tasks than those CPUs, as a build of more jobs than CPUs has, for the life
// of the object.
class BusyCpus {
public:
    explicit BusyCpus(unsigned cpus)
    {
        for (unsigned c = 0; c < 2 * cpus; ++c) {
            CpuLimit limit(1, c / 2);  // the thread inherits the mask
            threads_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed))
                    benchmark::DoNotOptimize(stop_);
            });
        }
    }
    ~BusyCpus()
    {
        stop_ = true;
        for (std::thread &t : threads_)
            t.join();
    }
    BusyCpus(const BusyCpus &) = delete;
    BusyCpus &operator=(const BusyCpus &) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The thread counts tried on the idle CPUs beside the busy ones: 1, 2, 4, 8
// and all of them.
std::vector<unsigned> idle_set_threads()
{
    const unsigned idle = all_cpus() - busy_cpus();
    std::vector<unsigned> counts;
    for (unsigned n : {1u, 2u, 4u, 8u, idle})
        if (n <= idle && (counts.empty() || counts.back() < n))
            counts.push_back(n);
    return counts;
}

// The program at `settings` on the CPUs the busy ones leave, with --threads
// `threads` (0: automatic); the seconds, or -1 when it failed.
double time_beside_busy(const std::string &executable, unsigned settings, unsigned threads)
{
    const unsigned busy = busy_cpus();
    const BusyCpus load(busy);
    CpuLimit limit(all_cpus() - busy, busy);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid =
        start_program(program_arguments(executable, settings, 0, files().output, threads));
    if (pid == 0 || !finished_well(pid))
        return -1.0;
    return seconds_since(start);
}

// The CPU counts of the scaling rows: 1, 2, 8 and all.
std::vector<unsigned> scaling_cpus()
{
    std::vector<unsigned> counts;
    for (unsigned n : {1u, 2u, 8u, all_cpus()})
        if (n <= all_cpus() && (counts.empty() || counts.back() < n))
            counts.push_back(n);
    return counts;
}

std::string key(const std::string &what, unsigned settings, unsigned cpus)
{
    return what + "/" + std::to_string(settings) + "/" + std::to_string(cpus);
}

// One round of every measurement.  "now", "before", "baseline" are the
// programs on N CPUs with --threads N (the baseline always --threads 1),
// "auto" the program of this build with automatic threads on all CPUs.
void measure_round(const Programs &programs, Samples &samples, bool &failed)
{
    const Files &f = files();
    const unsigned all = all_cpus();
    auto add = [&](const std::string &name, double seconds) {
        if (seconds < 0.0)
            failed = true;
        else
            samples[name].push_back(seconds);
    };
    for (unsigned s = 0; s < 3; ++s) {
        if (!programs.baseline.empty())
            add(key("baseline", s, 1),
                time_program(program_arguments(programs.baseline, s, 0, f.output, 1), 1));
        if (!programs.before.empty()) {
            add(key("before", s, 1),
                time_program(program_arguments(programs.before, s, 0, f.output, 1), 1));
            add(key("before", s, all),
                time_program(program_arguments(programs.before, s, 0, f.output, all), all));
        }
        for (unsigned cpus : scaling_cpus())
            add(key("now", s, cpus),
                time_program(program_arguments(programs.now, s, 0, f.output, cpus), cpus));
        add(key("auto", s, all),
            time_program(program_arguments(programs.now, s, 0, f.output, 0), all));
        double peakBytes = 0.0;
        add(key("memory_time", s, all),
            time_program(program_arguments(programs.now, s, 0, f.output, 0), all, &peakBytes));
        samples[key("memory", s, all)].push_back(peakBytes);
        peakBytes = 0.0;
        add(key("memory_time_before", s, all),
            time_program(program_arguments(programs.before, s, 0, f.output, 0), all, &peakBytes));
        samples[key("memory_before", s, all)].push_back(peakBytes);
    }
    for (unsigned cpus : scaling_cpus())
        samples[key("peak", 0, cpus)].push_back(peak_rate(cpus));
    add(key("engine", kLeast, 1), time_engine(kLeast));
    // Each copy replaces an output that was put on the disk, as a run over
    // the output of the run before does (freeing a file whose blocks are
    // not yet allocated costs next to nothing): the first safe copy replaces
    // a program's output, the plain copy the second safe copy's.
    time_plain_copy(kLeast, true);
    add(key("safecopy", kLeast, 1), time_plain_copy(kLeast, true));
    add(key("copy", kLeast, 1), time_plain_copy(kLeast, false));
    for (unsigned l = 1; l < 3; ++l) {
        add(key("short1/" + std::to_string(l), kDefaults, all),
            time_program(program_arguments(programs.now, kDefaults, l, f.output, 1), all));
        add(key("shortauto/" + std::to_string(l), kDefaults, all),
            time_program(program_arguments(programs.now, kDefaults, l, f.output, 0), all));
    }
    for (unsigned s : {kDefaults, kLargest}) {
        add(key("side1", s, all), time_side_by_side(programs.now, s, 1, kSideBySide));
        add(key("sideauto", s, all), time_side_by_side(programs.now, s, 0, kSideBySide));
    }
    if (busy_cpus() > 0) {
        for (unsigned s : {kDefaults, kLargest}) {
            for (unsigned n : idle_set_threads())
                add(key("besidebusy", s, n), time_beside_busy(programs.now, s, n));
            add(key("besidebusyauto", s, 0), time_beside_busy(programs.now, s, 0));
        }
    }
}

// The median of each measurement over the rounds; 0 for one not taken.
struct Medians {
    const Samples &samples;
    double operator()(const std::string &name) const
    {
        const auto found = samples.find(name);
        return found == samples.end() ? 0.0 : median(found->second);
    }
};

// The passes around the engine at -b 4 -f 1: the programs' seconds less the
// engine's alone, beside plain copies of the same bytes.
struct Passes {
    double engine, copy, safeCopy;
    double now1, nowAll, before1, beforeAll;
};

Passes passes_of(const Medians &m)
{
    const unsigned all = all_cpus();
    const double engine = m(key("engine", kLeast, 1));
    return {engine,
            m(key("copy", kLeast, 1)),
            m(key("safecopy", kLeast, 1)),
            m(key("now", kLeast, 1)) - engine,
            m(key("auto", kLeast, all)) - engine,
            m(key("before", kLeast, 1)) - engine,
            m(key("before", kLeast, all)) - engine};
}

void print_program_table(const Medians &m, unsigned rounds)
{
    const unsigned all = all_cpus();
    std::printf("\nWhole program, 60 s of 44.1 kHz audio, medians of %u rounds: seconds, and "
                "the baseline's seconds divided by them (x baseline)\n\n",
                rounds);
    std::printf("| program | CPUs |");
    for (const ProgramSettings &p : kProgramSettings)
        std::printf(" %s: s | x baseline |", p.name);
    std::printf("\n|---|---|");
    for (unsigned s = 0; s < 3; ++s)
        std::printf("---|---|");
    std::printf("\n");
    auto row = [&](const char *label, const std::string &what, unsigned n, const char *cpusText) {
        std::printf("| %s | %s |", label, cpusText);
        for (unsigned s = 0; s < 3; ++s) {
            const double seconds = m(key(what, s, n));
            const double base = m(key("baseline", s, 1));
            if (seconds > 0.0)
                std::printf(" %.3f | %.1f |", seconds, base > 0.0 ? base / seconds : 0.0);
            else
                std::printf(" | |");
        }
        std::printf("\n");
    };
    row("baseline (fixed: simple path, --threads 1)", "baseline", 1, "1");
    row("before (fixed), --threads 1", "before", 1, "1");
    row("before (fixed), --threads N", "before", all, std::to_string(all).c_str());
    for (unsigned n : scaling_cpus())
        row("this build, --threads N", "now", n, std::to_string(n).c_str());
    row("this build, automatic threads", "auto", all, std::to_string(all).c_str());
}

void print_scaling_table(const Medians &m)
{
    std::printf("\nScaling beside the peak kernel's on the same CPUs: speed-up over 1 CPU "
                "(this build, --threads N), and that divided by the peak kernel's\n\n");
    std::printf("| CPUs | peak kernel | defaults | / peak | -b 96 -f 8 | / peak |\n");
    std::printf("|---|---|---|---|---|---|\n");
    const double peak1 = m(key("peak", 0, 1));
    for (unsigned n : scaling_cpus()) {
        if (n == 1)
            continue;
        const double peak = peak1 > 0.0 ? m(key("peak", 0, n)) / peak1 : 0.0;
        std::printf("| %u | %.2f |", n, peak);
        for (unsigned s : {kDefaults, kLargest}) {
            const double up = m(key("now", s, 1)) / m(key("now", s, n));
            std::printf(" %.2f (%.3f s) | %.2f |", up, m(key("now", s, n)),
                        peak > 0.0 ? up / peak : 0.0);
        }
        std::printf("\n");
    }
}

void print_passes_table(const Passes &p)
{
    std::printf("\nThe passes around the engine at -b 4 -f 1, 60 s mono: the program's seconds "
                "less the engine's alone (%.4f s, one thread); a plain copy of the same bytes "
                "takes %.4f s, %.4f s when stored as the program stores its output (a new file "
                "put on the disk and renamed over the target)\n\n",
                p.engine, p.copy, p.safeCopy);
    std::printf("| | --threads 1 | all CPUs |\n|---|---|---|\n");
    std::printf("| before (fixed) | %.4f | %.4f |\n", p.before1, p.beforeAll);
    std::printf("| this build | %.4f | %.4f |\n", p.now1, p.nowAll);
    std::printf("| this build / before | %.2f | %.2f |\n", p.now1 / p.before1,
                p.nowAll / p.beforeAll);
}

// The target rows of --threads 1 against the build before, and of
// automatic threads against one thread, on short signals and side by side.
void print_thread_targets(const Medians &m, unsigned all)
{
    for (unsigned s : {kDefaults, kLargest})
        std::printf("| %s, --threads 1: seconds / before's | %.2f (%.3f s; before %.3f s) | "
                    "<= 1 |\n",
                    kProgramSettings[s].name, m(key("now", s, 1)) / m(key("before", s, 1)),
                    m(key("now", s, 1)), m(key("before", s, 1)));
    for (unsigned l = 0; l < 3; ++l) {
        const double one = l == 0 ? m(key("now", kDefaults, 1))
                                  : m(key("short1/" + std::to_string(l), kDefaults, all));
        const double automatic = l == 0 ? m(key("auto", kDefaults, all))
                                        : m(key("shortauto/" + std::to_string(l), kDefaults, all));
        std::printf("| defaults, %g s: automatic threads / --threads 1 | %.2f (%.4f s; %.4f s) "
                    "| <= 1 |\n",
                    kLengths[l], automatic / one, automatic, one);
    }
    for (unsigned s : {kDefaults, kLargest})
        std::printf("| %s, %u runs side by side: automatic / --threads 1 | %.2f (%.2f s; "
                    "%.2f s) | <= 1.25 |\n",
                    kProgramSettings[s].name, kSideBySide,
                    m(key("sideauto", s, all)) / m(key("side1", s, all)),
                    m(key("sideauto", s, all)), m(key("side1", s, all)));
}

// The target rows of automatic threads on the CPUs outside a busy set.
void print_busy_targets(const Medians &m, unsigned all)
{
    for (unsigned s : {kDefaults, kLargest}) {
        const unsigned busy = busy_cpus(), idle = all - busy;
        if (busy == 0) {
            std::printf("| %s, idle CPUs while the others are busy: automatic / best --threads "
                        "N | skipped: no CPU outside the set | <= 1.1 |\n",
                        kProgramSettings[s].name);
            continue;
        }
        unsigned bestThreads = 0;
        double best = 0.0;
        for (unsigned n : idle_set_threads()) {
            const double seconds = m(key("besidebusy", s, n));
            if (bestThreads == 0 || seconds < best) {
                best = seconds;
                bestThreads = n;
            }
        }
        const double automatic = m(key("besidebusyauto", s, 0));
        std::printf("| %s, %u idle CPUs while %u others are busy: automatic / best --threads N "
                    "| %.2f (%.3f s; %.3f s at --threads %u) | <= 1.1 |\n",
                    kProgramSettings[s].name, idle, busy, automatic / best, automatic, best,
                    bestThreads);
    }
}

void print_targets(const Medians &m, const Passes &p)
{
    const unsigned all = all_cpus();
    const double peak1 = m(key("peak", 0, 1));
    std::printf("\nTargets\n\n| target | measured | wanted |\n|---|---|---|\n");
    auto x_baseline = [&](unsigned s, const std::string &what) {
        const double seconds = m(key(what, s, all));
        std::printf("| %s, %u CPUs (%s): x baseline | %.1f (%.3f s; baseline %.2f s) |",
                    kProgramSettings[s].name, all,
                    what == "auto" ? "automatic threads" : "--threads N",
                    m(key("baseline", s, 1)) / seconds, seconds, m(key("baseline", s, 1)));
    };
    x_baseline(kDefaults, "now");
    std::printf(" >= 22 |\n");
    x_baseline(kDefaults, "auto");
    std::printf(" >= 22 |\n");
    x_baseline(kLargest, "now");
    std::printf(" >= 60 |\n");
    x_baseline(kLargest, "auto");
    std::printf(" >= 60 |\n");
    auto scaling = [&](unsigned s, unsigned n, const char *wanted) {
        if (n > all)
            return;
        const double peak = m(key("peak", 0, n)) / peak1;
        const double up = m(key("now", s, 1)) / m(key("now", s, n));
        std::printf("| %s, %u CPUs: scaling / peak kernel's | %.2f (%.2f / %.2f; %.3f s on 1, "
                    "%.3f s on %u) | %s |\n",
                    kProgramSettings[s].name, n, up / peak, up, peak, m(key("now", s, 1)),
                    m(key("now", s, n)), n, wanted);
    };
    scaling(kDefaults, 8, ">= 0.6");
    scaling(kLargest, 8, ">= 0.8");
    scaling(kLargest, all, ">= 0.7");
    std::printf("| -b 4 -f 1: passes / before's, --threads 1 | %.2f (%.4f s; before %.4f s) | "
                "<= 0.33 |\n",
                p.now1 / p.before1, p.now1, p.before1);
    std::printf("| -b 4 -f 1: passes / before's, all CPUs | %.2f (%.4f s; before %.4f s) | "
                "<= 0.33 |\n",
                p.nowAll / p.beforeAll, p.nowAll, p.beforeAll);
    print_thread_targets(m, all);
    print_busy_targets(m, all);
    for (unsigned s = 0; s < 3; ++s)
        std::printf("| %s, 60 s, automatic threads: resident peak | %.1f MB (before %.1f MB) | "
                    "about as before, 16 to 20 MB |\n",
                    kProgramSettings[s].name, m(key("memory", s, all)) / 1e6,
                    m(key("memory_before", s, all)) / 1e6);
    std::printf("\n");
}

// The tables of the rounds' medians, in Markdown.
void print_tables(const Samples &samples, unsigned rounds)
{
    const Medians m{samples};
    const Passes p = passes_of(m);
    print_program_table(m, rounds);
    print_scaling_table(m);
    print_passes_table(p);
    print_targets(m, p);
}

// The rounds of every whole-program measurement (argument 0, or
// VOCODER_BENCH_ROUNDS), then the tables.
void BM_Targets(benchmark::State &run)
{
    unsigned rounds = unsigned(run.range(0));
    if (const char *asked = environment("VOCODER_BENCH_ROUNDS"))
        rounds = unsigned(std::max(1, std::atoi(asked)));
    Programs programs;
    programs.now = VOCODER_EXECUTABLE;
    if (const char *path = environment("VOCODER_BASELINE"))
        programs.baseline = path;
    if (const char *path = environment("VOCODER_BEFORE"))
        programs.before = path;
    if (programs.baseline.empty() || programs.before.empty()) {
        run.SkipWithError("VOCODER_BASELINE and VOCODER_BEFORE unset: run scripts/bench.sh");
        return;
    }
    Samples samples;
    bool failed = false;
    for (auto _ : run) {
        for (unsigned r = 0; r < rounds && !failed; ++r)
            measure_round(programs, samples, failed);
    }
    if (failed) {
        run.SkipWithError("a run failed");
        return;
    }
    print_tables(samples, rounds);
}
BENCHMARK(BM_Targets)->ArgNames({"rounds"})->Arg(5)->Unit(benchmark::kSecond)->Iterations(1);

CleanUp cleanUp;

}  // namespace

// The threaded path at the defaults and the largest settings on N CPUs
// with each choice the plan could make: the instruction set (3 AVX2, 4
// AVX-512: at the defaults six or three vectors of bands), spans that cut
// cascades wherever they can (1) or whole vectors (0), and the round
// length in frames.
void BM_ThreadChoices(benchmark::State &run)
{
    const unsigned cpus = cpus_of(run.range(0));
    const Config &c = kConfigs[run.range(1)];
    const VectorIsa isa = run.range(2) == 4 ? VectorIsa::avx512 : VectorIsa::avx2;
    if (isa > vocoder::detail::best_vector_isa()) {
        run.SkipWithError("the processor lacks this instruction set");
        return;
    }
    const bool cut = run.range(3) != 0;
    TenSeconds t(c);
    CpuLimit limit(cpus);
    vocoder::ThreadedVocoder vocoder(cpus);
    const vocoder::detail::ThreadedChoices choices{cpus, isa, uint32_t(run.range(4)), 8, cut};
    for (auto _ : run) {
        vocoder.process_with(t.state.get(), t.signal.carrier.data(), t.signal.modulator.data(),
                             t.out.data(), t.frames, choices);
        benchmark::DoNotOptimize(t.out.data());
    }
    report(run, double(run.iterations()) * t.frames, c);
}
BENCHMARK(BM_ThreadChoices)
    ->ArgNames({"cpus", "settings", "isa", "cut", "round"})
    ->ArgsProduct({{1, 4, 8, 15}, {0, 1}, {3, 4}, {0, 1}, {256, 1024}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
