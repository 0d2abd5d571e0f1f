// Helpers shared by the test programs: running an executable, temporary
// directories, sound-file fixtures written and read with libsndfile, raw file
// bytes, and decoding of the 16-bit PCM WAVE files the program writes.
#ifndef TESTS_TEST_SUPPORT_H
#define TESTS_TEST_SUPPORT_H

#include <complex>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

// What a finished child process left behind.  `exited` is false when it was
// ended by a signal (then `signal` names it and `status` is -1).
struct ProcessResult {
    std::string out;    // everything written to standard output
    std::string err;    // everything written to standard error
    std::string extra;  // everything written to RunOptions::extraPipeFd
    int status = -1;    // exit status when `exited`
    bool exited = false;
    int signal = 0;
};

// Runs `executable` with argv = {executable, args...} through fork/execve,
// with standard input from /dev/null and this process's environment (but
// RunOptions::progressAfterSeconds), and collects its two output streams
// separately until it ends.  The arguments are passed verbatim (empty words
// included); there is no shell.
ProcessResult run_program(const std::string &executable, const std::vector<std::string> &args);

// Where the child's streams go, when not to the pipes of run_program.
struct RunOptions {
    std::string stdinPath;        // non-empty: standard input reads this file
    std::string stdoutPath;       // non-empty: standard output is this file, created or
                                  // truncated (ProcessResult::out stays empty)
    int extraPipeFd = -1;         // 3 or more: one more pipe at this descriptor
    bool stderrTerminal = false;  // standard error is a pseudo-terminal in raw mode
    // Non-empty: VOCODER_PROGRESS_AFTER_SECONDS in the child's environment,
    // the seconds after which its progress line may appear ("0": at the
    // first update), so that a test of the line does not depend on the
    // machine's speed; empty: the variable as this process has it, but with
    // stderrTerminal a threshold no run reaches.
    std::string progressAfterSeconds;
};
ProcessResult run_program(const std::string &executable, const std::vector<std::string> &args,
                          const RunOptions &options);

#ifdef VOCODER_EXECUTABLE
// run_program on the built vocoder.
inline ProcessResult run_vocoder(const std::vector<std::string> &args)
{
    return run_program(VOCODER_EXECUTABLE, args);
}
inline ProcessResult run_vocoder(const std::vector<std::string> &args, const RunOptions &options)
{
    return run_program(VOCODER_EXECUTABLE, args, options);
}
#endif

// Calls `body` in this process with file descriptor 1 redirected to a
// temporary file and returns what it printed there (C stdio and std::cout
// are flushed on both sides of the call).
std::string capture_stdout(const std::function<void()> &body);

// A fresh directory under $TMPDIR (or /tmp), removed with its contents when
// the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string &name) const;

private:
    std::string path_;
};

// The names of the entries of `folder` (without "." and ".."), sorted;
// empty when it cannot be opened.
std::vector<std::string> names_in(const std::string &folder);

// Writes `frames` frames of interleaved float samples (samples.size() /
// channels frames) with sf_open(SFM_WRITE) and sf_writef_float.  `format` is
// a libsndfile major|minor format such as SF_FORMAT_WAV | SF_FORMAT_PCM_16.
// libsndfile scales floats by 32767 for 16-bit output and so on; use
// write_sound_file_int where exact integer codes matter.  Fails the calling
// test (ADD_FAILURE) and returns false when libsndfile refuses.
bool write_sound_file(const std::string &path, int format, int channels, int sampleRate,
                      const std::vector<float> &samples);

// As write_sound_file, but hands libsndfile 32-bit integer samples
// (sf_writef_int): a 16-bit file stores code >> 16, a 24-bit file code >> 8,
// a 32-bit file the code itself.  For exact PCM fixtures.
bool write_sound_file_int(const std::string &path, int format, int channels, int sampleRate,
                          const std::vector<int32_t> &samples);

// A sound file decoded by libsndfile to floats with its default
// normalisation (the way the program's reader decodes), to its end (a
// stream without a length, such as FLAC from a pipe, says none): 16-bit
// codes / 32768, 24-bit codes / 8388608, floats unchanged, the same for
// every container, so equal floats are equal codes.
struct DecodedSound {
    bool ok = false;
    int format = 0;  // libsndfile's SF_FORMAT_* of the file
    int channels = 0;
    int sampleRate = 0;
    uint64_t frames = 0;
    std::vector<float> samples;  // interleaved, channels * frames
};
DecodedSound read_sound_file(const std::string &path);

// Whole file contents; empty when the file cannot be opened (see file_exists).
std::vector<uint8_t> read_file_bytes(const std::string &path);
// Creates or replaces `path` with exactly `bytes`.
bool write_file_bytes(const std::string &path, const std::vector<uint8_t> &bytes);
bool file_exists(const std::string &path);

// Little-endian field readers over a byte vector (no bounds check beyond
// the vector's own).
uint16_t le16(const std::vector<uint8_t> &bytes, size_t offset);
uint32_t le32(const std::vector<uint8_t> &bytes, size_t offset);

// The fields of a 44-byte canonical 16-bit PCM WAVE header and the samples
// after it.  `ok` is set when the file is at least 44 bytes and carries the
// RIFF/WAVE/fmt /data tags at their fixed offsets; the numeric fields are
// then reported as stored, not checked.
struct Pcm16Wave {
    bool ok = false;
    uint32_t riffSize = 0;
    uint32_t fmtSize = 0;
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint32_t dataSize = 0;
    size_t fileSize = 0;
    std::vector<int16_t> samples;  // every complete 16-bit value after byte 44
};
Pcm16Wave decode_pcm16_wave(const std::vector<uint8_t> &bytes);
inline Pcm16Wave read_pcm16_wave(const std::string &path)
{
    return decode_pcm16_wave(read_file_bytes(path));
}

// In-place radix-2 FFT (forward, no scaling); data.size() is a power of two.
void fft(std::vector<std::complex<double>> &data);

// The frequency (Hz) of the sinusoid that best fits `samples` at
// `sampleRate` under a Hann window: the largest windowed projection found
// by a scan over guess +-50 cents in steps of a tenth of the window's bin,
// then a golden-section search within the best step.  A window of T seconds
// places a steady tone's frequency far inside 1 cent once T is a second or
// more; the harmonics of a saw lie at least one fundamental away, where the
// Hann window's sidelobes are far below the main lobe.
double fitted_frequency(const std::vector<double> &samples, double sampleRate, double guess);

// What a terminal received, split at each carriage return: the progress
// lines, the blank that clears the last of them, and what follows it.
struct Redraws {
    std::vector<std::string> lines;
    std::string clearing;
    std::string after;
};
Redraws split_redraws(const std::string &err);

// The percentage of a progress line, "vocoding  42 %, 0:03 elapsed, about
// 0:04 left" (padded with spaces over a longer line before it); -1 for any
// other text.
int progress_percent(const std::string &line);

}  // namespace test_support

#endif
