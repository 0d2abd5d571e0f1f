// A failed write must never destroy an existing file: the output goes to a
// temporary file beside the target and replaces it only when it is whole.
// Disk full (a file-size limit), folders where nothing can be created, the
// carrier named as the output, permission bits, links and devices.
#include "test_support.h"

#include "audio_out/wave_writer.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using test_support::names_in;
using test_support::TempDir;

constexpr uint32_t kRate = 8000;
// 20000 frames store 40044 bytes, ten times the file-size limit below.
constexpr uint64_t kFrames = 20000;
constexpr rlim_t kFileSizeLimit = 4096;

std::vector<float> signal_of(uint64_t frames)
{
    std::vector<float> s(frames);
    for (uint64_t i = 0; i < frames; ++i)
        s[i] = 0.5f * std::sin(0.01f * float(i));
    return s;
}

bool write_signal(const std::string &path, uint64_t frames = kFrames)
{
    std::vector<float> s = signal_of(frames);
    return write_output_file(path.c_str(), kRate, 1, s.data(), frames, 1.0f);
}

const std::vector<uint8_t> kOriginal = {'k', 'e', 'e', 'p', ' ', 'm', 'e', '\n'};

// What SIGXFSZ does in the child: ignored, as the program's run sets it up
// before it writes, for a body that calls the writer itself; left at its
// default action (ending the process) for a body that starts the program,
// which has to ignore it on its own.
enum class FileSizeSignal { kIgnored, kDefault };

// Lowers the file-size limit to `limit` bytes in a forked child and gives
// the child's exit status: what `body` returns, or 128 + the signal that
// ended it.  The limit stands in for a full disk: a write past it fails
// (EFBIG instead of ENOSPC), and no privilege is needed.
int status_under_file_size_limit(const std::function<int()> &body, FileSizeSignal sigxfsz,
                                 rlim_t limit = kFileSizeLimit)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit limits = {limit, limit};
        signal(SIGXFSZ, sigxfsz == FileSizeSignal::kIgnored ? SIG_IGN : SIG_DFL);
        if (setrlimit(RLIMIT_FSIZE, &limits) != 0)
            _exit(99);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(OutputSafety, DiskFullLeavesTheExistingFileAndNoTemporary)
{
    TempDir dir;
    const std::string target = dir.file("out.wav");
    ASSERT_TRUE(test_support::write_file_bytes(target, kOriginal));
    EXPECT_EQ(status_under_file_size_limit([&] { return write_signal(target) ? 0 : 1; },
                                           FileSizeSignal::kIgnored),
              1);
    EXPECT_EQ(test_support::read_file_bytes(target), kOriginal);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.wav"});

    // The same write without the limit succeeds: the limit was the fault.
    EXPECT_TRUE(write_signal(target));
    EXPECT_EQ(test_support::read_pcm16_wave(target).samples.size(), kFrames);
}

// Ten frames are 64 bytes of file, which stdio holds until the final flush:
// every write before it succeeds, and only that flush meets the limit.
TEST(OutputSafety, FailureAtTheFinalFlushLeavesTheExistingFileAndNoTemporary)
{
    TempDir dir;
    const std::string target = dir.file("out.wav");
    ASSERT_TRUE(test_support::write_file_bytes(target, kOriginal));
    const int status = status_under_file_size_limit(
        [&] {
            const std::vector<float> s = signal_of(10);
            WaveFileWriter writer;
            if (!writer.open(target.c_str(), kRate, 1, 10) || !writer.write(s.data(), s.size()))
                return 2;
            if (writer.finish())
                return 0;
            return writer.error() == EFBIG ? 1 : 3;
        },
        FileSizeSignal::kIgnored, 50);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(test_support::read_file_bytes(target), kOriginal);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.wav"});
}

// The program under a file-size limit, with SIGXFSZ at its default action
// (prlimit --fsize): the run ignores the signal, so the failed write gives
// the write message and status 1, the carrier named as the output is kept
// and nothing else is left.  Long inputs meet the limit while the vocoded
// floats go to their scratch file; ten frames fit there (40 bytes) and fail
// only at the output's final flush (64 bytes).
TEST(OutputSafety, DiskFullWithTheCarrierAsOutputKeepsTheCarrier)
{
    struct Case {
        const char *name;
        uint64_t frames;
        rlim_t limit;
    };
    for (const Case &c :
         {Case{"while_vocoding", kFrames, kFileSizeLimit}, Case{"at_the_final_flush", 10, 50}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string carrier = dir.file("c.wav");
        const std::string modulator = dir.file("m.wav");
        ASSERT_TRUE(test_support::write_sound_file(carrier, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1,
                                                   int(kRate), signal_of(c.frames)));
        ASSERT_TRUE(test_support::write_sound_file(modulator, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1,
                                                   int(kRate), signal_of(c.frames)));
        const std::vector<uint8_t> before = test_support::read_file_bytes(carrier);
        // Standard output is a pipe, which the limit does not cover; the
        // message is far shorter than a pipe holds.
        int printedPipe[2];
        ASSERT_EQ(pipe(printedPipe), 0);

        const int status = status_under_file_size_limit(
            [&] {
                dup2(printedPipe[1], 1);
                execl(VOCODER_EXECUTABLE, VOCODER_EXECUTABLE, "-c", carrier.c_str(), "-m",
                      modulator.c_str(), "-o", carrier.c_str(), static_cast<char *>(nullptr));
                return 98;
            },
            FileSizeSignal::kDefault, c.limit);
        close(printedPipe[1]);
        std::string printed;
        char buffer[256];
        for (ssize_t n; (n = read(printedPipe[0], buffer, sizeof buffer)) > 0;)
            printed.append(buffer, size_t(n));
        close(printedPipe[0]);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(printed, "Error: Could not write output file \"" + carrier + "\".\n");
        EXPECT_EQ(test_support::read_file_bytes(carrier), before);
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"c.wav", "m.wav"}));
    }
}

// Root may write anywhere, so the folders here refuse for other reasons: a
// path through a regular file, a file system that creates nothing, a
// directory as the target.
TEST(OutputSafety, WhereNothingCanBeCreatedTheWriteFailsAndChangesNothing)
{
    TempDir dir;
    ASSERT_TRUE(test_support::write_file_bytes(dir.file("plain"), kOriginal));
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);

    for (const std::string &target : {dir.file("plain") + "/out.wav", dir.file("folder")}) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(write_signal(target, 10));
    }
    EXPECT_EQ(test_support::read_file_bytes(dir.file("plain")), kOriginal);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder", "plain"}));
    EXPECT_TRUE(names_in(dir.file("folder")).empty());

    // An existing regular file in a folder where no file can be created: not
    // written over in place, not touched.
    struct stat proc;
    if (stat("/proc/version", &proc) == 0 && S_ISREG(proc.st_mode)) {
        const std::vector<uint8_t> version = test_support::read_file_bytes("/proc/version");
        EXPECT_FALSE(write_signal("/proc/version", 10));
        EXPECT_EQ(test_support::read_file_bytes("/proc/version"), version);
    }
}

TEST(OutputSafety, KeepsTheTargetsPermissionBitsOrGivesTheUmasksDefault)
{
    TempDir dir;
    struct Case {
        const char *name;
        int existingMode;  // -1: no file yet
        mode_t umaskValue;
        mode_t expected;
    };
    for (const Case &c :
         {Case{"existing_0640", 0640, 022, 0640}, Case{"existing_0755", 0755, 077, 0755},
          Case{"existing_0600", 0600, 0, 0600}, Case{"new_umask_022", -1, 022, 0644},
          Case{"new_umask_027", -1, 027, 0640}, Case{"new_umask_0", -1, 0, 0666}}) {
        SCOPED_TRACE(c.name);
        const std::string target = dir.file(c.name);
        if (c.existingMode >= 0) {
            ASSERT_TRUE(test_support::write_file_bytes(target, kOriginal));
            ASSERT_EQ(chmod(target.c_str(), mode_t(c.existingMode)), 0);
        }
        const mode_t saved = umask(c.umaskValue);
        const bool written = write_signal(target, 10);
        umask(saved);
        EXPECT_TRUE(written);
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected);
        EXPECT_EQ(test_support::read_pcm16_wave(target).samples.size(), 10u);
    }
}

TEST(OutputSafety, SymbolicLinksStayAndTheFileTheyNameIsReplaced)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
    ASSERT_TRUE(test_support::write_file_bytes(dir.file("real/data.wav"), kOriginal));
    ASSERT_EQ(symlink("real/data.wav", dir.file("link.wav").c_str()), 0);     // relative
    ASSERT_EQ(symlink("link.wav", dir.file("chain.wav").c_str()), 0);         // link to a link
    ASSERT_EQ(symlink("real/new.wav", dir.file("dangling.wav").c_str()), 0);  // names nothing yet

    for (const char *name : {"link.wav", "chain.wav"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(write_signal(dir.file(name), 10));
        struct stat st;
        ASSERT_EQ(lstat(dir.file(name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(test_support::read_pcm16_wave(dir.file("real/data.wav")).samples.size(), 10u);
    }
    EXPECT_TRUE(write_signal(dir.file("dangling.wav"), 12));
    EXPECT_EQ(test_support::read_pcm16_wave(dir.file("real/new.wav")).samples.size(), 12u);
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"chain.wav", "dangling.wav", "link.wav", "real"}));
    EXPECT_EQ(names_in(dir.file("real")), (std::vector<std::string>{"data.wav", "new.wav"}));

    ASSERT_EQ(symlink("loop-b", dir.file("loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", dir.file("loop-b").c_str()), 0);
    EXPECT_FALSE(write_signal(dir.file("loop-a"), 10));
    struct stat st;
    ASSERT_EQ(lstat(dir.file("loop-a").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(OutputSafety, DeviceTargetIsWrittenDirectlyAndStaysADevice)
{
    EXPECT_TRUE(write_signal("/dev/null", 10));
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(OutputSafety, SuccessLeavesOnlyTheTarget)
{
    TempDir dir;
    ASSERT_TRUE(test_support::write_file_bytes(dir.file("out.wav"), kOriginal));
    EXPECT_TRUE(write_signal(dir.file("out.wav"), 10));
    EXPECT_TRUE(write_signal(dir.file("new.wav"), 0));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"new.wav", "out.wav"}));
    EXPECT_EQ(test_support::read_file_bytes(dir.file("new.wav")).size(), 44u);
}

}  // namespace
