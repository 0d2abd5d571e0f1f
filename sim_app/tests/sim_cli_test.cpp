// vocoder-sim as a program: its words and their messages as one table of
// argument vectors (status, standard output and standard error byte for
// byte), the refusals a run makes of its input and of the bands, and what
// reaches the files: pipes, encodings, levels, the report, repeatability.
#include "sim/bands.h"
#include "sim/butterworth.h"
#include "sound_fixtures.h"
#include "test_support.h"
#include "vocoder/version.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using test_support::ProcessResult;
using test_support::TempDir;

constexpr double kPi = 3.14159265358979323846;

// Each test starts the program through here; its path comes from the VOCODER_SIM_EXECUTABLE macro.
// The run options stay at their defaults except where a test redirects the standard streams.
ProcessResult run_sim(const std::vector<std::string> &args,
                      const test_support::RunOptions &options = {})
{
    return test_support::run_program(VOCODER_SIM_EXECUTABLE, args, options);
}

// Files every case may name: {speech} 1 s of speech-like sound at 22050 Hz
// (quiet enough never to clip), {stereo} the same in two channels, {wide}
// at 16000 Hz, {high} at 96000 Hz, {short} 10 samples, {empty} none,
// {silent} 1 s of zeros, {faint} the speech at 1e-42 (subnormal floats),
// {huge} at 3.4e38 peaks; {out} an output path.
class Fixtures {
public:
    Fixtures()
    {
        std::vector<float> speech = sound_fixtures::speech_like(22050, 22050, 2205);
        for (float &v : speech)
            v *= 0.3f;
        sound_fixtures::write_float_wave(dir.file("speech.wav"), 1, 22050, speech);
        sound_fixtures::write_float_wave(dir.file("stereo.wav"), 2, 22050,
                                         sound_fixtures::interleave({speech, speech}));
        sound_fixtures::write_float_wave(
            dir.file("wide.wav"), 1, 16000,
            std::vector<float>(speech.begin(), speech.begin() + 16000));
        sound_fixtures::write_float_wave(dir.file("high.wav"), 1, 96000,
                                         sound_fixtures::speech_like(9600, 96000, 960));
        sound_fixtures::write_float_wave(dir.file("short.wav"), 1, 22050,
                                         std::vector<float>(speech.begin(), speech.begin() + 10));
        sound_fixtures::write_float_wave(dir.file("empty.wav"), 1, 22050, {});
        sound_fixtures::write_float_wave(dir.file("silent.wav"), 1, 22050,
                                         std::vector<float>(22050, 0.0f));
        std::vector<float> faint = speech;
        std::vector<float> huge = speech;
        const float peak = sound_fixtures::peak_of(speech);
        for (size_t i = 0; i < speech.size(); ++i) {
            faint[i] = speech[i] * 1e-42f;
            huge[i] = static_cast<float>(speech[i] / peak * 3.4e38);
        }
        sound_fixtures::write_float_wave(dir.file("faint.wav"), 1, 22050, faint);
        sound_fixtures::write_float_wave(dir.file("huge.wav"), 1, 22050, huge);
    }
    std::string expand(const std::string &word) const
    {
        std::string out = word;
        for (const char *name : {"speech", "stereo", "wide", "high", "short", "empty", "silent",
                                 "faint", "huge", "out"}) {
            const std::string key = std::string("{") + name + "}";
            const std::string path = dir.file(std::string(name) + ".wav");
            for (size_t at = out.find(key); at != std::string::npos; at = out.find(key))
                out.replace(at, key.size(), path);
        }
        for (size_t at = out.find("{dir}"); at != std::string::npos; at = out.find("{dir}"))
            out.replace(at, 5, dir.path());
        return out;
    }
    TempDir dir;
};

// One row of the table, its words still holding their keys. Leaving out the last member means that
// standard output must be empty, not that it goes unchecked. It is compared as it stands, without
// replacing {dir}.
struct WordsCase {
    std::vector<std::string> args;
    int status;
    std::string err;  // {dir} is the fixtures' folder
    std::string out = "";
};

// GoogleTest finds this by argument-dependent lookup when it describes a parameter, so it must
// stay in the namespace of WordsCase; without it a row would show as raw bytes. The quotes make an
// empty word, or the leading space of " 8", visible.
void PrintTo(const WordsCase &c, std::ostream *os)
{
    for (const std::string &a : c.args)
        *os << '"' << a << "\" ";
}

// Holds no state: the files the rows share live in the test body, and the groups Grammar,
// Conflicts and Refusals all run through this one suite.
class Words : public ::testing::TestWithParam<WordsCase> {};

TEST_P(Words, StatusAndMessages)
{
    // Static, so the files are written once per process, at the first row, and not again for each.
    // The rows therefore share one {out}, which may hold the output of an earlier row; the checks
    // below do not read it.
    static Fixtures fixtures;
    const WordsCase &c = GetParam();
    std::vector<std::string> args;
    // Expansion waits until now because the folder's path is known only once the fixtures exist,
    // after the table was built.
    for (const std::string &a : c.args)
        args.push_back(fixtures.expand(a));
    const ProcessResult r = run_sim(args);
    std::string err = c.err;
    // Messages quote full paths, so the expected text receives the same folder as the arguments:
    // "{dir}/stereo.wav" here equals what {stereo} became there.
    for (size_t at = err.find("{dir}"); at != std::string::npos; at = err.find("{dir}"))
        err.replace(at, 5, fixtures.dir.path());
    // Non-fatal checks, so that a failing row shows its status and both streams together.
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, c.out);
}

// These words alone make a run that succeeds, as the row with_run({}) demands, so a refusal
// elsewhere comes from the words added to them.
const std::string kRun[] = {"-i", "{speech}", "-o", "{out}"};

// The extra words go last, after a complete input and output. A row such as with_run({"--bands"})
// depends on it: the option ends the line and finds no value to take.
std::vector<std::string> with_run(std::vector<std::string> extra)
{
    std::vector<std::string> args(std::begin(kRun), std::end(kRun));
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Builds a row from an option's name without its dashes: bad("order", "9", kOrder) adds --order 9
// and expects two lines, the first quoting the value and the option, the second being kOrder. The
// value is quoted exactly as given, so " 8" keeps its space and an empty value shows as "".
WordsCase bad(const std::string &option, const std::string &value, const std::string &accepted)
{
    return {with_run({"--" + option, value}), 1,
            "Error: Bad value \"" + value + "\" for --" + option + ".\n" + accepted + "\n"};
}

// These sentences are compared byte for byte as part of a whole message; bad() adds the line break
// after them.
const std::string kCount64 = "The allowed range is between 1 and 64 (inclusive).";
const std::string kRange = "The accepted form is LOW:HIGH in Hz, with 0 < LOW < HIGH <= 100000.";
// N bands have N + 1 edges, so 2 to 65 frequencies describe the same 1 to 64 bands that --bands
// accepts.
const std::string kEdges = "The accepted form is F0,F1,...,FN: 2 to 65 increasing frequencies in "
                           "Hz, each above 0 and at most 100000.";
const std::string kOrder = "The allowed range is between 1 and 8 (inclusive).";

INSTANTIATE_TEST_SUITE_P(
    Grammar, Words,
    ::testing::Values(
        WordsCase{
            {"--version"}, 0, "", std::string("vocoder-sim ") + VOCODER_VERSION_STRING + "\n"},
        WordsCase{with_run({"--version", "--bands", "0"}), 0, "",
                  std::string("vocoder-sim ") + VOCODER_VERSION_STRING + "\n"},
        WordsCase{{"--x"}, 1, "Error: Unknown option \"--x\".\n"},
        WordsCase{{"--frobnicate=3"}, 1, "Error: Unknown option \"--frobnicate\".\n"},
        WordsCase{with_run({"speech.wav"}), 1, "Error: Unknown option \"speech.wav\".\n"},
        WordsCase{{"-c", "a.wav"}, 1, "Error: Unknown option \"-c\".\n"},
        WordsCase{{"-i"}, 1, "Error: Missing value for -i.\n"},
        WordsCase{with_run({"--bands"}), 1, "Error: Missing value for --bands.\n"},
        WordsCase{with_run({"--causal=yes"}), 1,
                  "Error: Bad value \"yes\" for --causal.\nThe option takes no value.\n"},
        // A value after -i is the path whatever it looks like.
        WordsCase{{"-i", "--bands", "-o", "{out}"},
                  1,
                  "Error: Could not read the input \"--bands\": No such file or directory.\n"},
        bad("bands", "0", kCount64), bad("bands", "65", kCount64), bad("bands", " 8", kCount64),
        bad("bands", "8x", kCount64), bad("range", "8000:100", kRange), bad("range", "100", kRange),
        bad("range", "0:100", kRange), bad("range", "100:200000", kRange),
        bad("spacing", "mel", "The accepted values are greenwood, log and linear."),
        bad("greenwood-k", "1.5", "The allowed range is between 0 and 1 (inclusive)."),
        bad("edges", "100", kEdges), bad("edges", "100,50", kEdges),
        bad("edges", "100,,200", kEdges), bad("edges", "100,200,", kEdges),
        bad("order", "0", kOrder), bad("order", "9", kOrder),
        bad("rectify", "square", "The accepted values are half and full."),
        bad("envelope", "0",
            "The accepted form is FC or FC:ORDER, FC in Hz between 1 and 20000, ORDER between 1 "
            "and 8."),
        bad("envelope", "160:9",
            "The accepted form is FC or FC:ORDER, FC in Hz between 1 and 20000, ORDER between 1 "
            "and 8."),
        bad("n-of-m", "0",
            "The accepted form is N or N:RATE, N between 1 and 64, RATE in Hz between 1 and "
            "100000."),
        bad("n-of-m", "4:0",
            "The accepted form is N or N:RATE, N between 1 and 64, RATE in Hz between 1 and "
            "100000."),
        bad("carrier", "pink", "The accepted values are noise and sine."),
        bad("seed", "-1", "The allowed range is between 0 and 4294967295 (inclusive)."),
        bad("seed", "4294967296", "The allowed range is between 0 and 4294967295 (inclusive)."),
        bad("shift", "36", "The allowed range is between -35 and 35 mm (inclusive)."),
        bad("level", "1", "The allowed range is between -60 and 0 (inclusive)."),
        bad("set-level", "-2", "The allowed range is between -60 and -3 (inclusive)."),
        bad("set-level", "-61", "The allowed range is between -60 and -3 (inclusive)."),
        bad("pre-emphasis", "-1",
            "The allowed range is between 0 and 100000 Hz (inclusive), at most a quarter of the "
            "sample rate."),
        bad("ramp", "1001", "The allowed range is between 0 and 1000 ms (inclusive)."),
        bad("loudness", "-4", "The allowed range is between -70 and -5 (inclusive)."),
        bad("bits", "8", "The accepted values are 16, 24 and 32."),
        bad("format", "FLAC",
            "The accepted values are wav, flac, ogg, opus, aiff, w64, caf and mp3."),
        bad("format", "", "The accepted values are wav, flac, ogg, opus, aiff, w64, caf and mp3."),
        bad("channel", "0", "The accepted values are a channel number from 1 to 65535 and mix."),
        bad("report", "", "The accepted value is a file name."),
        bad("threads", "1025", "The allowed range is between 0 and 1024 (inclusive).")));

INSTANTIATE_TEST_SUITE_P(
    Conflicts, Words,
    ::testing::Values(
        WordsCase{with_run({"--edges", "100,200", "--range", "100:200"}), 1,
                  "Error: Use either --edges or --range and --spacing, not both.\n"},
        WordsCase{with_run({"--bands", "3", "--edges", "100,200,300"}), 1,
                  "Error: --bands 3 does not match the 2 bands of --edges.\n"},
        WordsCase{with_run({"--shift", "2", "--synth-range", "100:200"}), 1,
                  "Error: Use only one of --shift, --synth-range and --synth-edges.\n"},
        WordsCase{with_run({"--level", "-1", "--loudness", "-20"}), 1,
                  "Error: Use either --level or --loudness, not both.\n"},
        WordsCase{{"--manifest", "m.csv", "-i", "{speech}"},
                  1,
                  "Error: Use either --manifest or -i and -o, not both.\n"},
        WordsCase{{"-o", "{out}"},
                  1,
                  "Error: Missing input (use -i PATH, or -i - for standard input).\n"},
        WordsCase{{"-i", "{speech}"},
                  1,
                  "Error: Missing output (use -o PATH, or -o - for standard output).\n"},
        WordsCase{with_run({"--report", "beside"}), 1,
                  "Error: --report beside writes a report beside each output of a --manifest.\n"},
        // --bits where the output's format, by --format or by name, has no
        // such encoding: refused before the input is read.
        WordsCase{{"-i", "{dir}/none.wav", "-o", "{out}", "--format", "ogg", "--bits", "24"},
                  1,
                  "Error: --bits does not apply to Ogg Vorbis output.\n"},
        WordsCase{{"-i", "{dir}/none.wav", "-o", "{dir}/x.MP3", "--bits", "16"},
                  1,
                  "Error: --bits does not apply to MP3 output.\n"},
        WordsCase{{"-i", "{dir}/none.wav", "-o", "{dir}/x.flac", "--bits", "32"},
                  1,
                  "Error: FLAC output takes --bits 16 or 24.\n"},
        WordsCase{{"-i", "{dir}/none.wav", "-o", "{dir}/x.flac", "--bits", "32", "--format", "wav"},
                  1,
                  "Error: Could not read the input \"{dir}/none.wav\": No such file or "
                  "directory.\n"}));

// What a run refuses once it knows its input.
INSTANTIATE_TEST_SUITE_P(
    Refusals, Words,
    ::testing::Values(
        WordsCase{{"-i", "{dir}/none.wav", "-o", "{out}"},
                  1,
                  "Error: Could not read the input \"{dir}/none.wav\": No such file or "
                  "directory.\n"},
        WordsCase{{"-i", "{stereo}", "-o", "{out}"},
                  1,
                  "Error: The input \"{dir}/stereo.wav\" has 2 channels; choose one with --channel "
                  "N, or --channel mix for their mean.\n"},
        WordsCase{{"-i", "{stereo}", "-o", "{out}", "--channel", "3"},
                  1,
                  "Error: The input \"{dir}/stereo.wav\" has 2 channels; there is no channel 3.\n"},
        WordsCase{{"-i", "{short}", "-o", "{out}"},
                  1,
                  "Error: The input \"{dir}/short.wav\" holds 10 samples; zero-phase filtering at "
                  "these orders needs at least 22 (or use --causal).\n"},
        WordsCase{{"-i", "{empty}", "-o", "{out}"},
                  1,
                  "Error: The input \"{dir}/empty.wav\" holds no samples.\n"},
        // 8000 Hz is half of 16000; 0.49 x 16000 = 7840, rounded down to 7800.
        WordsCase{{"-i", "{wide}", "-o", "{out}"},
                  1,
                  "Error: Band 8 reaches 8000.00 Hz, at or above half the sample rate (8000 Hz); "
                  "--range 100:7800 would fit.\n"},
        WordsCase{{"-i", "{wide}", "-o", "{out}", "--range", "300:9000", "--bands", "4"},
                  1,
                  "Error: Band 4 reaches 9000.00 Hz, at or above half the sample rate (8000 Hz); "
                  "--range 300:7800 would fit.\n"},
        // Both upper edges at or above 8000 Hz: the first is named.
        WordsCase{{"-i", "{wide}", "-o", "{out}", "--range", "300:12000", "--bands", "16",
                   "--spacing", "linear"},
                  1,
                  "Error: Band 11 reaches 8343.75 Hz, at or above half the sample rate (8000 Hz); "
                  "--range 300:7800 would fit.\n"},
        // A table of edges or a low end above the range that fits: no range
        // is named.
        WordsCase{{"-i", "{wide}", "-o", "{out}", "--edges", "100,1000,8000"},
                  1,
                  "Error: Analysis band 2 reaches 8000.00 Hz, not below half the sample rate "
                  "(8000 Hz).\n"},
        WordsCase{{"-i", "{wide}", "-o", "{out}", "--range", "7800:9000", "--bands", "2"},
                  1,
                  "Error: Analysis band 1 reaches 8378.91 Hz, not below half the sample rate "
                  "(8000 Hz).\n"},
        // 8000 Hz moved 3 mm toward the base: 165.4 (10^(2.1 (x + 3/35)) - 0.88).
        WordsCase{with_run({"--shift", "3"}), 1,
                  "Error: Synthesis band 8 reaches 12183.24 Hz, not below half the sample rate "
                  "(11025 Hz).\n"},
        WordsCase{with_run({"--shift", "-5"}), 1,
                  "Error: Synthesis band 1 lies off the cochlea: its lower edge 100.00 Hz moved "
                  "by -5 mm would lie at -2.14 mm (the cochlea spans 0 to 35 mm).\n"},
        // 8000 Hz lies at 35 log10(8000 / 165.4 + 0.88) / 2.1 = 28.21 mm.
        WordsCase{with_run({"--shift", "8"}), 1,
                  "Error: Synthesis band 8 lies off the cochlea: its upper edge 8000.00 Hz moved "
                  "by 8 mm would lie at 36.21 mm (the cochlea spans 0 to 35 mm).\n"},
        WordsCase{with_run({"--synth-edges", "100,200,300"}), 1,
                  "Error: --synth-edges gives 2 bands for 8 analysis bands; the counts must "
                  "agree.\n"},
        WordsCase{with_run({"--n-of-m", "9"}), 1,
                  "Error: n-of-m keeps 9 bands of 8; N must be at most the bands.\n"},
        WordsCase{{"-i", "{high}", "-o", "{dir}/x.mp3"},
                  1,
                  "Error: MP3 output takes sample rates up to 48000 Hz, and the output's is "
                  "96000 Hz.\n"},
        // A quarter of 22050 Hz.
        WordsCase{with_run({"--pre-emphasis", "6000"}), 1,
                  "Error: The pre-emphasis cutoff 6000 Hz is above a quarter of the sample rate "
                  "(5512.5 Hz).\n"},
        WordsCase{with_run({"--set-level", "-20"}), 1,
                  "Error: --set-level brings the rows of a --manifest to one level; for one file "
                  "use --level or --loudness.\n"},
        WordsCase{with_run({"--set-level", "-20", "--loudness", "-23"}), 1,
                  "Error: Use only one of --set-level, --level and --loudness.\n"},
        WordsCase{with_run({"--envelope", "12000"}), 1,
                  "Error: The envelope cutoff 12000 Hz is not below half the sample rate (11025 "
                  "Hz).\n"},
        // A level that no finite gain reaches, named as it was written; an
        // input whose filtering overflows a float.
        WordsCase{{"-i", "{silent}", "-o", "{out}", "--level", "-1"},
                  1,
                  "Error: The input is too faint to be brought to -1 dBFS.\n"},
        WordsCase{{"-i", "{faint}", "-o", "{out}", "--level=-0.50", "--bits", "32"},
                  1,
                  "Error: The input is too faint to be brought to -0.50 dBFS.\n"},
        WordsCase{{"-i", "{silent}", "-o", "{out}", "--loudness", "-23.0"},
                  1,
                  "Error: The input is too faint to be brought to -23.0 LUFS.\n"},
        WordsCase{{"-i", "{huge}", "-o", "{out}", "--bits", "32"},
                  1,
                  "Error: The input \"{dir}/huge.wav\" contains samples that are not finite "
                  "numbers.\n"},
        WordsCase{{"-i", "{huge}", "-o", "{out}", "--causal", "--loudness", "-23"},
                  1,
                  "Error: The input \"{dir}/huge.wav\" contains samples that are not finite "
                  "numbers.\n"},
        // Runs that succeed say nothing.
        WordsCase{with_run({}), 0, ""},
        WordsCase{{"-i", "{stereo}", "-o", "{out}", "--channel", "mix"}, 0, ""},
        WordsCase{{"-i", "{short}", "-o", "{out}", "--causal"}, 0, ""},
        WordsCase{{"-i", "{wide}", "-o", "{out}", "--range=100:7000", "--bands=16"}, 0, ""}));

// The files a run writes, checked before any work: no output is the input,
// the report is neither, the report never shares standard output with the
// audio, and both folders exist.  Standard output is a pipe here.
INSTANTIATE_TEST_SUITE_P(
    Targets, Words,
    ::testing::Values(
        WordsCase{{"-i", "{speech}", "-o", "{speech}"},
                  1,
                  "Error: The output \"{dir}/speech.wav\" is an input of this run.\n"},
        WordsCase{{"-i", "{speech}", "-o", "{dir}/./speech.wav"},
                  1,
                  "Error: The output \"{dir}/./speech.wav\" is an input of this run.\n"},
        WordsCase{with_run({"--report", "{speech}"}), 1,
                  "Error: The report \"{dir}/speech.wav\" is an input or the output of this "
                  "run.\n"},
        WordsCase{with_run({"--report", "{dir}/out.wav"}), 1,
                  "Error: The report \"{dir}/out.wav\" is an input or the output of this run.\n"},
        WordsCase{{"-i", "{speech}", "-o", "-", "--report", "/dev/stdout"},
                  1,
                  "Error: The report cannot go to standard output when the audio does.\n"},
        WordsCase{{"-i", "{speech}", "-o", "/dev/stdout", "--report", "-"},
                  1,
                  "Error: The report cannot go to standard output when the audio does.\n"},
        WordsCase{{"-i", "{speech}", "-o", "{dir}/none/out.wav"},
                  1,
                  "Error: Could not write the output \"{dir}/none/out.wav\" (No such file or "
                  "directory).\n"},
        WordsCase{{"-i", "{speech}", "-o", "{dir}"},
                  1,
                  "Error: Could not write the output \"{dir}\" (Is a directory).\n"},
        WordsCase{with_run({"--report", "{dir}/none/r.json"}), 1,
                  "Error: Could not write the report \"{dir}/none/r.json\" (No such file or "
                  "directory).\n"}));

TEST(Usage, WithoutWordsOnStandardError)
{
    // A run without words is an error, so its usage text goes to standard error with status 1; the
    // same text asked for by --help is a result and goes to standard output with status 0.
    const ProcessResult r = run_sim({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // A backward search from position 0 can match only at the very start, which makes this a
    // prefix test. The rest of the text is held only to equality with --help.
    EXPECT_EQ(r.err.rfind("Usage: vocoder-sim -i INPUT -o OUTPUT [options]\n", 0), 0u);
    const ProcessResult help = run_sim({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, r.err);
}

// The same words give the same bytes, on any number of threads and through
// pipes; another seed other bytes.
TEST(Output, RepeatableThroughPipesAndThreads)
{
    Fixtures f;
    const std::string out = f.dir.file("out.wav");
    // The reference run, with threads and seed at their defaults. In 32-bit float a tiny
    // difference between runs stays visible, where rounding to 16 bits could hide it.
    ASSERT_EQ(run_sim({"-i", f.dir.file("speech.wav"), "-o", out, "--bits", "32"}).status, 0);
    const std::vector<uint8_t> first = test_support::read_file_bytes(out);
    // Stops here if nothing was read, since two empty files would compare equal.
    ASSERT_FALSE(first.empty());
    // This run writes over the reference file, whose bytes were therefore taken into memory first.
    ASSERT_EQ(run_sim({"-i", f.dir.file("speech.wav"), "-o", out, "--bits", "32", "--threads", "1"})
                  .status,
              0);
    EXPECT_EQ(test_support::read_file_bytes(out), first);
    // Standard input comes from the speech file and standard output goes to a new one. The
    // comparison covers whole files, so the header sent to standard output must equal the one
    // written to a named path, sizes included.
    test_support::RunOptions pipes;
    pipes.stdinPath = f.dir.file("speech.wav");
    pipes.stdoutPath = f.dir.file("piped.wav");
    const ProcessResult piped = run_sim({"-i", "-", "-o", "-", "--bits", "32"}, pipes);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(test_support::read_file_bytes(f.dir.file("piped.wav")), first);
    // Without this run, a --seed that was ignored would pass the equalities above.
    ASSERT_EQ(
        run_sim({"-i", f.dir.file("speech.wav"), "-o", out, "--bits", "32", "--seed", "2"}).status,
        0);
    EXPECT_NE(test_support::read_file_bytes(out), first);
}

// The encodings, and a peak level instead of the RMS rule.
TEST(Output, EncodingsAndLevel)
{
    Fixtures f;
    const std::string in = f.dir.file("speech.wav");
    const std::string out = f.dir.file("out.wav");
    for (const char *bits : {"16", "24", "32"}) {
        // The requested peak makes the expected value independent of the input's level: 10^(-3/20)
        // = 0.70795 in each encoding.
        ASSERT_EQ(run_sim({"-i", in, "-o", out, "--bits", bits, "--level", "-3"}).status, 0);
        const test_support::DecodedSound sound = sound_fixtures::decoded(out);
        ASSERT_TRUE(sound.ok);
        // The output keeps the input's length and rate, 1 s at 22050 Hz.
        EXPECT_EQ(sound.frames, 22050u);
        EXPECT_EQ(sound.sampleRate, 22050);
        // -3 dBFS is 0.70795 of full scale; 16-bit steps are 3e-5.
        EXPECT_NEAR(sound_fixtures::peak_of(sound.samples), 0.70795, 1e-4) << bits << " bits";
        // The decoded values do not reveal how they were stored, so the header is read too: in a
        // WAV file whose format chunk comes first, bytes 34 and 35 hold the bits per sample, low
        // byte first.
        const std::vector<uint8_t> bytes = test_support::read_file_bytes(out);
        EXPECT_EQ(test_support::le16(bytes, 34), std::stoi(bits)) << "bits per sample";
    }
}

// Every format of the program by the output's name or --format: the
// lossless ones hold exactly the WAVE file's samples in the same encoding,
// standard output carries the named file's bytes, Opus is converted to
// 48000 Hz, and the report names what was written.
TEST(Output, FormatsByNameAndWord)
{
    Fixtures f;
    const std::string in = f.dir.file("speech.wav");
    struct Case {
        const char *name;
        const char *bits;  // null: none given
        int sndfileFormat;
        int sampleRate;
        const char *described;
    };
    for (const Case &c : {
             Case{"out.flac", "24", SF_FORMAT_FLAC, 22050, "24-bit PCM FLAC"},
             Case{"out.FLAC", nullptr, SF_FORMAT_FLAC, 22050, "16-bit PCM FLAC"},
             Case{"out.aiff", "32", SF_FORMAT_AIFF, 22050, "32-bit float AIFF"},
             Case{"out.caf", "16", SF_FORMAT_CAF, 22050, "16-bit PCM CAF"},
             Case{"out.w64", "24", SF_FORMAT_W64, 22050, "24-bit PCM Wave64"},
             Case{"out.oga", nullptr, SF_FORMAT_OGG, 22050, "Ogg Vorbis"},
             Case{"out.opus", nullptr, SF_FORMAT_OGG, 48000, "Opus at 48000 Hz"},
             Case{"out.mp3", nullptr, SF_FORMAT_MPEG, 22050, "MP3"},
         }) {
        SCOPED_TRACE(c.name);
        const std::string out = f.dir.file(c.name);
        const std::string report = f.dir.file("report.json");
        const std::string wave = f.dir.file("same.wav");
        std::vector<std::string> words = {"-i", in, "-o", out, "--report", report};
        std::vector<std::string> waveWords = {"-i", in, "-o", wave};
        if (c.bits != nullptr) {
            words.insert(words.end(), {"--bits", c.bits});
            waveWords.insert(waveWords.end(), {"--bits", c.bits});
        }
        const ProcessResult r = run_sim(words);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const test_support::DecodedSound sound = sound_fixtures::decoded(out);
        ASSERT_TRUE(sound.ok);
        EXPECT_EQ(sound.format & SF_FORMAT_TYPEMASK, c.sndfileFormat);
        EXPECT_EQ(sound.sampleRate, c.sampleRate);
        const std::vector<uint8_t> reportBytes = test_support::read_file_bytes(report);
        EXPECT_NE(std::string(reportBytes.begin(), reportBytes.end())
                      .find(std::string("\"output_format\": \"") + c.described + "\"\n"),
                  std::string::npos);
        if (c.sndfileFormat == SF_FORMAT_OGG || c.sndfileFormat == SF_FORMAT_MPEG)
            continue;
        ASSERT_EQ(run_sim(waveWords).status, 0);
        const test_support::DecodedSound same = sound_fixtures::decoded(wave);
        ASSERT_TRUE(same.ok);
        EXPECT_EQ(sound.samples, same.samples);

        // The word names the format whatever the name; standard output
        // carries the same bytes.
        std::string word = c.name + 4;
        for (char &ch : word)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        waveWords.insert(waveWords.end(), {"--format", word});
        ASSERT_EQ(run_sim(waveWords).status, 0);
        EXPECT_EQ(test_support::read_file_bytes(wave), test_support::read_file_bytes(out));
        test_support::RunOptions pipes;
        pipes.stdoutPath = f.dir.file("piped");
        waveWords[3] = "-";
        ASSERT_EQ(run_sim(waveWords, pipes).status, 0);
        EXPECT_EQ(test_support::read_file_bytes(f.dir.file("piped")),
                  test_support::read_file_bytes(out));
    }
}

// A loud input clips at full scale in 16 bits, and the run says so; the
// float encoding keeps it.
TEST(Output, ClippingIsReported)
{
    Fixtures f;
    std::vector<float> loud = sound_fixtures::speech_like(22050, 22050, 2205);
    for (float &v : loud)
        v *= 3.0f;
    sound_fixtures::write_float_wave(f.dir.file("loud.wav"), 1, 22050, loud);
    const std::string out = f.dir.file("out.wav");
    const ProcessResult r = run_sim({"-i", f.dir.file("loud.wav"), "-o", out});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("were clipped at full scale; use --level, --loudness or --bits 32.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.rfind("warning: ", 0), 0u);
    const ProcessResult kept = run_sim({"-i", f.dir.file("loud.wav"), "-o", out, "--bits", "32"});
    EXPECT_EQ(kept.err, "");
    // A format without floats clips too, and the warning names only the
    // remedies it takes.
    for (const char *name : {"out.flac", "out.ogg"}) {
        const ProcessResult other = run_sim({"-i", f.dir.file("loud.wav"), "-o", f.dir.file(name)});
        EXPECT_EQ(other.status, 0);
        EXPECT_NE(other.err.find("were clipped at full scale; use --level or --loudness.\n"),
                  std::string::npos)
            << name << ": " << other.err;
    }
}

// The clipped samples that the warning and the report count are those
// beyond full scale either way: as many as the same run's float output
// holds with |x| > 1, in 16 and in 24 bits.  The input is loud enough that
// the output goes beyond full scale both ways.
TEST(Output, ClippedSamplesCountedBothWays)
{
    Fixtures f;
    std::vector<float> loud = sound_fixtures::speech_like(22050, 22050, 2205);
    for (float &v : loud)
        v *= 3.0f;
    const std::string in = f.dir.file("loud.wav");
    sound_fixtures::write_float_wave(in, 1, 22050, loud);
    const std::string out = f.dir.file("out.wav");
    ASSERT_EQ(run_sim({"-i", in, "-o", out, "--bits", "32"}).status, 0);
    const test_support::DecodedSound kept = sound_fixtures::decoded(out);
    ASSERT_TRUE(kept.ok);
    uint64_t above = 0, below = 0;
    for (float v : kept.samples) {
        above += v > 1.0f ? 1 : 0;
        below += v < -1.0f ? 1 : 0;
    }
    ASSERT_GT(above, 0u);
    ASSERT_GT(below, 0u);
    const std::string count = std::to_string(above + below);
    for (const char *bits : {"16", "24"}) {
        const std::string report = f.dir.file("report.json");
        const ProcessResult r = run_sim({"-i", in, "-o", out, "--bits", bits, "--report", report});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "warning: " + count + " samples of \"" + out +
                             "\" were clipped at full scale; use --level, --loudness or --bits "
                             "32.\n")
            << bits << " bits";
        const std::vector<uint8_t> bytes = test_support::read_file_bytes(report);
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_NE(text.find("\"clipped_samples\": " + count + "}"), std::string::npos)
            << bits << " bits: " << text.substr(text.find("\"levels\""), 400);
    }
}

// The number after the first "KEY": within the object that "OBJECT": opens
// (anywhere for an empty OBJECT), NaN when either is missing.
double report_number(const std::string &text, const std::string &object, const std::string &key)
{
    const size_t open = object.empty() ? 0 : text.find("\"" + object + "\": ");
    if (open == std::string::npos)
        return std::nan("");
    const size_t at = text.find("\"" + key + "\": ", open);
    if (at == std::string::npos)
        return std::nan("");
    return std::strtod(text.c_str() + at + key.size() + 4, nullptr);
}

// 20 log10 of the magnitude of a cascade at f.
double cascade_db(const sim::Cascade &cascade, double f, double rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / rate);
    std::complex<double> h = 1.0;
    for (uint32_t s = 0; s < cascade.count; ++s) {
        const sim::Section &q = cascade.sections[s];
        h *= (q.b0 + q.b1 * z1 + q.b2 * z1 * z1) / (1.0 + q.a1 * z1 + q.a2 * z1 * z1);
    }
    return 20.0 * std::log10(std::abs(h));
}

struct FilterReportCase {
    uint32_t order;
    bool causal;
    double edgeGainDb;
    double slopeDbPerOctave;
};

void PrintTo(const FilterReportCase &c, std::ostream *os)
{
    *os << "order " << c.order << (c.causal ? ", causal" : ", zero phase");
}

class FilterReport : public ::testing::TestWithParam<FilterReportCase> {};

// The report states the filters' properties: the band-pass's gain at its
// edges and the slope of its skirts, the envelope low-pass's gain at its
// cutoff, each as the number the filtering gives (forward and backward
// squares the design's magnitude: twice the dB).  Each is checked against
// its value and measured: the edge gain in the run, as the report's RMS of
// the analysis band for a tone at the band's lower edge over the tone's RMS
// (4 s, so the filters' start and end are within 0.05 dB); the slope and
// the cutoff gain on the designs of the report's edges and rate, the slope
// between 1/64 and 1/32 of the lower edge, where the skirt has reached its
// asymptote (6.02 dB an octave a pole pair, within 1 %).
TEST_P(FilterReport, StatesThePropertiesItsFiltersHave)
{
    const FilterReportCase &c = GetParam();
    Fixtures f;
    const double rate = 22050, low = 1000, high = 2000, amplitude = 0.5;
    std::vector<float> tone(size_t(4 * rate));
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(amplitude * std::sin(2 * kPi * low * double(i) / rate));
    const std::string in = f.dir.file("tone.wav");
    sound_fixtures::write_float_wave(in, 1, 22050, tone);
    const std::string report = f.dir.file("report.json");
    std::vector<std::string> args = {"-i",       in,          "-o",      f.dir.file("out.wav"),
                                     "--edges",  "1000,2000", "--order", std::to_string(c.order),
                                     "--report", report};
    if (c.causal)
        args.push_back("--causal");
    ASSERT_EQ(run_sim(args).status, 0);
    const std::vector<uint8_t> bytes = test_support::read_file_bytes(report);
    const std::string text(bytes.begin(), bytes.end());

    const double edgeGain = report_number(text, "band_filter", "edge_gain_db");
    const double slope = report_number(text, "band_filter", "slope_db_per_octave");
    const double cutoffGain = report_number(text, "envelope", "cutoff_gain_db");
    EXPECT_EQ(edgeGain, c.edgeGainDb);
    EXPECT_EQ(slope, c.slopeDbPerOctave);
    EXPECT_EQ(cutoffGain, c.edgeGainDb);
    EXPECT_EQ(report_number(text, "band_filter", "order"), c.order);
    ASSERT_EQ(report_number(text, "analysis_bands", "low_hz"), low);
    ASSERT_EQ(report_number(text, "analysis_bands", "high_hz"), high);
    ASSERT_EQ(report_number(text, "", "sample_rate_hz"), rate);

    const double passes = c.causal ? 1.0 : 2.0;
    const double bandRms = report_number(text, "analysis_bands", "rms");
    EXPECT_NEAR(20 * std::log10(bandRms / (amplitude / std::sqrt(2.0))), edgeGain, 0.05);
    const sim::Cascade band = sim::design_band_pass(c.order, low, high, rate);
    EXPECT_NEAR(passes * cascade_db(band, low, rate), edgeGain, 0.01);
    EXPECT_NEAR(passes * cascade_db(band, high, rate), edgeGain, 0.01);
    const double skirt =
        passes * (cascade_db(band, low / 32, rate) - cascade_db(band, low / 64, rate));
    EXPECT_NEAR(skirt, slope, 0.01 * slope);
    const double cutoff = report_number(text, "envelope", "cutoff_hz");
    const sim::Cascade envelope = sim::design_low_pass(
        static_cast<uint32_t>(report_number(text, "envelope", "order")), cutoff, rate);
    EXPECT_NEAR(passes * cascade_db(envelope, cutoff, rate), cutoffGain, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, FilterReport,
    ::testing::Values(FilterReportCase{1, false, -6.02, 12}, FilterReportCase{3, false, -6.02, 36},
                      FilterReportCase{8, false, -6.02, 96}, FilterReportCase{1, true, -3.01, 6},
                      FilterReportCase{3, true, -3.01, 18}, FilterReportCase{8, true, -3.01, 48}),
    [](const ::testing::TestParamInfo<FilterReportCase> &p) {
        return std::string(p.param.causal ? "Causal" : "ZeroPhase") + "Order" +
               std::to_string(p.param.order);
    });

// Whatever the input's scale, a run writes finite samples, and under a
// level or loudness a peak at most 0 dBFS (a peak level within a float
// step of the level); or it refuses with one of the two sentences and
// leaves no output.  Speech from 1e-30 to 1e36 of full scale is brought to
// every level; silence and subnormal speech are too faint.
TEST(Output, FiniteAndWithinFullScaleAtAnyScale)
{
    Fixtures f;
    const std::vector<float> speech = sound_fixtures::speech_like(22050, 22050, 2205);
    const struct {
        double scale;
        bool reachable;
    } inputs[] = {{1e-30, true}, {1e-20, true}, {3.0, true},
                  {1e36, true},  {0.0, false},  {1e-42, false}};
    const std::vector<std::vector<std::string>> levels = {
        {"--level", "0"}, {"--level", "-6"}, {"--loudness", "-5"}, {"--loudness", "-23"}, {}};
    const std::string out = f.dir.file("scaled-out.wav");
    for (const auto &input : inputs) {
        std::vector<float> scaled(speech.size());
        for (size_t i = 0; i < speech.size(); ++i)
            scaled[i] = static_cast<float>(speech[i] * input.scale);
        const std::string in = f.dir.file("scaled.wav");
        sound_fixtures::write_float_wave(in, 1, 22050, scaled);
        for (const std::vector<std::string> &level : levels) {
            for (const char *filtering : {"--causal", ""}) {
                std::vector<std::string> args = {"-i", in, "-o", out, "--bits", "32"};
                args.insert(args.end(), level.begin(), level.end());
                if (*filtering != '\0')
                    args.push_back(filtering);
                const std::string name = std::to_string(input.scale) + " " +
                                         (level.empty() ? "rms" : level[0] + " " + level[1]) + " " +
                                         filtering;
                SCOPED_TRACE(name);
                const ProcessResult r = run_sim(args);
                if (!input.reachable && !level.empty()) {
                    EXPECT_EQ(r.status, 1);
                    EXPECT_EQ(r.err, "Error: The input is too faint to be brought to " + level[1] +
                                         (level[0] == "--level" ? " dBFS.\n" : " LUFS.\n"));
                    EXPECT_FALSE(test_support::file_exists(out));
                    continue;
                }
                ASSERT_EQ(r.status, 0) << r.err;
                const test_support::DecodedSound sound = sound_fixtures::decoded(out);
                ASSERT_TRUE(sound.ok);
                float peak = 0.0f;
                for (float v : sound.samples) {
                    ASSERT_TRUE(std::isfinite(v));
                    peak = std::max(peak, std::fabs(v));
                }
                if (!level.empty()) {
                    EXPECT_LE(peak, 1.0f);
                }
                if (!level.empty() && level[0] == "--level") {
                    // The gain is rounded to float, the product again.
                    EXPECT_NEAR(peak, std::pow(10.0, std::stod(level[1]) / 20.0), 3e-7);
                }
                ASSERT_EQ(std::remove(out.c_str()), 0);
            }
        }
    }
}

// The report holds every parameter as used: the edges exactly as computed
// (shortest decimal that reads back), in Hz and mm, and the rest.
TEST(Report, EveryParameterAsUsed)
{
    Fixtures f;
    const std::string report = f.dir.file("report.json");
    // Most of these options ask for something other than a plain run does, so that the report must
    // show what was used and not a fixed text.
    ASSERT_EQ(run_sim({"-i", f.dir.file("speech.wav"), "-o", f.dir.file("out.wav"), "--bands", "4",
                       "--greenwood-k", "1", "--n-of-m", "2:250", "--shift", "2", "--seed", "7",
                       "--report", report})
                  .status,
              0);
    const std::vector<uint8_t> bytes = test_support::read_file_bytes(report);
    const std::string text(bytes.begin(), bytes.end());
    // The expected edges come from the library function, given the same band count, range and k as
    // the run; 4 bands have 5 edges, and edges[1] is the top of the first band.
    const std::vector<double> edges = sim::band_edges(sim::Spacing::kGreenwood, 4, 100, 8000, 1.0);
    // Some fields are derived: order 3 gives a band-pass of 6 poles, and 22050 / 250 = 88.2 gives
    // frames of 88 samples. Strings that span two fields also fix their order and spacing.
    for (const std::string &field :
         {std::string("\"version\": \"") + VOCODER_VERSION_STRING + "\"", std::string("\"k\": 1,"),
          std::string("\"bands\": 4,"), std::string("\"spacing\": \"greenwood\""),
          std::string("\"sample_rate_hz\": 22050,"), std::string("\"samples\": 22050,"),
          std::string("\"order\": 3, \"poles\": 6"),
          std::string("\"filtering\": \"zero-phase (forward and backward)\""),
          std::string("\"cutoff_hz\": 160, \"order\": 2"),
          std::string("\"rectification\": \"half-wave\""),
          std::string(
              "\"n_of_m\": {\"n\": 2, \"m\": 4, \"frame_rate_hz\": 250, \"frame_samples\": 88"),
          std::string("\"seed\": 7"), std::string("\"shift_mm\": 2,"),
          std::string("\"refiltered\": true"), std::string("\"high_hz\": 8000, \"centre_hz\""),
          std::string("\"low_hz\": 100, \"high_hz\": ")}) {
        EXPECT_NE(text.find(field), std::string::npos) << field;
    }
    char edge[64];
    // Seventeen significant digits bring back every finite double, so this is a valid starting
    // text and the loop below finds a match at 17 digits at the latest.
    std::snprintf(edge, sizeof edge, "\"high_hz\": %.17g", edges[1]);
    std::string shortest = edge;
    // Tries one digit more each time and stops at the first text that reads back as the same
    // double: 0.1 would stop at one digit, although %.17g writes it as 0.10000000000000001.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(edge, sizeof edge, "%.*g", digits, edges[1]);
        if (std::strtod(edge, nullptr) == edges[1]) {
            shortest = std::string("\"high_hz\": ") + edge;
            break;
        }
    }
    // An inner edge is computed and not given on the command line, so it shows a loss of digits
    // that 100 or 8000 would not.
    EXPECT_NE(text.find(shortest), std::string::npos) << shortest;
}

// Targets named through links, and what a refused run leaves: a link or a
// hard link to the input is the input; a report that cannot be written
// leaves an existing output untouched, with no temporary file beside it;
// a report on standard output while the audio goes to a file, and the
// other way round, keeps each stream whole.
TEST(Targets, LinksAndWhatARefusedRunLeaves)
{
    Fixtures f;
    const std::string in = f.dir.file("speech.wav");
    const std::string out = f.dir.file("out.wav");
    ASSERT_EQ(symlink("speech.wav", f.dir.file("link.wav").c_str()), 0);
    ASSERT_EQ(link(in.c_str(), f.dir.file("hard.wav").c_str()), 0);
    const std::vector<uint8_t> speech = test_support::read_file_bytes(in);
    for (const char *name : {"link.wav", "hard.wav"}) {
        const std::string target = f.dir.file(name);
        const ProcessResult r = run_sim({"-i", in, "-o", target});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, "Error: The output \"" + target + "\" is an input of this run.\n");
        const ProcessResult report = run_sim({"-i", in, "-o", out, "--report", target});
        EXPECT_EQ(report.status, 1) << name;
        EXPECT_EQ(report.err,
                  "Error: The report \"" + target + "\" is an input or the output of this run.\n");
        EXPECT_EQ(test_support::read_file_bytes(in), speech) << name;
    }

    ASSERT_EQ(run_sim({"-i", in, "-o", out, "--bits", "32"}).status, 0);
    const std::vector<uint8_t> audio = test_support::read_file_bytes(out);
    const std::vector<std::string> names = test_support::names_in(f.dir.path());
    const ProcessResult missing =
        run_sim({"-i", in, "-o", out, "--seed", "2", "--report", f.dir.file("none/r.json")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(test_support::read_file_bytes(out), audio);
    EXPECT_EQ(test_support::names_in(f.dir.path()), names);

    // The report alone on standard output; then the audio there and the
    // report in a file, both as the file run writes them.
    const ProcessResult json = run_sim({"-i", in, "-o", out, "--bits", "32", "--report", "-"});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out.rfind("{\n  \"program\": \"vocoder-sim\"", 0), 0u) << json.out;
    EXPECT_EQ(json.out.back(), '\n');
    EXPECT_EQ(test_support::read_file_bytes(out), audio);
    test_support::RunOptions toFile;
    toFile.stdoutPath = f.dir.file("piped.wav");
    const std::string report = f.dir.file("r.json");
    const ProcessResult piped =
        run_sim({"-i", in, "-o", "-", "--bits", "32", "--report", report}, toFile);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(test_support::read_file_bytes(f.dir.file("piped.wav")), audio);
    const std::vector<uint8_t> written = test_support::read_file_bytes(report);
    EXPECT_EQ(std::string(written.begin(), written.end()).rfind("{\n  \"program\"", 0), 0u);
}

}  // namespace
