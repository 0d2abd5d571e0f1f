// Frames per second and multiples of real time (at 44.1 kHz) of the simple
// and the vector path, of 1, 2, 4, 8 and all CPUs, of a signal ending in a
// long silence, and of whole runs of the program, beside a peak-arithmetic
// kernel that measures what the same CPUs can do in the same run.  Rows on
// N CPUs run with the benchmark's affinity cut to N CPUs (as taskset does),
// so the threads and programs they start see N CPUs; the last row,
// BM_Scaling, sets each scaling beside the peak kernel's on the same CPUs.
//
// Settings: "default" is 24 bands, 4 sections, a mono carrier; "largest" is
// 96 bands, 8 sections, a stereo carrier.
#include "app/settings.h"
#include "app/vocoding_run.h"
#include "audio_in/wave_reader.h"
#include "audio_out/wave_writer.h"
#include "threads/cpu_budget.h"
#include "threads/threaded_vocoder.h"
#include "vocoder/process_paths.h"
#include "vocoder/vocoder.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

const Config kConfigs[] = {{24, 4, 1}, {96, 8, 2}};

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

enum class Path { simple, portable, sse2, avx2 };

// One thread: argument 0 the path, argument 1 the settings.
void BM_Path(benchmark::State &run)
{
    const Path path = Path(run.range(0));
    const Config &c = kConfigs[run.range(1)];
    if (path == Path::avx2 && vocoder::detail::best_vector_isa() != VectorIsa::avx2) {
        run.SkipWithError("no AVX2 here");
        return;
    }
    const Signal s = make_signal(kFrames, c.channels, kFrames);
    auto state = make_state(c);
    std::vector<float> out(s.carrier.size());
    for (auto _ : run) {
        if (path == Path::simple)
            vocoder::detail::vocoder_process_simple(state.get(), s.carrier.data(),
                                                    s.modulator.data(), out.data(), kFrames);
        else
            vocoder::detail::vocoder_process_vector(state.get(), s.carrier.data(),
                                                    s.modulator.data(), out.data(), kFrames,
                                                    path == Path::avx2   ? VectorIsa::avx2
                                                    : path == Path::sse2 ? VectorIsa::sse2
                                                                         : VectorIsa::portable);
        benchmark::DoNotOptimize(out.data());
    }
    report(run, double(run.iterations()) * kFrames, c);
}
BENCHMARK(BM_Path)
    ->ArgNames({"path(0simple,1portable,2sse2,3avx2)", "settings(0default,1largest)"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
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
// benchmark started with, for the life of the object; threads and processes
// started meanwhile inherit it.
class CpuLimit {
public:
    explicit CpuLimit(unsigned cpus)
    {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t limited;
        CPU_ZERO(&limited);
        unsigned taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &limited);
                ++taken;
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

// The public entry point of a ThreadedVocoder of N threads on N CPUs, ten
// seconds of signal a pass; the object is kept from pass to pass, as a run
// in blocks keeps it.  On 1 CPU it is the calling thread alone.
void BM_Threads(benchmark::State &run)
{
    const unsigned cpus = cpus_of(run.range(0));
    const Config &c = kConfigs[run.range(1)];
    const uint32_t frames = 10 * kFrames;
    const Signal s = make_signal(frames, c.channels, frames);
    auto state = make_state(c);
    std::vector<float> out(s.carrier.size());
    CpuLimit limit(cpus);
    vocoder::ThreadedVocoder vocoder(cpus);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : run) {
        vocoder.process(state.get(), s.carrier.data(), s.modulator.data(), out.data(), frames);
        benchmark::DoNotOptimize(out.data());
    }
    const double seconds = seconds_since(start);
    report(run, double(run.iterations()) * frames, c);
    run.counters["threads"] = cpus;
    record_rate("vocoding/" + std::to_string(run.range(1)) + "/" + std::to_string(cpus),
                double(run.iterations()) * frames / seconds);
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
#endif

// The peak kernel on N threads at once, on N CPUs: what the same CPUs give
// to work that shares nothing.
void BM_PeakArithmetic(benchmark::State &run)
{
#if defined(__x86_64__)
    if (vocoder::detail::best_vector_isa() != VectorIsa::avx2) {
        run.SkipWithError("no AVX2 here");
        return;
    }
    const unsigned cpus = cpus_of(run.range(0));
    CpuLimit limit(cpus);
    const int64_t rounds = 1 << 24;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : run) {
        std::vector<std::thread> threads;
        std::vector<double> results(cpus);
        for (unsigned t = 1; t < cpus; ++t)
            threads.emplace_back([&results, t, rounds] { results[t] = peak_avx2(rounds); });
        results[0] = peak_avx2(rounds);
        for (std::thread &thread : threads)
            thread.join();
        benchmark::DoNotOptimize(results.data());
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

// Whole runs on 60 s of 44.1 kHz audio: a stereo carrier (a mono one for
// the default settings) and a mono modulator, written once into a temporary
// directory.
struct Files {
    std::string directory;
    std::string modulator;
    std::string carrier[2];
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
        const uint32_t frames = uint32_t(60 * kRate);
        const Signal mono = make_signal(frames, 1, frames);
        const Signal stereo = make_signal(frames, 2, frames);
        made.modulator = made.directory + "/modulator.wav";
        made.carrier[0] = made.directory + "/carrier1.wav";
        made.carrier[1] = made.directory + "/carrier2.wav";
        made.output = made.directory + "/out.wav";
        for (unsigned i = 0; i < 15; ++i)
            made.outputs[i] = made.directory + "/out" + std::to_string(i) + ".wav";
        write_wave(made.modulator, mono.modulator, 1);
        write_wave(made.carrier[0], mono.carrier, 1);
        write_wave(made.carrier[1], stereo.carrier, 2);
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
        std::remove(f.modulator.c_str());
        std::remove(f.carrier[0].c_str());
        std::remove(f.carrier[1].c_str());
        std::remove(f.output.c_str());
        for (const std::string &output : f.outputs)
            std::remove(output.c_str());
        std::remove(f.directory.c_str());
    }
};

// The whole-program runs take the stereo carrier at both settings.
Config with_stereo_carrier(Config c)
{
    c.channels = 2;
    return c;
}

// What the straightforward program holds at its peak, in MB: both inputs as
// floats and the 16-bit copy of the output.
double baseline_megabytes(const Config &c)
{
    const double frames = 60 * kRate;
    return (frames * c.channels * 4 + frames * 4 + frames * c.channels * 2) / 1e6;
}

// The resident high-water mark of a running process in bytes, or 0 once it
// has gone.
uint64_t resident_peak(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE *status = std::fopen(path.c_str(), "r");
    if (status == nullptr)
        return 0;
    char line[256];
    uint64_t kilobytes = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmHWM: %" SCNu64, &kilobytes) == 1)
            break;
    }
    std::fclose(status);
    return kilobytes * 1024;
}

// Runs the built program with its output on /dev/null and returns its exit
// status, or -1.  While it runs, its resident high-water mark is read every
// millisecond (the mark only grows, so the last reading misses at most the
// last millisecond); the largest reading goes to `peakBytes`.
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

int run_program(const std::vector<std::string> &args, uint64_t &peakBytes)
{
    const pid_t pid = start_program(args);
    if (pid == 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        const uint64_t peak = resident_peak(pid);
        if (peak > peakBytes)
            peakBytes = peak;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program on the benchmark's inputs; `threads` is its --threads value
// (0: automatic).
std::vector<std::string> program_arguments(const Config &c, const std::string &output,
                                           unsigned threads = 0)
{
    const Files &f = files();
    return {VOCODER_EXECUTABLE,
            "-c",
            f.carrier[c.channels - 1],
            "-m",
            f.modulator,
            "-o",
            output,
            "-b",
            std::to_string(c.bands),
            "-f",
            std::to_string(c.filters),
            "--threads",
            std::to_string(threads)};
}

// The program started on N CPUs with --threads N, as `taskset` and the
// option give it.  On 1 CPU this is the whole program on one thread of the
// best vector path.
void BM_WholeProgram(benchmark::State &run)
{
    const Config c = with_stereo_carrier(kConfigs[run.range(0)]);
    const unsigned cpus = cpus_of(run.range(1));
    const std::vector<std::string> args = program_arguments(c, files().output, cpus);
    CpuLimit limit(cpus);
    uint64_t peakBytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : run) {
        if (run_program(args, peakBytes) != 0) {
            run.SkipWithError("the run failed");
            return;
        }
    }
    const double seconds = seconds_since(start);
    report(run, double(run.iterations()) * 60 * kRate, c);
    record_rate("program/" + std::to_string(run.range(0)) + "/" + std::to_string(cpus),
                double(run.iterations()) * 60 * kRate / seconds);
}
BENCHMARK(BM_WholeProgram)
    ->ArgNames({"settings", "cpus(0all)"})
    ->ArgsProduct({{0, 1}, kCpuCounts})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The built program itself on all CPUs, automatic threads.  max_rss_MB is
// its resident high-water mark, beside baseline_MB, what the
// straightforward program needs at its peak.
void BM_Program(benchmark::State &run)
{
    const Config c = with_stereo_carrier(kConfigs[run.range(0)]);
    const std::vector<std::string> args = program_arguments(c, files().output);
    uint64_t peakBytes = 0;
    for (auto _ : run) {
        if (run_program(args, peakBytes) != 0) {
            run.SkipWithError("the program failed");
            return;
        }
    }
    report(run, double(run.iterations()) * 60 * kRate, c);
    run.counters["max_rss_MB"] = double(peakBytes) / 1e6;
    run.counters["baseline_MB"] = baseline_megabytes(c);
}
BENCHMARK(BM_Program)
    ->ArgNames({"settings"})
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Fifteen runs of the program side by side on all CPUs, as a batch over a
// folder starts them: argument 0 is 0 for automatic threads, 1 for
// --threads 1.
constexpr unsigned kSideBySide = 15;

void BM_SideBySide(benchmark::State &run)
{
    const int mode = int(run.range(0));
    const Config c = with_stereo_carrier(kConfigs[run.range(1)]);
    const Files &f = files();
    bool failed = false;
    for (auto _ : run) {
        std::vector<pid_t> pids;
        for (unsigned i = 0; i < kSideBySide; ++i) {
            const pid_t pid = start_program(program_arguments(c, f.outputs[i], mode == 0 ? 0 : 1));
            if (pid != 0)
                pids.push_back(pid);
            else
                failed = true;
        }
        for (pid_t pid : pids) {
            int status = 0;
            waitpid(pid, &status, 0);
            failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        }
    }
    if (failed) {
        run.SkipWithError("a run failed");
        return;
    }
    report(run, double(run.iterations()) * kSideBySide * 60 * kRate, c);
}
BENCHMARK(BM_SideBySide)
    ->ArgNames({"threads(0auto,1one)", "settings"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// The straightforward program as the stand-in to compare with: the same
// reading and writing around the simple path on one thread.
void BM_WholeProgramSimple(benchmark::State &run)
{
    const Config c = with_stereo_carrier(kConfigs[run.range(0)]);
    const Files &f = files();
    for (auto _ : run) {
        SampleBuffer carrier, modulator;
        if (!read_wave_file(f.carrier[c.channels - 1].c_str(), carrier) ||
            !read_wave_file(f.modulator.c_str(), modulator)) {
            run.SkipWithError("cannot read the inputs");
            return;
        }
        auto state = make_state(c);
        vocoder_set_reaction_time(state.get(), 0.03f);
        vocoder_set_formant_shift(state.get(), 1.0f);
        const uint64_t samples = carrier.frameCount * c.channels;
        const float before = peak_absolute(carrier.samples.get(), samples);
        vocoder::detail::vocoder_process_simple(state.get(), carrier.samples.get(),
                                                modulator.samples.get(), carrier.samples.get(),
                                                uint32_t(carrier.frameCount));
        modulator.samples.reset();
        const float after = peak_absolute(carrier.samples.get(), samples);
        write_output_file(f.output.c_str(), uint32_t(kRate), c.channels, carrier.samples.get(),
                          carrier.frameCount, after > 0.0f ? before / after : 1.0f);
    }
    report(run, double(run.iterations()) * 60 * kRate, c);
}
BENCHMARK(BM_WholeProgramSimple)
    ->ArgNames({"settings"})
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Each scaling of this run beside the peak kernel's on the same CPUs:
// vocoding_S_N is the vocoding's speed-up on N CPUs over 1 CPU divided by the
// peak kernel's, program_S_N the same for the whole program (S: 0 the
// defaults, 1 the largest settings), from the median rate of each row's
// repetitions.  1.0 means the threads scale as well as work that shares
// nothing.
void BM_Scaling(benchmark::State &run)
{
    for (auto _ : run) {
    }
    const std::map<std::string, std::vector<double>> &r = rates();
    auto rate = [&r](const std::string &key) {
        const auto found = r.find(key);
        if (found == r.end() || found->second.empty())
            return 0.0;
        std::vector<double> sorted = found->second;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
    };
    const double peak1 = rate("peak/1");
    for (int64_t argument : kCpuCounts) {
        const unsigned cpus = cpus_of(argument);
        const double peak = rate("peak/" + std::to_string(cpus));
        if (cpus == 1 || peak1 <= 0.0 || peak <= 0.0)
            continue;
        const double peakScaling = peak / peak1;
        run.counters["peak_scaling_" + std::to_string(cpus)] = peakScaling;
        for (const char *what : {"vocoding", "program"}) {
            for (int settings = 0; settings < 2; ++settings) {
                const std::string prefix = std::string(what) + "/" + std::to_string(settings) + "/";
                const double one = rate(prefix + "1");
                const double many = rate(prefix + std::to_string(cpus));
                if (one > 0.0 && many > 0.0)
                    run.counters[std::string(what) + "_" + std::to_string(settings) + "_" +
                                 std::to_string(cpus)] = many / one / peakScaling;
            }
        }
    }
}
BENCHMARK(BM_Scaling)->Iterations(1);

CleanUp cleanUp;

}  // namespace

BENCHMARK_MAIN();
