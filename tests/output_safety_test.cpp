// A failed write must never destroy an existing file: the output goes to a
// temporary file beside the target and replaces it only when it is whole.
// Disk full (a file-size limit), folders where nothing can be created, the
// carrier named as the output, permission bits, links and devices; the
// temporary file put on the disk before its rename, a failing fsync, a
// rename refused in a sticky shared folder, scratch files with $TMPDIR
// empty; and the one exception, a folder closed to new files around a
// writable target.
#include "test_support.h"

#include "audio_out/wave_writer.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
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

// The user id of the runs in a folder that refuses new files when the tests
// run as root, whose folder permissions stop nothing: "nobody" on Linux.
constexpr uid_t kUnprivileged = 65534;

// Sends the parts of a ProcessResult through a pipe, length first.
void send_text(int fd, const std::string &text)
{
    const uint64_t size = text.size();
    if (write(fd, &size, sizeof size) != ssize_t(sizeof size) ||
        write(fd, text.data(), text.size()) != ssize_t(text.size()))
        _exit(5);
}
bool receive_text(int fd, std::string &text)
{
    uint64_t size = 0;
    if (read(fd, &size, sizeof size) != ssize_t(sizeof size))
        return false;
    text.resize(size);
    for (size_t done = 0; done < size;) {
        const ssize_t n = read(fd, &text[done], size - done);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Why a run as a user whom a folder's permissions stop cannot be had here;
// empty when it can.
struct UnprivilegedRun {
    std::string skipReason;
    test_support::ProcessResult result;
};

// Runs `program` (the built program, or a copy of it) with standard error
// on a terminal (so the notes show) and $TMPDIR at `scratch`: as this user, or as kUnprivileged
// when the tests run as root (from a forked child that gives up root for good and reports the
// result through a pipe).  `fileSizeLimit` above 0 also lowers the file-size limit of the run;
// `stdinPath`, when given, is its standard input.  An empty `scratch` sets $TMPDIR empty, which
// leaves the scratch files to /tmp.
UnprivilegedRun run_unprivileged(const std::string &program, const std::vector<std::string> &args,
                                 const std::string &scratch, rlim_t fileSizeLimit = 0,
                                 const std::string &stdinPath = "")
{
    UnprivilegedRun run;
    int channel[2];
    if (pipe(channel) != 0) {
        run.skipReason = "no pipe";
        return run;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        setenv("TMPDIR", scratch.c_str(), 1);
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kUnprivileged) != 0 ||
                               setuid(kUnprivileged) != 0))
            _exit(2);
        if (access(args[1].c_str(), R_OK) != 0)
            _exit(3);
        if (access(program.c_str(), X_OK) != 0)
            _exit(6);
        if (access(scratch.empty() ? "/tmp" : scratch.c_str(), W_OK | X_OK) != 0)
            _exit(7);
        const rlimit limits = {fileSizeLimit, fileSizeLimit};
        if (fileSizeLimit > 0 && setrlimit(RLIMIT_FSIZE, &limits) != 0)
            _exit(4);
        test_support::RunOptions options;
        options.stderrTerminal = true;
        options.stdinPath = stdinPath;
        const test_support::ProcessResult r = test_support::run_program(program, args, options);
        send_text(channel[1], r.out);
        send_text(channel[1], r.err);
        send_text(channel[1], std::to_string(r.exited ? r.status : -1));
        _exit(0);
    }
    close(channel[1]);
    std::string status;
    const bool received = receive_text(channel[0], run.result.out) &&
                          receive_text(channel[0], run.result.err) &&
                          receive_text(channel[0], status);
    close(channel[0]);
    int childStatus = 0;
    waitpid(pid, &childStatus, 0);
    const int code = WIFEXITED(childStatus) ? WEXITSTATUS(childStatus) : -1;
    if (code == 2)
        run.skipReason = "running as root, and the user id 65534 cannot be taken";
    else if (code == 3)
        run.skipReason = "the user id 65534 cannot read the test's folder under $TMPDIR";
    else if (code == 6)
        run.skipReason = "the user id 65534 cannot run the program";
    else if (code == 7)
        run.skipReason = "the user id 65534 cannot write the folder of the scratch files";
    else if (code != 0 || !received)
        run.skipReason =
            "the run could not be reported (child status " + std::to_string(code) + ")";
    if (received && status != "-1") {
        run.result.exited = true;
        run.result.status = std::stoi(status);
    }
    return run;
}

// The files of a run as another user (run_unprivileged): a copy of the
// program, two inputs of ten frames, a folder for the scratch files open to
// every user, the folder of the target, and the bytes the run writes.
class RunAsAnotherUser : public testing::Test {
protected:
    void SetUp() override
    {
        // Ten frames: the output is 44 + 20 = 64 bytes, which stdio holds
        // until the final flush.
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        // A copy of the program in the test's folder, which the user of
        // the run may enter wherever the build lies (a clone in a folder
        // closed to other users, say).
        ASSERT_TRUE(test_support::write_file_bytes(
            program, test_support::read_file_bytes(VOCODER_EXECUTABLE)));
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
        ASSERT_TRUE(test_support::write_sound_file(carrier, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1,
                                                   int(kRate), signal_of(10)));
        ASSERT_TRUE(test_support::write_sound_file(modulator, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1,
                                                   int(kRate), signal_of(10)));
        ASSERT_EQ(chmod(carrier.c_str(), 0644), 0);
        ASSERT_EQ(chmod(modulator.c_str(), 0644), 0);
        ASSERT_EQ(mkdir(scratch.c_str(), 0777), 0);
        ASSERT_EQ(chmod(scratch.c_str(), 01777), 0);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        const test_support::ProcessResult reference =
            test_support::run_vocoder({"-c", carrier, "-m", modulator, "-o", dir.file("ref.wav")});
        ASSERT_EQ(reference.out, "Success.\n");
        expected = test_support::read_file_bytes(dir.file("ref.wav"));
        ASSERT_EQ(expected.size(), 64u);
    }
    void TearDown() override { chmod(folder.c_str(), 0755); }

    std::vector<std::string> words(const std::string &name) const
    {
        return {"-c", carrier, "-m", modulator, "-o", folder + "/" + name};
    }
    static std::string write_error(const std::string &path)
    {
        return "Error: Could not write output file \"" + path + "\".\n";
    }

    TempDir dir;
    const std::string program = dir.file("vocoder");
    const std::string carrier = dir.file("c.wav");
    const std::string modulator = dir.file("m.wav");
    const std::string scratch = dir.file("tmp");
    const std::string folder = dir.file("shared");
    std::vector<uint8_t> expected;
};

// A folder that refuses new files to the user of the run, around an
// existing target that this user may write (the case of a shared folder
// with one's own file in it): the run vocodes with its scratch files in
// $TMPDIR, then replaces the target in place, as a plain fopen(path, "wb")
// writer would, and says so on a terminal.  Where the target may not be
// written or does not exist yet, nothing changes.
class FolderThatRefusesNewFiles : public RunAsAnotherUser {
protected:
    // Puts `name` in the folder with `mode`, owned by the user of the run,
    // and closes the folder to new files.
    void add_target(const std::string &name, mode_t mode)
    {
        const std::string path = folder + "/" + name;
        ASSERT_TRUE(test_support::write_file_bytes(path, kOriginal));
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        if (geteuid() == 0) {
            ASSERT_EQ(chown(path.c_str(), kUnprivileged, kUnprivileged), 0);
        }
    }
    // Closes the folder; a user whom that does not stop skips the test.
    bool close_folder()
    {
        if (chmod(folder.c_str(), 0555) != 0)
            return false;
        if (geteuid() == 0)
            return true;
        const std::string probe = folder + "/probe";
        const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0)
            return true;
        close(fd);
        unlink(probe.c_str());
        return false;
    }
    static std::string in_place_note(const std::string &path)
    {
        return "note: the folder of \"" + path +
               "\" is not writable; the file was replaced in place, not atomically\n";
    }
};

TEST_F(FolderThatRefusesNewFiles, WritableTargetIsReplacedInPlace)
{
    add_target("out.wav", 0644);
    if (!close_folder())
        GTEST_SKIP() << "this user may create files in a folder without write permission";
    struct stat before;
    ASSERT_EQ(stat((folder + "/out.wav").c_str(), &before), 0);

    const UnprivilegedRun run = run_unprivileged(program, words("out.wav"), scratch);
    if (!run.skipReason.empty())
        GTEST_SKIP() << run.skipReason;
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out, "Success.\n");
    EXPECT_EQ(run.result.err, in_place_note(folder + "/out.wav"));
    EXPECT_EQ(test_support::read_file_bytes(folder + "/out.wav"), expected);
    // The same file, written through: its inode, owner and permission bits.
    struct stat after;
    ASSERT_EQ(stat((folder + "/out.wav").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode & 07777, 0644u);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"out.wav"});
    EXPECT_TRUE(names_in(scratch).empty());
}

// The final flush meets a file-size limit (40 bytes of scratch fit in
// 50, the 64-byte output does not): the target, opened in place, is left
// as far as the write got, which a terminal is told.
TEST_F(FolderThatRefusesNewFiles, FailedCopyInPlaceIsReported)
{
    add_target("out.wav", 0644);
    if (!close_folder())
        GTEST_SKIP() << "this user may create files in a folder without write permission";
    const std::string target = folder + "/out.wav";

    const UnprivilegedRun run = run_unprivileged(program, words("out.wav"), scratch, 50);
    if (!run.skipReason.empty())
        GTEST_SKIP() << run.skipReason;
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.out, write_error(target));
    EXPECT_EQ(run.result.err, "note: \"" + target + "\": File too large\n" + in_place_note(target));
    EXPECT_EQ(test_support::read_file_bytes(target),
              std::vector<uint8_t>(expected.begin(), expected.begin() + 50));
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"out.wav"});
}

// No fallback where the plain writer would fail too: a new file, or a
// target the user may not write.  The run stops before it vocodes, and
// nothing changes.
TEST_F(FolderThatRefusesNewFiles, NewOrReadOnlyTargetFailsAndChangesNothing)
{
    add_target("read-only.wav", 0444);
    if (!close_folder())
        GTEST_SKIP() << "this user may create files in a folder without write permission";
    for (const char *name : {"new.wav", "read-only.wav"}) {
        SCOPED_TRACE(name);
        const std::string target = folder + "/" + name;
        const UnprivilegedRun run = run_unprivileged(program, words(name), scratch);
        if (!run.skipReason.empty())
            GTEST_SKIP() << run.skipReason;
        EXPECT_EQ(run.result.status, 1);
        EXPECT_EQ(run.result.out, write_error(target));
        EXPECT_EQ(run.result.err, "note: \"" + target + "\": Permission denied\n");
    }
    EXPECT_EQ(test_support::read_file_bytes(folder + "/read-only.wav"), kOriginal);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"read-only.wav"});
}

// A sticky folder open to every user (a shared /tmp) that holds a file of
// root's: the user of the run may create the temporary file there, but not
// rename it over a file that is not theirs.  The failed rename is a failed
// write: the message, status 1, the target as it was and no temporary file,
// whether or not the target's own bits would let the user write it.
class StickySharedFolder : public RunAsAnotherUser {};

TEST_F(StickySharedFolder, FailedRenameOverAnotherUsersFileIsAFailedWrite)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can leave a file of another user for the run to replace";
    ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
    const std::string target = folder + "/out.wav";
    for (const mode_t mode : {mode_t(0644), mode_t(0666)}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(test_support::write_file_bytes(target, kOriginal));
        ASSERT_EQ(chmod(target.c_str(), mode), 0);

        const UnprivilegedRun run = run_unprivileged(program, words("out.wav"), scratch);
        if (!run.skipReason.empty())
            GTEST_SKIP() << run.skipReason;
        EXPECT_EQ(run.result.status, 1);
        EXPECT_EQ(run.result.out, write_error(target));
        EXPECT_EQ(run.result.err, "note: \"" + target + "\": Operation not permitted\n");
        EXPECT_EQ(test_support::read_file_bytes(target), kOriginal);
        struct stat after;
        ASSERT_EQ(stat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, 0u);
        EXPECT_EQ(after.st_mode & 07777, mode);
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"out.wav"});
        EXPECT_TRUE(names_in(scratch).empty());
    }
}

// $TMPDIR set but empty: the scratch files that a run keeps outside the
// target's folder (the copy of a modulator read from standard input, the
// vocoded samples in front of standard output) go to /tmp, as with $TMPDIR
// unset, and not to the root folder, which the user of the run cannot
// write.
TEST_F(RunAsAnotherUser, EmptyTmpdirLeavesTheScratchFilesToTmp)
{
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    struct Case {
        const char *name;
        std::vector<std::string> words;
        std::string stdinPath;
        std::string out;  // the WAVE file itself when written to standard output
        std::string err;
    };
    const std::string target = folder + "/out.wav";
    const std::string wave(expected.begin(), expected.end());
    const Case cases[] = {
        {"modulator_on_standard_input",
         {"-c", carrier, "-m", "-", "-o", target},
         modulator,
         "Success.\n",
         ""},
        {"output_on_standard_output",
         {"-c", carrier, "-m", modulator, "-o", "-"},
         "",
         wave,
         "Success.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const UnprivilegedRun run = run_unprivileged(program, c.words, "", 0, c.stdinPath);
        if (!run.skipReason.empty())
            GTEST_SKIP() << run.skipReason;
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.out, c.out);
        EXPECT_EQ(run.result.err, c.err);
        if (c.out != wave) {
            EXPECT_EQ(test_support::read_file_bytes(target), expected);
            unlink(target.c_str());
        }
        EXPECT_TRUE(names_in(folder).empty());
    }
}

// The program with io_trace_shim preloaded: the fsync and rename calls it
// made, in order, one "fsync NAME" or "rename FROM TO" a line; every fsync
// fails with `fsyncErrno` when it is not 0.
struct TracedRun {
    test_support::ProcessResult result;
    std::vector<std::string> calls;
};

TracedRun run_traced(const std::vector<std::string> &args, int fsyncErrno)
{
    TempDir logDir;
    const std::string log = logDir.file("calls");
    const char *sanitizer = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> words = {
        std::string("LD_PRELOAD=") + IO_TRACE_SHIM, "IO_TRACE_LOG=" + log,
        "IO_TRACE_FSYNC_ERRNO=" + (fsyncErrno != 0 ? std::to_string(fsyncErrno) : std::string()),
        // The shim is loaded ahead of a sanitizer's runtime, which would
        // otherwise refuse to start.
        "ASAN_OPTIONS=" + (sanitizer != nullptr ? std::string(sanitizer) + ":" : std::string()) +
            "verify_asan_link_order=0",
        VOCODER_EXECUTABLE};
    words.insert(words.end(), args.begin(), args.end());
    TracedRun run;
    run.result = test_support::run_program("/usr/bin/env", words);
    const std::vector<uint8_t> bytes = test_support::read_file_bytes(log);
    std::string line;
    for (const uint8_t b : bytes) {
        if (b != '\n') {
            line.push_back(char(b));
            continue;
        }
        run.calls.push_back(line);
        line.clear();
    }
    return run;
}

std::string base_name(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

// The temporary file is put on the disk (fsync) before it is renamed over
// the target, for every encoder; a failing fsync is a failed write: the
// message, status 1, no rename, the target as it was and no temporary file.
TEST(OutputSafety, OutputReachesTheDiskBeforeItsRenameAndAFailedFsyncIsAFailedWrite)
{
    if (!test_support::file_exists("/usr/bin/env"))
        GTEST_SKIP() << "/usr/bin/env is not installed";
    TempDir dir;
    const std::string carrier = dir.file("c.wav");
    const std::string modulator = dir.file("m.wav");
    ASSERT_TRUE(test_support::write_sound_file(carrier, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1,
                                               int(kRate), signal_of(10)));
    ASSERT_TRUE(test_support::write_sound_file(modulator, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1,
                                               int(kRate), signal_of(10)));
    struct Case {
        const char *name;
        const char *file;
        int fsyncErrno;
    };
    for (const Case &c :
         {Case{"wave", "out.wav", 0}, Case{"flac", "out.flac", 0},
          Case{"wave_fsync_fails", "out.wav", EIO}, Case{"flac_fsync_fails", "out.flac", ENOSPC}}) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.file(c.name);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        const std::string target = folder + "/" + c.file;
        ASSERT_TRUE(test_support::write_file_bytes(target, kOriginal));

        const TracedRun run =
            run_traced({"-c", carrier, "-m", modulator, "-o", target}, c.fsyncErrno);
        ASSERT_TRUE(run.result.exited);
        EXPECT_EQ(run.result.err, "");
        std::vector<std::string> renames;
        for (const std::string &call : run.calls) {
            if (call.rfind("rename ", 0) == 0)
                renames.push_back(call);
        }
        if (c.fsyncErrno == 0) {
            EXPECT_EQ(run.result.status, 0);
            EXPECT_EQ(run.result.out, "Success.\n");
            ASSERT_EQ(renames.size(), 1u) << testing::PrintToString(run.calls);
            // "rename FROM TO", FROM the temporary file beside the target.
            const std::string rename = renames[0];
            const size_t space = rename.find(' ', 7);
            ASSERT_NE(space, std::string::npos);
            const std::string from = rename.substr(7, space - 7);
            EXPECT_EQ(rename.substr(space + 1), target);
            EXPECT_EQ(base_name(from).rfind(std::string(".") + c.file + ".", 0), 0u) << from;
            bool synced = false;
            for (const std::string &call : run.calls) {
                if (call == rename)
                    break;
                synced = synced || (call.rfind("fsync ", 0) == 0 &&
                                    base_name(call.substr(6)) == base_name(from));
            }
            EXPECT_TRUE(synced) << testing::PrintToString(run.calls);
            const test_support::DecodedSound written = test_support::read_sound_file(target);
            EXPECT_TRUE(written.ok);
            EXPECT_EQ(written.frames, 10u);
        } else {
            EXPECT_EQ(run.result.status, 1);
            EXPECT_EQ(run.result.out, "Error: Could not write output file \"" + target + "\".\n");
            EXPECT_FALSE(run.calls.empty()) << "the shim was not loaded";
            EXPECT_TRUE(renames.empty()) << testing::PrintToString(run.calls);
            EXPECT_EQ(test_support::read_file_bytes(target), kOriginal);
        }
        EXPECT_EQ(names_in(folder), std::vector<std::string>{c.file});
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
