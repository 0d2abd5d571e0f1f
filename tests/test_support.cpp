/*
 * Runs child programs and captures their output, and writes, reads and decodes the sound files
 * that tests use. run_program forks, drains both pipes to end of file and then collects the exit
 * status, in that order. Both fixture writers go through write_with, which checks the frame count
 * and reports trouble with ADD_FAILURE; the readers report none and return an empty or not-ok
 * result instead. decode_pcm16_wave works on bytes already in memory and takes its fields through
 * le16 and le32.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace test_support {

namespace {

// Reads both pipes until both reach end of file; poll keeps a child that
// fills one pipe from blocking while the other is drained.
void drain_pipes(int outFd, int errFd, std::string &out, std::string &err)
{
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string *sinks[2] = {&out, &err};
    int open = 2;
    char chunk[4096];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not just POLLIN: a hang-up also needs a read, which returns what
            // is left and then 0.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the other stream keeps its index and its
                // sink.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

ProcessResult run_program(const std::string &executable, const std::vector<std::string> &args)
{
    ProcessResult result;
    std::vector<std::string> words;
    words.push_back(executable);
    words.insert(words.end(), args.begin(), args.end());
    // execv wants writable char pointers. They point into words, which must not change or go away
    // from here on.
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    // fork copies unwritten stdio buffers, so they are emptied first.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        if (in >= 0)
            dup2(in, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        execv(executable.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffers copied from the
        // test process; the caller sees a normal exit with status 127.
        _exit(127);
    }
    // While the parent held the write ends, the pipes would never reach end of file and
    // drain_pipes would not return.
    close(outPipe[1]);
    close(errPipe[1]);
    // Must come before waitpid: a child with more output than a pipe holds would block in write
    // and never end.
    drain_pipes(outPipe[0], errPipe[0], result.out, result.err);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

std::string capture_stdout(const std::function<void()> &body)
{
    std::fflush(stdout);
    std::cout.flush();
    const char *base = std::getenv("TMPDIR");
    // mkstemp replaces the X's in place, so name afterwards holds the real path, needed for
    // reading and unlinking.
    std::string name =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vocoder-stdout-XXXXXX";
    const int tmp = mkstemp(name.data());
    if (tmp < 0) {
        ADD_FAILURE() << "mkstemp: " << std::strerror(errno);
        body();
        return {};
    }
    // Keeps the original standard output reachable, so that it can be put back after the call.
    const int saved = dup(1);
    dup2(tmp, 1);
    body();
    // Text still in the buffers must go out while descriptor 1 is the temporary file; after the
    // dup2 below it would land on the real standard output.
    std::fflush(stdout);
    std::cout.flush();
    dup2(saved, 1);
    close(saved);
    close(tmp);
    std::string text;
    {
        // Opening by name gives a new file position at 0, while that of tmp stands behind the
        // written text.
        std::ifstream in(name, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    unlink(name.c_str());
    return text;
}

TempDir::TempDir()
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vocoder-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path_ = pattern;
}

TempDir::~TempDir()
{
    // The overload with an error code does not throw on a file system error, which would end the
    // process if it left a destructor. A failed removal is ignored.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string &name) const
{
    return path_ + "/" + name;
}

namespace {

// Common body of both writers; write_frames is the libsndfile call that fits Sample and returns
// the frames written.
template <typename Sample, typename WriteFrames>
bool write_with(const std::string &path, int format, int channels, int sampleRate,
                const std::vector<Sample> &samples, WriteFrames write_frames)
{
    // The channel test comes first, so the remainder never divides by zero. Five samples for two
    // channels are refused, as they leave half a frame.
    if (channels <= 0 || samples.size() % static_cast<size_t>(channels) != 0) {
        ADD_FAILURE() << "fixture " << path << ": " << samples.size()
                      << " samples do not make whole frames of " << channels;
        return false;
    }
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sampleRate;
    info.format = format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        ADD_FAILURE() << "fixture " << path << ": " << sf_strerror(nullptr);
        return false;
    }
    const auto frames = static_cast<sf_count_t>(samples.size() / static_cast<size_t>(channels));
    // Without frames the write is skipped, since data() of an empty vector may be null.
    const sf_count_t written = frames > 0 ? write_frames(file, samples.data(), frames) : 0;
    // Closing can fail too, so its result counts as much as the number of frames.
    const int closed = sf_close(file);
    if (written != frames || closed != 0) {
        ADD_FAILURE() << "fixture " << path << ": wrote " << written << " of " << frames
                      << " frames";
        return false;
    }
    return true;
}

}  // namespace

bool write_sound_file(const std::string &path, int format, int channels, int sampleRate,
                      const std::vector<float> &samples)
{
    return write_with(
        path, format, channels, sampleRate, samples,
        [](SNDFILE *f, const float *s, sf_count_t n) { return sf_writef_float(f, s, n); });
}

bool write_sound_file_int(const std::string &path, int format, int channels, int sampleRate,
                          const std::vector<int32_t> &samples)
{
    return write_with(
        path, format, channels, sampleRate, samples,
        [](SNDFILE *f, const int32_t *s, sf_count_t n) { return sf_writef_int(f, s, n); });
}

DecodedSound read_sound_file(const std::string &path)
{
    DecodedSound sound;
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return sound;
    sound.channels = info.channels;
    sound.sampleRate = info.samplerate;
    sound.samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t read =
        info.frames > 0 ? sf_readf_float(file, sound.samples.data(), info.frames) : 0;
    sf_close(file);
    if (read < 0)
        return sound;
    sound.frames = static_cast<uint64_t>(read);
    // Drops the tail that was not filled when fewer frames came than the header announced, so
    // samples.size() stays channels * frames.
    sound.samples.resize(static_cast<size_t>(read) * static_cast<size_t>(info.channels));
    sound.ok = true;
    return sound;
}

std::vector<uint8_t> read_file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

bool write_file_bytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

uint16_t le16(const std::vector<uint8_t> &bytes, size_t offset)
{
    // The shift binds tighter than the or: bytes 34 12 (hex) give 0x1234. at() throws
    // std::out_of_range past the end.
    return static_cast<uint16_t>(bytes.at(offset) | bytes.at(offset + 1) << 8);
}

uint32_t le32(const std::vector<uint8_t> &bytes, size_t offset)
{
    // The cast comes before the shift, because a uint16_t would be promoted to signed int and a
    // high half of 0x8000 or more would reach the sign bit.
    return static_cast<uint32_t>(le16(bytes, offset)) |
           static_cast<uint32_t>(le16(bytes, offset + 2)) << 16;
}

Pcm16Wave decode_pcm16_wave(const std::vector<uint8_t> &bytes)
{
    Pcm16Wave wave;
    wave.fileSize = bytes.size();
    // Guards the fixed-offset reads below. A shorter file reports its fileSize and nothing else.
    if (bytes.size() < 44)
        return wave;
    auto tag_at = [&](size_t offset, const char *tag) {
        return std::memcmp(bytes.data() + offset, tag, 4) == 0;
    };
    if (!tag_at(0, "RIFF") || !tag_at(8, "WAVE") || !tag_at(12, "fmt ") || !tag_at(36, "data"))
        return wave;
    wave.riffSize = le32(bytes, 4);
    wave.fmtSize = le32(bytes, 16);
    wave.formatTag = le16(bytes, 20);
    wave.channels = le16(bytes, 22);
    wave.sampleRate = le32(bytes, 24);
    wave.byteRate = le32(bytes, 28);
    wave.blockAlign = le16(bytes, 32);
    wave.bitsPerSample = le16(bytes, 34);
    wave.dataSize = le32(bytes, 40);
    // Runs to the end of the file whatever dataSize says, so a test can compare the two. An odd
    // last byte is dropped: 47 bytes give one sample.
    for (size_t at = 44; at + 1 < bytes.size(); at += 2)
        wave.samples.push_back(static_cast<int16_t>(le16(bytes, at)));
    wave.ok = true;
    return wave;
}

}  // namespace test_support
