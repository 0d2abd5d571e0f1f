// Inputs that are not regular files: standard input, named pipes,
// /dev/stdin, process substitutions, devices.  Each is opened once and
// decoded from a copy of its bytes, as a file: the same bytes give the same
// result however they arrive, an input that holds no audio ends the run at
// once (even one that never ends itself), and the writers that cannot seek
// back to their header (sox, espeak-ng, ffmpeg into a pipe) are read whole.
#include "test_support.h"
#include "wave_fixtures.h"

#include "audio_in/input_copy.h"
#include "audio_in/wave_reader.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using test_support::ProcessResult;
using test_support::run_vocoder;
using test_support::RunOptions;
using test_support::TempDir;
using wave_fixtures::Bytes;
using wave_fixtures::wave_bytes;
using wave_fixtures::WaveLayout;

constexpr int kRate = int(wave_fixtures::kFixtureRate);

// A named pipe at `path` that a child process fills with `bytes` (and then,
// when `endless`, with zero bytes until the reader goes) once a reader has
// opened it.  The child is reaped when the object goes, and killed first if
// it still waits for a reader or for room in the pipe.
class PipeWriter {
public:
    PipeWriter(const std::string &path, const Bytes &bytes, bool endless = false)
    {
        if (mkfifo(path.c_str(), 0600) != 0) {
            ADD_FAILURE() << "mkfifo " << path << ": " << std::strerror(errno);
            return;
        }
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ != 0)
            return;
        const int fd = open(path.c_str(), O_WRONLY);
        for (size_t done = 0; fd >= 0 && done < bytes.size();) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                _exit(1);
            done += size_t(n);
        }
        static const char kZeros[4096] = {};
        while (endless && fd >= 0 && write(fd, kZeros, sizeof kZeros) > 0) {
        }
        _exit(0);
    }
    ~PipeWriter()
    {
        if (pid_ <= 0)
            return;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    PipeWriter(const PipeWriter &) = delete;
    PipeWriter &operator=(const PipeWriter &) = delete;

private:
    pid_t pid_ = -1;
};

std::vector<float> ramp(size_t frames, int channels)
{
    std::vector<float> s;
    for (size_t i = 0; i < frames * size_t(channels); ++i)
        s.push_back(0.5f * std::sin(0.05f * float(i)) * std::sin(0.0031f * float(i)));
    return s;
}

// The bytes of `frames` frames that libsndfile writes in `format`; none when
// this libsndfile cannot write it.
std::optional<Bytes> libsndfile_bytes(int format, int channels = 1, size_t frames = 2000)
{
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = kRate;
    if (sf_format_check(&info) == 0)
        return std::nullopt;
    TempDir dir;
    const std::string path = dir.file("written");
    if (!test_support::write_sound_file(path, format, channels, kRate, ramp(frames, channels)))
        return std::nullopt;
    return test_support::read_file_bytes(path);
}

std::optional<Bytes> without_tail(std::optional<Bytes> bytes, size_t count)
{
    if (bytes && bytes->size() > count)
        bytes->resize(bytes->size() - count);
    return bytes;
}

Bytes with_data_size(uint32_t size)
{
    WaveLayout w;
    w.lieAboutData = true;
    w.dataSizeField = size;
    return wave_bytes(w);
}

// An ID3v2.3 tag of `size` zero bytes before a file (its size in four
// 7-bit groups): libsndfile skips the tag and reads the file after it.
Bytes after_id3_tag(const Bytes &file, uint32_t size)
{
    Bytes b = {'I', 'D', '3', 3, 0, 0};
    for (const int shift : {21, 14, 7, 0})
        b.push_back(uint8_t(size >> shift & 0x7F));
    b.insert(b.end(), size, 0);
    b.insert(b.end(), file.begin(), file.end());
    return b;
}

struct Fixture {
    std::string name;
    std::function<std::optional<Bytes>()> make;
};
void PrintTo(const Fixture &f, std::ostream *os)
{
    *os << f.name;
}

Fixture constant(const std::string &name, const Bytes &bytes)
{
    return {name, [bytes] { return std::optional<Bytes>(bytes); }};
}

// The reader's fixtures (the hostile files and the odd but true ones), the
// placeholder sizes, and libsndfile's own files in the formats that pipes
// used to be refused or misread in, whole and with their last 6 bytes cut.
std::vector<Fixture> fixtures()
{
    std::vector<Fixture> all;
    for (const wave_fixtures::HostileFile &f : wave_fixtures::hostile_files())
        all.push_back(constant(f.name, f.bytes));
    WaveLayout withList;
    withList.chunkBeforeData = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
    Bytes oddData = wave_bytes({});  // half a frame after the last whole one
    oddData[40] = uint8_t(wave_fixtures::kFixtureFrames * 2 + 1);
    oddData[41] = uint8_t((wave_fixtures::kFixtureFrames * 2 + 1) >> 8);
    oddData.push_back(0x11);
    all.push_back(constant("wave", wave_bytes({})));
    all.push_back(constant("list_chunk_before_data", wave_bytes(withList)));
    all.push_back(constant("odd_data_size", oddData));
    all.push_back(constant("data_size_7ffff000", with_data_size(0x7FFFF000u)));
    all.push_back(constant("data_size_ffffffff", with_data_size(0xFFFFFFFFu)));
    all.push_back(constant("data_size_0_before_samples", with_data_size(0)));
    all.push_back(constant("data_size_7ffff001", with_data_size(0x7FFFF001u)));
    all.push_back(constant("id3_tag_before_a_wave_file", after_id3_tag(wave_bytes({}), 20)));
    // Two heads that libsndfile judges by the file's length, longer than a
    // pipe gives at one read (64 KiB): a tag it skips only when the file is
    // longer, and an HTK header whose first field must match the length.
    all.push_back(
        constant("long_id3_tag_before_a_wave_file", after_id3_tag(wave_bytes({}), 70000)));
    all.push_back({"htk_of_80_kib",
                   [] { return libsndfile_bytes(SF_FORMAT_HTK | SF_FORMAT_PCM_16, 1, 40000); }});
    all.push_back(constant("mpeg_like_12_bytes",
                           {0xFF, 0xFF, '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'}));
    all.push_back(constant("zero_bytes", Bytes(4096, 0)));
    struct Written {
        const char *name;
        int format;
    };
    const Written written[] = {
        {"wav_ima_adpcm", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM},
        {"wavex_pcm_24", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24},
        {"rf64_pcm_16", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
        {"w64_float", SF_FORMAT_W64 | SF_FORMAT_FLOAT},
        {"aiff_pcm_16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"ogg_vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"ogg_opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
        {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    };
    for (const Written &w : written) {
        const int format = w.format;
        all.push_back({w.name, [format] { return libsndfile_bytes(format); }});
        all.push_back({std::string(w.name) + "_cut",
                       [format] { return without_tail(libsndfile_bytes(format), 6); }});
    }
    return all;
}

class SameBytes : public testing::TestWithParam<Fixture> {};

// The reader through a named pipe against the reader on the file: the same
// verdict, layout and samples.  Then the run with the bytes as the
// modulator on standard input (a pipe) against the run on the file: the
// same status, messages (but for the name) and output bytes.
TEST_P(SameBytes, GiveTheSameResultThroughAPipeAsFromAFile)
{
    const std::optional<Bytes> bytes = GetParam().make();
    if (!bytes)
        GTEST_SKIP() << "this libsndfile cannot write the fixture";
    TempDir dir;
    const std::string file = dir.file("input");
    ASSERT_TRUE(test_support::write_file_bytes(file, *bytes));

    SampleBuffer fromFile;
    SampleBuffer fromPipe;
    const bool fileRead = read_wave_file(file.c_str(), fromFile);
    bool pipeRead = false;
    {
        const PipeWriter writer(dir.file("pipe"), *bytes);
        pipeRead = read_wave_file(dir.file("pipe").c_str(), fromPipe);
    }
    ASSERT_EQ(pipeRead, fileRead);
    EXPECT_EQ(fromPipe.channelCount, fromFile.channelCount);
    EXPECT_EQ(fromPipe.sampleRate, fromFile.sampleRate);
    ASSERT_EQ(fromPipe.frameCount, fromFile.frameCount);
    const size_t samples = size_t(fromFile.frameCount) * fromFile.channelCount;
    if (samples > 0) {
        EXPECT_EQ(
            std::memcmp(fromPipe.samples.get(), fromFile.samples.get(), samples * sizeof(float)),
            0);
    }

    const std::string carrier = dir.file("carrier.wav");
    ASSERT_TRUE(test_support::write_sound_file(carrier, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, kRate,
                                               ramp(3000, 1)));
    const std::string fileOut = dir.file("file_out.wav");
    const std::string pipeOut = dir.file("pipe_out.wav");
    const ProcessResult byName = run_vocoder({"-c", carrier, "-m", file, "-o", fileOut});
    RunOptions options;
    options.stdinPath = dir.file("stdin");
    const PipeWriter writer(options.stdinPath, *bytes);
    const ProcessResult byPipe = run_vocoder({"-c", carrier, "-m", "-", "-o", pipeOut}, options);
    ASSERT_TRUE(byName.exited && byPipe.exited);
    EXPECT_EQ(byPipe.status, byName.status);
    std::string expected = byName.out;
    const std::string quotedName = "\"" + file + "\"";
    if (expected.find(quotedName) != std::string::npos)
        expected.replace(expected.find(quotedName), quotedName.size(), "\"-\"");
    EXPECT_EQ(byPipe.out, expected);
    EXPECT_EQ(byPipe.err, "");
    EXPECT_EQ(byName.err, "");
    EXPECT_EQ(test_support::file_exists(pipeOut), test_support::file_exists(fileOut));
    EXPECT_EQ(test_support::read_file_bytes(pipeOut), test_support::read_file_bytes(fileOut));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SameBytes, testing::ValuesIn(fixtures()),
                         [](const testing::TestParamInfo<Fixture> &p) { return p.param.name; });

// Every way a shell user names an input that is not a regular file, for
// either input, in a format that such inputs used to be refused in (FLAC):
// the output bytes of the run on the files themselves.
TEST(PipeInput, EverySpellingGivesTheOutputOfTheFile)
{
    TempDir dir;
    const std::string carrier = dir.file("carrier.flac");
    const std::string modulator = dir.file("modulator.flac");
    const std::string out = dir.file("out.wav");
    ASSERT_TRUE(test_support::write_sound_file(carrier, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, kRate,
                                               ramp(3000, 2)));
    ASSERT_TRUE(test_support::write_sound_file(modulator, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1,
                                               kRate, ramp(3000, 1)));
    const ProcessResult reference = run_vocoder({"-c", carrier, "-m", modulator, "-o", out});
    ASSERT_EQ(reference.out, "Success.\n");
    const Bytes expected = test_support::read_file_bytes(out);

    struct Case {
        const char *name;
        bool isCarrier;
        std::string spelling;  // "fifo": the named pipe's path; "<()": a process substitution
    };
    const bool bash = test_support::file_exists("/bin/bash");
    for (const Case &c :
         {Case{"carrier_named_pipe", true, "fifo"}, Case{"carrier_dash", true, "-"},
          Case{"carrier_dev_stdin", true, "/dev/stdin"},
          Case{"carrier_process_substitution", true, "<()"},
          Case{"modulator_named_pipe", false, "fifo"}, Case{"modulator_dash", false, "-"},
          Case{"modulator_dev_stdin", false, "/dev/stdin"},
          Case{"modulator_process_substitution", false, "<()"}}) {
        SCOPED_TRACE(c.name);
        if (c.spelling == "<()" && !bash)
            continue;
        unlink(out.c_str());
        const std::string &piped = c.isCarrier ? carrier : modulator;
        const std::string fifo = dir.file(std::string(c.name) + ".fifo");
        ProcessResult r;
        if (c.spelling == "<()") {
            // $0 the program, $1 the piped file, $2 the other, $3 the output.
            const std::string line = c.isCarrier
                                         ? "exec \"$0\" -c <(cat \"$1\") -m \"$2\" -o \"$3\""
                                         : "exec \"$0\" -c \"$2\" -m <(cat \"$1\") -o \"$3\"";
            r = test_support::run_program("/bin/bash", {"-c", line, VOCODER_EXECUTABLE, piped,
                                                        c.isCarrier ? modulator : carrier, out});
        } else {
            const PipeWriter writer(fifo, test_support::read_file_bytes(piped));
            RunOptions options;
            if (c.spelling != "fifo")
                options.stdinPath = fifo;
            const std::string name = c.spelling == "fifo" ? fifo : c.spelling;
            r = run_vocoder({"-c", c.isCarrier ? name : carrier, "-m",
                             c.isCarrier ? modulator : name, "-o", out},
                            options);
        }
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Success.\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(test_support::read_file_bytes(out), expected);
    }
}

// An input that holds no audio ends the run at once with the read message,
// although it may never end itself: only its first bytes are read.  Nothing
// opens it a second time, so a named pipe whose writer has gone cannot hang
// the run, with or without the note on a terminal, which comes from what
// the one read found.
TEST(PipeInput, NoAudioEndsTheRunAtOnce)
{
    TempDir dir;
    const std::string good = dir.file("good.wav");
    ASSERT_TRUE(test_support::write_file_bytes(good, wave_bytes({})));
    const std::string fifo = dir.file("fifo");
    const Bytes text = {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'};
    struct Case {
        const char *name;
        std::string path;  // the carrier
        bool fifoWriter;   // a writer fills `fifo` with `text`
        bool endless;      // then with zero bytes until the run goes
        std::string stdinPath;
        bool terminal;  // standard error is a terminal: the note shows
        std::string note;
    };
    const std::string notAudio = "note: \"" + fifo + "\": not an audio file libsndfile can read\n";
    const Case cases[] = {
        {"fifo_whose_writer_has_gone", fifo, true, false, "", false, ""},
        {"fifo_whose_writer_has_gone_on_a_terminal", fifo, true, false, "", true, notAudio},
        {"endless_fifo", fifo, true, true, "", true, notAudio},
        {"dev_zero", "/dev/zero", false, false, "", true,
         "note: \"/dev/zero\": not an audio file libsndfile can read\n"},
        {"standard_input_from_dev_zero", "-", false, false, "/dev/zero", true,
         "note: \"-\": standard input holds no audio libsndfile can read\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(fifo.c_str());
        std::optional<PipeWriter> writer;
        if (c.fifoWriter)
            writer.emplace(fifo, text, c.endless);
        RunOptions options;
        options.stdinPath = c.stdinPath;
        options.stderrTerminal = c.terminal;
        const ProcessResult r =
            run_vocoder({"-c", c.path, "-m", good, "-o", dir.file("out.wav")}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Error: Could not read carrier file \"" + c.path + "\".\n");
        EXPECT_EQ(r.err, c.note);
        EXPECT_FALSE(test_support::file_exists(dir.file("out.wav")));
    }
}

struct Writer {
    const char *program;
    std::string toStandardOutput;  // a command writing the WAVE file on standard output
    std::string toFile;            // the same command writing the file "$1"
};
void PrintTo(const Writer &w, std::ostream *os)
{
    *os << w.program;
}

const std::string kSine = "sine=frequency=300:sample_rate=22050:duration=0.5";
const Writer kWriters[] = {
    {"sox", "sox -D -n -r 22050 -c 1 -b 16 -t wav - synth 0.5 sine 300 2>/dev/null",
     "sox -D -n -r 22050 -c 1 -b 16 \"$1\" synth 0.5 sine 300"},
    {"espeak-ng", "espeak-ng --stdout 'the vocoder reads a pipe'",
     "espeak-ng -w \"$1\" 'the vocoder reads a pipe'"},
    {"ffmpeg", "ffmpeg -loglevel error -f lavfi -i " + kSine + " -f wav -",
     "ffmpeg -loglevel error -f lavfi -i " + kSine + " -f wav \"$1\""},
};

class PipeWriters : public testing::TestWithParam<Writer> {};

// A writer that cannot seek back into a pipe leaves a placeholder data size
// (sox and espeak-ng 0x7FFFF000, ffmpeg 0xFFFFFFFF).  Piped into the run,
// and stored as it is in a file, its sound gives the bytes of the same sound
// written to a file with its true size.
TEST_P(PipeWriters, GiveTheOutputOfTheirFiles)
{
    const Writer &w = GetParam();
    const std::string shell = "/bin/sh";
    if (test_support::run_program(shell, {"-c", "command -v \"$0\" >/dev/null", w.program})
            .status != 0)
        GTEST_SKIP() << w.program << " is not installed";
    TempDir dir;
    const std::string carrier = dir.file("carrier.wav");
    ASSERT_TRUE(test_support::write_sound_file(carrier, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050,
                                               ramp(11025, 1)));
    const std::string truthful = dir.file("truthful.wav");
    const std::string placeholder = dir.file("placeholder.wav");
    ASSERT_EQ(test_support::run_program(shell, {"-c", w.toFile, "sh", truthful}).status, 0);
    ASSERT_EQ(test_support::run_program(shell,
                                        {"-c", w.toStandardOutput + " > \"$1\"", "sh", placeholder})
                  .status,
              0);
    const ProcessResult reference =
        run_vocoder({"-c", carrier, "-m", truthful, "-o", dir.file("reference.wav")});
    ASSERT_EQ(reference.status, 0) << reference.out;
    const ProcessResult fromFile =
        run_vocoder({"-c", carrier, "-m", placeholder, "-o", dir.file("from_file.wav")});
    const ProcessResult fromPipe = test_support::run_program(
        shell, {"-c", w.toStandardOutput + " | \"$0\" -c \"$1\" -m - -o \"$2\"", VOCODER_EXECUTABLE,
                carrier, dir.file("from_pipe.wav")});
    for (const ProcessResult *r : {&fromFile, &fromPipe}) {
        EXPECT_EQ(r->status, 0);
        EXPECT_EQ(r->out, reference.out);
        EXPECT_EQ(r->err, "");
    }
    const Bytes expected = test_support::read_file_bytes(dir.file("reference.wav"));
    EXPECT_EQ(test_support::read_file_bytes(dir.file("from_file.wav")), expected);
    EXPECT_EQ(test_support::read_file_bytes(dir.file("from_pipe.wav")), expected);
}

INSTANTIATE_TEST_SUITE_P(Writers, PipeWriters, testing::ValuesIn(kWriters),
                         [](const testing::TestParamInfo<Writer> &p) {
                             std::string name = p.param.program;
                             for (char &c : name)
                                 c = c == '-' ? '_' : c;
                             return name;
                         });

// The copy on its own: it reads back any part of what was copied, and an
// input of more bytes than its limit is refused rather than cut.
TEST(InputCopy, ReadsBackWhatWasCopiedUpToItsLimit)
{
    TempDir dir;
    Bytes hundred;
    for (int i = 0; i < 100; ++i)
        hundred.push_back(uint8_t(i));
    for (const uint64_t limit : {uint64_t(100), uint64_t(99)}) {
        SCOPED_TRACE(limit);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        ASSERT_EQ(write(ends[1], hundred.data(), hundred.size()), 100);
        close(ends[1]);
        InputCopy copy(ends[0], true, limit);
        ASSERT_TRUE(copy.create(dir.path()));
        if (limit < hundred.size()) {
            EXPECT_FALSE(copy.fill_all());
            EXPECT_EQ(copy.failure(), ReadFailure::kCopyTooLong);
            continue;
        }
        ASSERT_TRUE(copy.fill_all());
        EXPECT_TRUE(copy.complete());
        ASSERT_EQ(copy.size(), 100u);
        uint8_t tail[20] = {};
        ASSERT_EQ(copy.read_at(tail, sizeof tail, 90), 10);  // bytes 90 to 99
        EXPECT_EQ(Bytes(tail, tail + 10), Bytes(hundred.begin() + 90, hundred.end()));
        EXPECT_EQ(copy.read_at(tail, sizeof tail, 100), 0);
    }
    EXPECT_EQ(test_support::names_in(dir.path()), std::vector<std::string>{});
}

}  // namespace
