/*
 * Starts child programs and collects what they print, writes and reads back sound fixtures through
 * libsndfile, and takes apart or measures the results for the tests to check. A run forks with a
 * pipe or a terminal for each captured stream, and the parent drains those streams to their end
 * before it waits for the child. The sound writers share one template that reports a failed
 * fixture as a test failure, while the readers signal trouble in what they return. The numeric
 * part finds the frequency of a tone and computes spectra; the last part splits and parses a
 * progress line redrawn with carriage returns.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace test_support {

namespace {

// Reads every stream until each reaches end of file (or, for a terminal's
// master side, reports EIO once the child has gone); poll keeps a child that
// fills one stream from blocking while another is drained.
void drain(std::vector<int> fds, std::vector<std::string *> sinks)
{
    // The two vectors run in parallel: what is read from fds[i] goes to sinks[i]. The descriptors
    // are closed here as each stream ends, so the caller must not close them again.
    std::vector<pollfd> polled;
    for (int fd : fds)
        polled.push_back({fd, POLLIN, 0});
    size_t open = polled.size();
    char chunk[4096];
    while (open > 0) {
        if (poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (size_t i = 0; i < polled.size(); ++i) {
            // A finished stream keeps its slot with fd -1, which poll ignores, so the indexes into
            // sinks stay right.
            if (polled[i].fd < 0 || polled[i].revents == 0)
                continue;
            // One read per wake-up, so no stream is favoured; bytes beyond 4096 stay pending and
            // the next poll reports them at once.
            const ssize_t n = read(polled[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(polled[i].fd);
                polled[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

ProcessResult run_program(const std::string &executable, const std::vector<std::string> &args)
{
    return run_program(executable, args, RunOptions{});
}

// Status 126 means that the child could not open the file for its standard output, and 127 that
// execve failed; a program may also return these numbers itself.
ProcessResult run_program(const std::string &executable, const std::vector<std::string> &args,
                          const RunOptions &options)
{
    ProcessResult result;
    std::vector<std::string> words;
    words.push_back(executable);
    words.insert(words.end(), args.begin(), args.end());
    // argv points into the strings of `words`, so all of them must be in place first: a later
    // push_back could move them and leave dangling pointers.
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // The environment, made before the fork: the child only calls execve.
    // On a terminal the progress line appears only where the test asks for
    // it: otherwise a run that a slow or busy machine makes last a second
    // would draw one among the lines the test compares.
    std::string progress = options.progressAfterSeconds;
    if (progress.empty() && options.stderrTerminal)
        progress = "1000000";
    const std::string progressName = "VOCODER_PROGRESS_AFTER_SECONDS";
    const std::string progressSetting = progressName + "=" + progress;
    std::vector<char *> envp;
    // The comparison takes in the "=", so a variable whose longer name merely begins the same way
    // is kept. An inherited setting is dropped when a new one is given, since the child would
    // otherwise find the name twice; with no new one it passes through.
    for (char **e = environ; *e != nullptr; ++e) {
        if (progress.empty() ||
            std::strncmp(*e, progressSetting.c_str(), progressName.size() + 1) != 0)
            envp.push_back(*e);
    }
    if (!progress.empty())
        envp.push_back(const_cast<char *>(progressSetting.c_str()));
    envp.push_back(nullptr);

    // The value -1 marks a pipe that was not made; both the child and the parent test for it
    // below.
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    int extraPipe[2] = {-1, -1};
    if ((options.stdoutPath.empty() && pipe(outPipe) != 0) ||
        (options.extraPipeFd >= 3 && pipe(extraPipe) != 0)) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    if (options.stderrTerminal) {
        // Raw mode, so that the terminal passes every byte as written.
        termios raw{};
        cfmakeraw(&raw);
        // The master side lands in errPipe[0] and the terminal side in errPipe[1], the same
        // reading and writing ends as a pipe, so the code below treats both alike.
        if (openpty(&errPipe[0], &errPipe[1], nullptr, &raw, nullptr) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return result;
        }
    } else if (pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    // Pending stdio text is written out before the process is duplicated, so the child holds no
    // second copy of it.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        // Without a given input the child reads end of file at once instead of sharing the test
        // runner's input.
        const int in =
            open(options.stdinPath.empty() ? "/dev/null" : options.stdinPath.c_str(), O_RDONLY);
        if (in >= 0)
            dup2(in, 0);
        if (options.stdoutPath.empty()) {
            dup2(outPipe[1], 1);
        } else {
            const int out = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (out < 0)
                _exit(126);
            dup2(out, 1);
        }
        dup2(errPipe[1], 2);
        // This comes after descriptors 1 and 2 are set, because the chosen number may be that of
        // one of the pipe ends already copied, which dup2 then replaces.
        if (extraPipe[1] >= 0)
            dup2(extraPipe[1], options.extraPipeFd);
        // The test above 2 skips both the standard streams and the -1 of pipes not made. A writing
        // end left open here would hold back end of file when the program closes its own stream
        // early.
        for (int fd :
             {outPipe[0], outPipe[1], errPipe[0], errPipe[1], extraPipe[0], extraPipe[1]}) {
            if (fd > 2 && fd != options.extraPipeFd)
                close(fd);
        }
        execve(executable.c_str(), argv.data(), envp.data());
        // _exit skips the exit handlers and stdio flushing that the child inherited from the test
        // process.
        _exit(127);
    }
    std::vector<int> fds;
    std::vector<std::string *> sinks;
    if (outPipe[0] >= 0) {
        // The parent must give up each writing end: while it held one, read would never report end
        // of file and drain would wait for ever.
        close(outPipe[1]);
        fds.push_back(outPipe[0]);
        sinks.push_back(&result.out);
    }
    close(errPipe[1]);
    fds.push_back(errPipe[0]);
    sinks.push_back(&result.err);
    if (extraPipe[0] >= 0) {
        close(extraPipe[1]);
        fds.push_back(extraPipe[0]);
        sinks.push_back(&result.extra);
    }
    // Draining comes before waitpid, since a child blocked on a full pipe would never exit.
    drain(fds, sinks);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // `status` is set for a normal exit and `signal` for a death by signal; `exited` tells the two
    // apart.
    if (WIFEXITED(status)) {
        result.exited = true;
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

// Redirects descriptor 1 itself, so text from printf, std::cout and direct writes is caught alike.
// A file takes any amount of text without a reader, where a pipe could fill and block the body. If
// no file can be made, the body still runs and the result is empty.
std::string capture_stdout(const std::function<void()> &body)
{
    // Text buffered before the call goes to the real output, not into the capture.
    std::fflush(stdout);
    std::cout.flush();
    const char *base = std::getenv("TMPDIR");
    std::string name =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vocoder-stdout-XXXXXX";
    const int tmp = mkstemp(name.data());
    if (tmp < 0) {
        ADD_FAILURE() << "mkstemp: " << std::strerror(errno);
        body();
        return {};
    }
    const int saved = dup(1);
    dup2(tmp, 1);
    body();
    // Both buffers must be emptied while descriptor 1 still leads to the file; after the dup2
    // below their text would go to the real output.
    std::fflush(stdout);
    std::cout.flush();
    dup2(saved, 1);
    close(saved);
    close(tmp);
    std::string text;
    {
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
    std::error_code ignored;
    // Errors go to `ignored` rather than being thrown as a filesystem_error out of a destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string &name) const
{
    return path_ + "/" + name;
}

std::vector<std::string> names_in(const std::string &folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be opened yields no entries, and so an empty list.
    for (const auto &entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

template <typename Sample, typename WriteFrames>
bool write_with(const std::string &path, int format, int channels, int sampleRate,
                const std::vector<Sample> &samples, WriteFrames write_frames)
{
    // The channel count is tested first, so the remainder is never taken by zero. Seven samples
    // for two channels are refused, as they make three and a half frames.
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
    // An empty vector skips the write but still opens and closes the file, giving a sound file
    // with no frames.
    const sf_count_t written = frames > 0 ? write_frames(file, samples.data(), frames) : 0;
    // Closing can still write data and fail, so its result counts as much as the number of frames
    // written.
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

// libsndfile takes integers at full 32-bit scale: for a 16-bit format a sample belongs in the
// upper 16 bits, so code 1 is passed as 65536.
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
    sound.format = info.format;
    sound.channels = info.channels;
    sound.sampleRate = info.samplerate;
    constexpr sf_count_t kBlock = 4096;
    std::vector<float> block(static_cast<size_t>(kBlock) * static_cast<size_t>(info.channels));
    sf_count_t n = 0;
    while ((n = sf_readf_float(file, block.data(), kBlock)) > 0) {
        sound.samples.insert(sound.samples.end(), block.begin(),
                             block.begin() + static_cast<std::ptrdiff_t>(n * info.channels));
        sound.frames += static_cast<uint64_t>(n);
    }
    sf_close(file);
    // Reading stops at any count not above zero; only exactly 0, the end of the file, counts as
    // success. A file that does not open leaves `ok` as it was constructed.
    sound.ok = n == 0;
    return sound;
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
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

// Low byte first: 0x44, 0xAC gives 0xAC44, which is 44100. at() throws std::out_of_range past the
// end of the bytes.
uint16_t le16(const std::vector<uint8_t> &bytes, size_t offset)
{
    return static_cast<uint16_t>(bytes.at(offset) | bytes.at(offset + 1) << 8);
}

uint32_t le32(const std::vector<uint8_t> &bytes, size_t offset)
{
    // The upper half is widened before the shift, so a value with its top bit set does not
    // overflow a signed int.
    return static_cast<uint32_t>(le16(bytes, offset)) |
           static_cast<uint32_t>(le16(bytes, offset + 2)) << 16;
}

// Accepts just the plain 44-byte header, with "fmt " at 12 and "data" at 36; with anything else
// between them it returns early with only the file size filled in.
Pcm16Wave decode_pcm16_wave(const std::vector<uint8_t> &bytes)
{
    Pcm16Wave wave;
    wave.fileSize = bytes.size();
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
    // Samples are taken to the end of the bytes, not to dataSize, so a test can compare the
    // header's claim with what is there. An odd last byte is left out: 49 bytes give two samples.
    for (size_t at = 44; at + 1 < bytes.size(); at += 2)
        wave.samples.push_back(static_cast<int16_t>(le16(bytes, at)));
    wave.ok = true;
    return wave;
}

namespace {

// The squared size of one Fourier term under a Hann window, at any frequency and not just at whole
// bins. It is not scaled by the length, so values compare only over the same samples.
double windowed_power(const std::vector<double> &samples, double sampleRate, double frequency)
{
    const double pi = 3.14159265358979323846;
    const size_t n = samples.size();
    double re = 0.0;
    double im = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * double(i) / double(n));
        const double phase = 2.0 * pi * frequency * double(i) / sampleRate;
        re += w * samples[i] * std::cos(phase);
        im -= w * samples[i] * std::sin(phase);
    }
    return re * re + im * im;
}

}  // namespace

// Scans 50 cents either side of the guess, then narrows in on the strongest point. For a guess of
// 440 Hz the scan runs from about 427.5 to 452.9 Hz; with 48000 samples at 48000 Hz a bin is 1 Hz
// and a step 0.1 Hz. `samples` must not be empty.
double fitted_frequency(const std::vector<double> &samples, double sampleRate, double guess)
{
    const double bin = sampleRate / double(samples.size());
    const double step = bin / 10.0;
    const double low = guess * std::pow(2.0, -50.0 / 1200.0);
    const double high = guess * std::pow(2.0, 50.0 / 1200.0);
    double best = low;
    // Lies below any power, so the first frequency is taken even when its power is zero.
    double bestPower = -1.0;
    for (double f = low; f <= high; f += step) {
        const double power = windowed_power(samples, sampleRate, f);
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    const double golden = (std::sqrt(5.0) - 1.0) / 2.0;
    // The peak is sought within one scan step of the best point. Each of the 40 rounds keeps about
    // 0.618 of the bracket, so one 0.2 Hz wide ends below a billionth of a hertz.
    double a = best - step;
    double b = best + step;
    for (int i = 0; i < 40; ++i) {
        const double c = b - golden * (b - a);
        const double d = a + golden * (b - a);
        // With a single peak in the bracket, more power at c means that the peak lies before d, so
        // the part beyond d can go.
        if (windowed_power(samples, sampleRate, c) > windowed_power(samples, sampleRate, d))
            b = d;
        else
            a = c;
    }
    return (a + b) / 2.0;
}

// An in-place forward transform without scaling. The length must be a power of two, since both the
// reordering and the doubling passes rely on halving it evenly.
void fft(std::vector<std::complex<double>> &data)
{
    const size_t n = data.size();
    // Puts the data in bit-reversed order. j counts in step with i but carries from the top bit
    // down: for n = 8 it runs 4, 2, 6, 1, 5, 3, 7.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Each pair is swapped once, at its smaller index; without the test the second visit would
        // undo the swap.
        if (i < j)
            std::swap(data[i], data[j]);
    }
    // Each pass joins neighbouring transforms of half the length into one, with w turning by one
    // step per output.
    for (size_t length = 2; length <= n; length <<= 1) {
        const std::complex<double> step =
            std::polar(1.0, -2.0 * 3.14159265358979323846 / double(length));
        for (size_t start = 0; start < n; start += length) {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < length / 2; ++k, w *= step) {
                const std::complex<double> a = data[start + k];
                const std::complex<double> b = data[start + k + length / 2] * w;
                data[start + k] = a + b;
                data[start + k + length / 2] = a - b;
            }
        }
    }
}

// Text "\rA\rB\r  \rdone" gives the lines A and B, two spaces as `clearing` and "done" as `after`.
// Text that does not begin with a carriage return gives nothing.
Redraws split_redraws(const std::string &err)
{
    Redraws r;
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < err.size() && err[at] == '\r') {
        const size_t next = err.find('\r', at + 1);
        parts.push_back(err.substr(at + 1, next == std::string::npos ? next : next - at - 1));
        at = next == std::string::npos ? err.size() : next;
    }
    // The last two parts are the blanking and what follows it; a lone part stays among the lines.
    if (parts.size() >= 2) {
        r.after = parts.back();
        parts.pop_back();
        r.clearing = parts.back();
        parts.pop_back();
    }
    r.lines = parts;
    return r;
}

// The percentage of "vocoding  42 %, 0:03 elapsed, about 0:04 left" (padded
// with spaces over a longer line before it); -1 for any other text.
int progress_percent(const std::string &line)
{
    int percent = -1;
    int minutes[2] = {-1, -1};
    // Two digits and the terminating zero for each time.
    char seconds[2][3] = {};
    int end = 0;
    // sscanf does not count %n, so five is the full number of fields, and `end` stays 0 if "left"
    // is absent. The size checks are needed because %2[0-9] also accepts one digit: "0:3" is
    // refused, "0:03" passes.
    if (std::sscanf(line.c_str(), "vocoding %d %%, %d:%2[0-9] elapsed, about %d:%2[0-9] left%n",
                    &percent, &minutes[0], seconds[0], &minutes[1], seconds[1], &end) != 5 ||
        end == 0 || std::string(seconds[0]).size() != 2 || std::string(seconds[1]).size() != 2 ||
        line.find_first_not_of(' ', static_cast<size_t>(end)) != std::string::npos)
        return -1;
    return percent >= 0 && percent <= 100 ? percent : -1;
}

}  // namespace test_support
