// The JACK standalone's xruns, a figure: a private JACK server on the dummy
// driver (asynchronous and with the server's default real-time scheduling,
// as a server on a sound card runs; where the user may not have real-time
// priority, the threads run at normal priority and the figure shows the
// machine's load), the standalone started without its face, a client of ours
// playing a saw chord and a pulsed resonance into its inputs, for a fixed
// number of periods at each period size.  The counters are the xruns the
// server reported in those periods and its DSP load at their end.
#include <jack/jack.h>

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kPeriods = 1000;
const char *const kClient = "Cascade Vocoder";
// How long a start or an end may take before the figure is given up.
constexpr auto kPatience = std::chrono::seconds(30);

// A child process, ended with SIGTERM (SIGKILL after kPatience) when the
// object goes.
class Child {
public:
    explicit Child(const std::vector<std::string> &argv)
    {
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0)
            pid_ = -1;
    }
    ~Child()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + kPatience;
        int status;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    bool started() const { return pid_ > 0; }
    bool running() const
    {
        int status;
        return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
    }

private:
    pid_t pid_ = -1;
};

struct Player {
    jack_client_t *client = nullptr;
    jack_port_t *out[3] = {};
    std::vector<float> signal[3];
    uint32_t at = 0;
    std::atomic<bool> counting{false};
    std::atomic<uint32_t> periods{0};  // all periods so far
    std::atomic<uint32_t> counted{0};  // periods since counting began
    std::atomic<int> xruns{0};         // in the counted periods
};

int play(jack_nframes_t frames, void *data)
{
    Player &p = *static_cast<Player *>(data);
    for (unsigned ch = 0; ch < 3; ++ch) {
        auto *buffer = static_cast<float *>(jack_port_get_buffer(p.out[ch], frames));
        for (jack_nframes_t i = 0; i < frames; ++i)
            buffer[i] = p.signal[ch][(p.at + i) % p.signal[ch].size()];
    }
    p.at = uint32_t((p.at + frames) % p.signal[0].size());
    ++p.periods;
    if (p.counting)
        ++p.counted;
    return 0;
}

int count_xrun(void *data)
{
    Player &p = *static_cast<Player *>(data);
    if (p.counting && p.counted < kPeriods)
        ++p.xruns;
    return 0;
}

jack_client_t *open_client(const char *name)
{
    const auto until = std::chrono::steady_clock::now() + kPatience;
    do {
        jack_status_t status;
        if (jack_client_t *c = jack_client_open(name, JackNoStartServer, &status))
            return c;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
    return nullptr;
}

bool on_path(const char *program)
{
    const char *path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "";
    for (size_t start = 0; start <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        if (access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// One second of the signal, looped: a saw chord over pulses through a
// resonance, as the plugin benchmarks'.
void fill_signal(Player &p)
{
    for (auto &s : p.signal)
        s.resize(kRate);
    double y1 = 0.0, y2 = 0.0;
    const double w = 2.0 * 3.14159265358979 * 700.0 / kRate;
    for (uint32_t i = 0; i < kRate; ++i) {
        const double y =
            (i % 320 == 0 ? 1.0 : 0.0) + 2.0 * 0.995 * std::cos(w) * y1 - 0.995 * 0.995 * y2;
        y2 = y1;
        y1 = y;
        p.signal[0][i] = float(std::fmod(i * 110.0 / kRate, 1.0) - 0.5);
        p.signal[1][i] = float(std::fmod(i * 165.0 / kRate, 1.0) - 0.5);
        p.signal[2][i] = float(0.05 * y);
    }
}

const char *const kInputs[3] = {"carrier_left", "carrier_right", "modulator"};

// The player's ports and callbacks, active; empty, or what failed.
std::string start_player(Player &p)
{
    for (unsigned ch = 0; ch < 3; ++ch)
        p.out[ch] =
            jack_port_register(p.client, kInputs[ch], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(p.client, play, &p);
    jack_set_xrun_callback(p.client, count_xrun, &p);
    return jack_activate(p.client) == 0 ? "" : "the player did not activate";
}

// The player's outputs into the standalone's inputs once they appear.
std::string connect_standalone(Player &p, const Child &standalone)
{
    const std::string last = std::string(kClient) + ":out_right";
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (jack_port_by_name(p.client, last.c_str()) == nullptr &&
           std::chrono::steady_clock::now() < until && standalone.running())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bool connected = jack_port_by_name(p.client, last.c_str()) != nullptr;
    for (unsigned ch = 0; ch < 3 && connected; ++ch)
        connected = jack_connect(p.client, jack_port_name(p.out[ch]),
                                 (std::string(kClient) + ":" + kInputs[ch]).c_str()) == 0;
    return connected ? "" : "the standalone's ports did not appear or connect";
}

// A few periods for the graph to settle, then kPeriods counted; the
// server's DSP load at their end.
std::string count_periods(Player &p, uint32_t period, float &load)
{
    const auto settle = std::chrono::steady_clock::now() + kPatience;
    const uint32_t from = p.periods;
    while (p.periods < from + 8 && std::chrono::steady_clock::now() < settle)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    p.counting = true;
    const auto end = std::chrono::steady_clock::now() + kPatience +
                     std::chrono::milliseconds(uint64_t(kPeriods) * period * 2000 / kRate);
    while (p.counted < kPeriods && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    load = jack_cpu_load(p.client);
    return p.counted >= kPeriods ? "" : "the periods did not all run";
}

// One server, standalone and player at `period` frames; empty, or what
// failed.
std::string session(uint32_t period, int &xruns, float &load)
{
    Child jackd(
        {"jackd", "-d", "dummy", "-r", std::to_string(kRate), "-p", std::to_string(period)});
    Player p;
    p.client = jackd.started() ? open_client("vocoder_xruns_player") : nullptr;
    if (p.client == nullptr)
        return "the JACK server did not start";
    fill_signal(p);
    std::string failed = start_player(p);
    if (failed.empty()) {
        Child standalone({VOCODER_STANDALONE});
        failed = connect_standalone(p, standalone);
        if (failed.empty())
            failed = count_periods(p, period, load);
        // Closed while the standalone and the server still run.
        jack_client_close(p.client);
        xruns = p.xruns;
        return failed;
    }
    jack_client_close(p.client);
    return failed;
}

// Argument 0: the period, frames.
void BM_StandaloneXruns(benchmark::State &run)
{
    const auto period = uint32_t(run.range(0));
    if (!on_path("jackd")) {
        run.SkipWithError("jackd is not installed (Debian jackd2)");
        return;
    }
    const std::string server = "vocoder_xruns_" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    unsetenv("DISPLAY");  // the standalone without its face
    for (auto _ : run) {
        int xruns = 0;
        float load = 0.0f;
        const std::string failed = session(period, xruns, load);
        if (!failed.empty()) {
            run.SkipWithError(failed.c_str());
            return;
        }
        run.counters["periods"] = double(kPeriods);
        run.counters["xruns"] = double(xruns);
        run.counters["dsp_load_percent"] = load;
    }
}
BENCHMARK(BM_StandaloneXruns)
    ->ArgNames({"period"})
    ->Arg(64)
    ->Arg(256)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
