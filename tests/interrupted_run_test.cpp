// A run ended by SIGINT, SIGTERM, SIGHUP or SIGPIPE leaves no file behind:
// the output's temporary file is removed before the process ends by the
// signal, the scratch files never had a name, and no output appears.  A
// signal the run was started with ignored stays ignored.
#include "test_support.h"

#include "audio_out/wave_writer.h"
#include "files/temporary_files.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

using test_support::names_in;
using test_support::TempDir;

// Runs `body` in a forked child and gives the signal that ended it (0 when
// it exited).
int ending_signal(const std::function<void()> &body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

TEST(TemporaryFiles, ListedFileIsRemovedWhenASignalEndsTheProcess)
{
    for (int signalNumber : kSignals) {
        SCOPED_TRACE(strsignal(signalNumber));
        TempDir dir;
        const int ended = ending_signal([&] {
            remove_temporary_files_on_signals();
            std::string pattern = dir.file(".out.wav.XXXXXX");
            if (create_listed_temporary(pattern) < 0)
                _exit(2);
            raise(signalNumber);
        });
        EXPECT_EQ(ended, signalNumber);
        EXPECT_TRUE(names_in(dir.path()).empty());
    }
}

// Halfway through writing an existing target, a signal ends the process:
// the target is as it was and nothing else is left.
TEST(TemporaryFiles, InterruptedWriterLeavesTheTargetAsItWas)
{
    const std::vector<uint8_t> original = {'k', 'e', 'e', 'p'};
    for (int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signalNumber));
        TempDir dir;
        ASSERT_TRUE(test_support::write_file_bytes(dir.file("out.wav"), original));
        const int ended = ending_signal([&] {
            remove_temporary_files_on_signals();
            const std::vector<float> block(1000, 0.25f);
            WaveFileWriter writer;
            if (!writer.open(dir.file("out.wav").c_str(), 8000, 1, 2000) ||
                !writer.write(block.data(), block.size()))
                _exit(2);
            raise(signalNumber);
        });
        EXPECT_EQ(ended, signalNumber);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.wav"});
        EXPECT_EQ(test_support::read_file_bytes(dir.file("out.wav")), original);
    }
}

// The scratch files a process holds open: the vocoded floats, and the copy
// of an input read from standard input.  Their names are gone already, so
// /proc shows them as deleted.
int open_scratch_files(pid_t pid)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    int count = 0;
    for (const std::string &fd : names_in(folder)) {
        char target[PATH_MAX];
        const ssize_t n = readlink((folder + "/" + fd).c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        const std::string text = target;
        if (text.find(".vocoder-scratch.") != std::string::npos &&
            text.find("(deleted)") != std::string::npos)
            ++count;
    }
    return count;
}

// A run long enough to be signalled while it vocodes: by default two
// minutes at 8000 Hz, a second or more of vocoding on one thread at the
// largest settings.  start() returns once every scratch file is open.
class LongRun {
public:
    explicit LongRun(size_t seconds = 120)
    {
        EXPECT_EQ(mkdir(scratch().c_str(), 0700), 0);
        std::vector<float> signal(8000 * seconds);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = 0.5f * std::sin(0.05f * float(i)) * std::sin(0.0007f * float(i));
        EXPECT_TRUE(test_support::write_sound_file(
            dir.file("c.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, signal));
        EXPECT_TRUE(test_support::write_sound_file(
            dir.file("m.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, signal));
    }

    std::string scratch() const { return dir.file("tmp"); }

    // Starts the program with its carrier from standard input or from the
    // file, standard output into `stdoutName` in the folder (/dev/null when
    // empty) and SIGHUP ignored when asked, as nohup starts a command.
    // False when vocoding never began.
    bool start(bool carrierFromStandardInput, const std::string &stdoutName = std::string(),
               bool sighupIgnored = false)
    {
        std::vector<std::string> words = {VOCODER_EXECUTABLE,
                                          "-c",
                                          carrierFromStandardInput ? "-" : dir.file("c.wav"),
                                          "-m",
                                          dir.file("m.wav"),
                                          "-o",
                                          dir.file("out.wav"),
                                          "-b",
                                          "96",
                                          "-f",
                                          "8",
                                          "--threads",
                                          "1"};
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        const std::string out = stdoutName.empty() ? "/dev/null" : dir.file(stdoutName);
        pid_ = fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            setenv("TMPDIR", scratch().c_str(), 1);
            if (sighupIgnored)
                signal(SIGHUP, SIG_IGN);
            const int in =
                open(carrierFromStandardInput ? dir.file("c.wav").c_str() : "/dev/null", O_RDONLY);
            const int sink = open("/dev/null", O_WRONLY);
            const int printed = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in, 0);
            dup2(printed, 1);
            dup2(sink, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        // Vocoding has begun once every scratch file is open.
        const int expected = carrierFromStandardInput ? 2 : 1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (open_scratch_files(pid_) == expected)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Sends `signalNumber` and waits for the end; the wait status.
    int signal_and_wait(int signalNumber)
    {
        kill(pid_, signalNumber);
        int status = 0;
        waitpid(pid_, &status, 0);
        return status;
    }

    TempDir dir;

private:
    pid_t pid_ = -1;
};

struct InterruptCase {
    const char *name;
    int signalNumber;
    bool carrierFromStandardInput;
};
void PrintTo(const InterruptCase &c, std::ostream *os)
{
    *os << c.name;
}

class InterruptedRun : public testing::TestWithParam<InterruptCase> {};

// A signal while the program vocodes (once its scratch files are open):
// it ends by that signal, writes no output and leaves no file, neither
// beside the target nor in $TMPDIR.
TEST_P(InterruptedRun, LeavesNoFileBehind)
{
    const InterruptCase &c = GetParam();
    LongRun run;
    const bool running = run.start(c.carrierFromStandardInput);
    const int status = run.signal_and_wait(c.signalNumber);
    ASSERT_TRUE(running) << "the run never reached its vocoding pass";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before the signal came";
    EXPECT_EQ(WTERMSIG(status), c.signalNumber);
    EXPECT_EQ(names_in(run.dir.path()), (std::vector<std::string>{"c.wav", "m.wav", "tmp"}));
    EXPECT_TRUE(names_in(run.scratch()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, InterruptedRun,
                         testing::ValuesIn(std::vector<InterruptCase>{
                             {"sigint", SIGINT, false},
                             {"sigterm", SIGTERM, false},
                             {"sigterm_with_a_copied_input", SIGTERM, true},
                         }),
                         [](const testing::TestParamInfo<InterruptCase> &p) {
                             return std::string(p.param.name);
                         });

// Started with SIGHUP ignored (as under nohup), the run keeps it ignored:
// a SIGHUP while it vocodes changes nothing, and the run ends as usual.
// Forty seconds of input keep it vocoding well past the signal (about a
// third of a second in Release, seconds under AddressSanitizer) and are
// all vocoded afterwards.
TEST(InterruptedRunWithSighupIgnored, SurvivesSighupAndSucceeds)
{
    LongRun run(40);
    const bool running = run.start(false, "printed.txt", true);
    const int status = run.signal_and_wait(SIGHUP);
    ASSERT_TRUE(running) << "the run never reached its vocoding pass";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::vector<uint8_t> printed = test_support::read_file_bytes(run.dir.file("printed.txt"));
    EXPECT_EQ(std::string(printed.begin(), printed.end()), "Success.\n");
    // 320000 mono frames of 16 bits after the 44-byte header.
    EXPECT_EQ(test_support::read_file_bytes(run.dir.file("out.wav")).size(), 44u + 320000u * 2);
    EXPECT_EQ(names_in(run.dir.path()),
              (std::vector<std::string>{"c.wav", "m.wav", "out.wav", "printed.txt", "tmp"}));
}

}  // namespace
