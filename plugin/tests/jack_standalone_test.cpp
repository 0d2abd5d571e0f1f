// The JACK standalone, started without a UI in a private JACK server on the
// dummy driver: two clients of ours play a signal into its inputs and
// record its outputs in the same periods, for a fixed number of periods,
// and the recording is the LV2 build's output on the same signal at the
// server's period size, bit for bit.  The server runs in synchronous mode,
// so every client finishes every period whatever the machine's load.
#include "lilv_host.h"
#include "plugin_fixtures.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using plugin_fixtures::Signal;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kPeriod = 256;
constexpr uint32_t kPeriods = 64;
constexpr uint32_t kFrames = kPeriod * kPeriods;
// How long a start-up or an end may take before the test gives up: bounds
// against a hang, not expectations of speed.
constexpr auto kPatience = std::chrono::seconds(30);
const char *const kClient = "Cascade Vocoder";

bool on_path(const char *program)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// A child process ended with SIGTERM (SIGKILL after kPatience) when the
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
    ~Child() { stop(); }
    bool started() const { return pid_ > 0; }
    bool running()
    {
        int status;
        if (pid_ <= 0)
            return false;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            pid_ = -1;
            return false;
        }
        return true;
    }
    // The wait status after the end.
    int stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            const auto until = std::chrono::steady_clock::now() + kPatience;
            while (running() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (pid_ > 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status_, 0);
                pid_ = -1;
            }
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// The player writes the inputs from the period it sees `start` set; the
// recorder, which the graph runs after the standalone, keeps the outputs of
// the same periods.
struct Session {
    const std::vector<Signal> *inputs = nullptr;
    std::vector<Signal> outputs = std::vector<Signal>(2, Signal(kFrames));
    std::atomic<bool> start{false};
    std::atomic<bool> playing{false};
    std::atomic<uint32_t> startFrame{0};
    std::atomic<uint32_t> recorded{0};
    std::atomic<int> xruns{0};
    std::atomic<uint32_t> cycles{0};  // recorder periods so far
    jack_client_t *player = nullptr;
    jack_client_t *recorder = nullptr;
    jack_port_t *out[3] = {};
    jack_port_t *in[2] = {};
};

int play(jack_nframes_t frames, void *data)
{
    Session &s = *static_cast<Session *>(data);
    const jack_nframes_t now = jack_last_frame_time(s.player);
    if (s.start && !s.playing) {
        s.startFrame = now;
        s.playing = true;
    }
    for (unsigned ch = 0; ch < 3; ++ch) {
        auto *buffer = static_cast<float *>(jack_port_get_buffer(s.out[ch], frames));
        for (jack_nframes_t i = 0; i < frames; ++i) {
            const uint64_t at = uint64_t(now - s.startFrame) + i;
            buffer[i] = s.playing && at < kFrames ? (*s.inputs)[ch][at] : 0.0f;
        }
    }
    return 0;
}

int record(jack_nframes_t frames, void *data)
{
    Session &s = *static_cast<Session *>(data);
    ++s.cycles;
    if (!s.playing)
        return 0;
    const jack_nframes_t now = jack_last_frame_time(s.recorder);
    for (unsigned ch = 0; ch < 2; ++ch) {
        const auto *buffer = static_cast<const float *>(jack_port_get_buffer(s.in[ch], frames));
        for (jack_nframes_t i = 0; i < frames; ++i) {
            const uint64_t at = uint64_t(now - s.startFrame) + i;
            if (at < kFrames)
                s.outputs[ch][at] = buffer[i];
        }
    }
    s.recorded = std::min<uint32_t>(kFrames, uint32_t(now - s.startFrame) + frames);
    return 0;
}

int count_xrun(void *data)
{
    ++static_cast<Session *>(data)->xruns;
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

TEST(JackStandalone, PlaysAsTheLv2BuildForFixedPeriods)
{
    if (!on_path("jackd"))
        GTEST_SKIP() << "jackd is not installed (Debian jackd2)";
    // A private server: its name is this process's own.
    const std::string server = "vocoder_standalone_test_" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    // Without a display the standalone runs without its face.
    unsetenv("DISPLAY");
    Child jackd({"jackd", "--no-realtime", "--sync", "--timeout", "30000", "-d", "dummy", "-r",
                 std::to_string(kRate), "-p", std::to_string(kPeriod)});
    ASSERT_TRUE(jackd.started());

    Session s;
    s.player = open_client("vocoder_test_player");
    ASSERT_NE(s.player, nullptr) << "the JACK server did not start";
    s.recorder = open_client("vocoder_test_recorder");
    ASSERT_NE(s.recorder, nullptr);
    ASSERT_EQ(jack_get_buffer_size(s.player), kPeriod);
    ASSERT_EQ(jack_get_sample_rate(s.player), kRate);

    Child standalone({VOCODER_STANDALONE});
    ASSERT_TRUE(standalone.started());
    const char *const inputs[3] = {"carrier_left", "carrier_right", "modulator"};
    const char *const outputs[2] = {"out_left", "out_right"};
    const auto until = std::chrono::steady_clock::now() + kPatience;
    auto port_of = [](const char *port) { return std::string(kClient) + ":" + port; };
    while (jack_port_by_name(s.player, port_of(outputs[1]).c_str()) == nullptr) {
        ASSERT_TRUE(standalone.running()) << "the standalone ended";
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "no ports from the standalone";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    const auto signal = plugin_fixtures::make_inputs(2, kFrames);
    s.inputs = &signal;
    for (unsigned ch = 0; ch < 3; ++ch)
        s.out[ch] =
            jack_port_register(s.player, inputs[ch], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    for (unsigned ch = 0; ch < 2; ++ch)
        s.in[ch] = jack_port_register(s.recorder, outputs[ch], JACK_DEFAULT_AUDIO_TYPE,
                                      JackPortIsInput, 0);
    jack_set_process_callback(s.player, play, &s);
    jack_set_process_callback(s.recorder, record, &s);
    jack_set_xrun_callback(s.player, count_xrun, &s);
    ASSERT_EQ(jack_activate(s.player), 0);
    ASSERT_EQ(jack_activate(s.recorder), 0);
    for (unsigned ch = 0; ch < 3; ++ch)
        ASSERT_EQ(jack_connect(s.player, jack_port_name(s.out[ch]), port_of(inputs[ch]).c_str()),
                  0);
    for (unsigned ch = 0; ch < 2; ++ch)
        ASSERT_EQ(jack_connect(s.recorder, port_of(outputs[ch]).c_str(), jack_port_name(s.in[ch])),
                  0);

    // A few periods for the new connections to be in every period's graph.
    const uint32_t connected = s.cycles;
    const auto settle = std::chrono::steady_clock::now() + kPatience;
    while (s.cycles < connected + 4 && std::chrono::steady_clock::now() < settle)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    s.start = true;
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (s.recorded < kFrames && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    jack_client_close(s.recorder);
    jack_client_close(s.player);
    ASSERT_EQ(s.recorded, kFrames) << "the periods did not all run";
    std::printf("xruns: %d\n", s.xruns.load());

    // The standalone ends cleanly on SIGTERM.
    const int status = standalone.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;

    lilv_host::Instance reference(plugin_fixtures::kStereo.uri, kRate, kPeriod);
    ASSERT_TRUE(reference.ok());
    const auto expected = reference.run(signal, kPeriod);
    EXPECT_GT(plugin_fixtures::peak(expected), 0.01f);
    for (unsigned ch = 0; ch < 2; ++ch)
        for (uint32_t i = 0; i < kFrames; ++i)
            ASSERT_EQ(std::memcmp(&s.outputs[ch][i], &expected[ch][i], sizeof(float)), 0)
                << "channel " << ch << ", frame " << i << ": " << s.outputs[ch][i] << " against "
                << expected[ch][i];
}

// Without a server it says why and ends with status 1, starting none.
TEST(JackStandalone, WithoutAServerEndsWithStatusOne)
{
    const std::string server = "vocoder_no_server_" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    Child standalone({VOCODER_STANDALONE});
    ASSERT_TRUE(standalone.started());
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (standalone.running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int status = standalone.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
}

}  // namespace
