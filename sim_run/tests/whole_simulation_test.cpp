// simulate_whole against the program: for the same settings, the values it
// gives are the ones vocoder-sim writes with --bits 32, bit for bit, with
// the same warnings; and its refusals are the program's sentences with the
// signal named "The input".
#include "sim_run/whole_simulation.h"

#include "sound_fixtures.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRate = 22050;

struct ProgramOutput {
    std::vector<float> samples;
    std::vector<std::string> warnings;  // without "warning: "
};

// vocoder-sim -i (input) -o out.wav --bits 32 WORDS.
ProgramOutput run_program(const std::vector<float> &input, uint32_t rate,
                          const std::vector<std::string> &words)
{
    test_support::TempDir dir;
    sound_fixtures::write_float_wave(dir.file("in.wav"), 1, rate, input);
    std::vector<std::string> args = {"-i", dir.file("in.wav"), "-o", dir.file("out.wav"), "--bits",
                                     "32"};
    args.insert(args.end(), words.begin(), words.end());
    const test_support::ProcessResult r = test_support::run_program(VOCODER_SIM_EXECUTABLE, args);
    EXPECT_EQ(r.status, 0) << r.err;
    ProgramOutput output;
    output.samples = sound_fixtures::decoded(dir.file("out.wav")).samples;
    for (size_t at = 0; at < r.err.size();) {
        const size_t end = r.err.find('\n', at);
        const std::string line = r.err.substr(at, end - at);
        EXPECT_EQ(line.rfind("warning: ", 0), 0u) << line;
        output.warnings.push_back(line.substr(9));
        at = end + 1;
    }
    return output;
}

struct Case {
    const char *name;
    std::vector<std::string> words;
    sim::SimSettings settings;
    SimLevelControls level;
    size_t warnings = 0;  // the program's
    SimStimulus stimulus = {};
};

std::vector<Case> cases()
{
    std::vector<Case> list;
    list.push_back({"defaults", {}, {}, {}});
    sim::SimSettings s;
    s.bands = 4;
    s.spacing = sim::Spacing::kLog;
    s.causal = true;
    s.carrier = sim::CarrierKind::kSine;
    s.keptBands = 2;
    list.push_back({"causal sine n-of-m, level",
                    {"--bands", "4", "--spacing", "log", "--causal", "--carrier", "sine",
                     "--n-of-m", "2", "--level", "-3"},
                    s,
                    {-3.0, std::nullopt, "-3 dBFS"}});
    s = sim::SimSettings{};
    s.edges = std::vector<double>{200, 700, 1800, 5000};
    s.shiftMm = 1.5;
    s.refilter = false;
    s.rectify = sim::Rectify::kFull;
    s.envelopeCutoff = 50;
    s.envelopeOrder = 4;
    list.push_back({"table, shift, loudness",
                    {"--edges", "200,700,1800,5000", "--shift", "1.5", "--no-refilter", "--rectify",
                     "full", "--envelope", "50:4", "--loudness", "-20"},
                    s,
                    {std::nullopt, -20.0, "-20 LUFS"}});
    // The input peaks near 0.3: -5 LUFS needs more gain than a 0 dBFS peak
    // allows, so the gain stops there and the program warns.
    list.push_back({"loudness stops at the peak",
                    {"--loudness", "-5"},
                    {},
                    {std::nullopt, -5.0, "-5 LUFS"},
                    1});
    // The pre-emphasis carries its last sample from one block of the input
    // to the next; the ramps are applied with the gain, after the level is
    // measured.
    list.push_back({"pre-emphasis and ramps, at a peak level",
                    {"--pre-emphasis", "700", "--ramp", "40.5", "--level", "-2"},
                    {},
                    {-2.0, std::nullopt, "-2 dBFS"},
                    0,
                    {700.0, 40.5}});
    return list;
}

std::vector<float> speech(size_t frames)
{
    std::vector<float> samples = sound_fixtures::speech_like(frames, kRate, 2205);
    for (float &v : samples)
        v *= 0.3f;
    return samples;
}

bool same_bits(const std::vector<float> &a, const std::vector<float> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(WholeSimulation, EqualsTheProgramsFloatOutput)
{
    const std::vector<float> input = speech(kRate);
    const test_support::TempDir scratch;
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        const ProgramOutput expected = run_program(input, kRate, c.words);
        ASSERT_EQ(expected.warnings.size(), c.warnings);
        // In memory, and through the scratch file on 3 threads.
        for (const uint64_t budget : {uint64_t(1) << 30, uint64_t(0)}) {
            sim::SimRunOptions run;
            run.threads = budget == 0 ? 3 : 1;
            run.memoryBudget = budget;
            run.scratchFolder = scratch.path();
            std::vector<float> output(input.size());
            const WholeSimulationOutcome outcome =
                simulate_whole(c.settings, c.level, input.data(), input.size(), kRate, run,
                               output.data(), c.stimulus);
            EXPECT_EQ(outcome.failure, WholeSimulationOutcome::Failure::kNone) << outcome.problem;
            EXPECT_TRUE(same_bits(output, expected.samples));
            EXPECT_EQ(outcome.warnings, expected.warnings);
        }
    }
}

TEST(WholeSimulation, MayWriteOverItsInput)
{
    std::vector<float> samples = speech(kRate / 2);
    const ProgramOutput expected = run_program(samples, kRate, {});
    const WholeSimulationOutcome outcome =
        simulate_whole({}, {}, samples.data(), samples.size(), kRate, {}, samples.data());
    EXPECT_EQ(outcome.failure, WholeSimulationOutcome::Failure::kNone);
    EXPECT_TRUE(same_bits(samples, expected.samples));
}

TEST(WholeSimulation, RefusesWhatTheProgramRefuses)
{
    const std::vector<float> input = speech(kRate);
    using Failure = WholeSimulationOutcome::Failure;
    struct Refusal {
        sim::SimSettings settings;
        uint64_t length;
        uint32_t rate;
        std::string problem;
        SimStimulus stimulus = {};
    };
    sim::SimSettings causal;
    causal.causal = true;
    const Refusal refusals[] = {
        // Zero phase: the odd extension of an order-3 band-pass (3 sections)
        // is 3 (2 x 3 + 1) = 21 samples, and the input must be longer.
        {{},
         10,
         kRate,
         "The input holds 10 samples; zero-phase filtering at these orders needs at least 22 "
         "(or use --causal)."},
        // 8000 Hz is half of 16000: the top band reaches it; 0.49 x 16000,
        // rounded down to 100 Hz, fits.
        {{},
         kRate,
         16000,
         "Band 8 reaches 8000.00 Hz, at or above half the sample rate (8000 Hz); --range "
         "100:7800 would fit."},
        // Before the length: the program refuses the cutoff first.
        {{},
         10,
         kRate,
         "The pre-emphasis cutoff 5513 Hz is above a quarter of the sample rate (5512.5 Hz).",
         {5513.0, 0.0}},
    };
    for (const Refusal &r : refusals) {
        std::vector<float> output(r.length);
        const WholeSimulationOutcome outcome = simulate_whole(
            r.settings, {}, input.data(), r.length, r.rate, {}, output.data(), r.stimulus);
        EXPECT_EQ(outcome.failure, Failure::kSettings);
        EXPECT_EQ(outcome.problem, r.problem);
    }
    // Causal filtering takes a single sample.
    float one = 0.25f;
    EXPECT_EQ(simulate_whole(causal, {}, &one, 1, kRate, {}, &one).failure, Failure::kNone);
}

TEST(WholeSimulation, AStopEndsItAsStopped)
{
    const std::vector<float> input = speech(kRate / 2);
    std::atomic<bool> stop{true};
    sim::SimRunOptions run;
    run.threads = 2;
    run.stop = &stop;
    std::vector<float> output(input.size());
    const WholeSimulationOutcome outcome =
        simulate_whole({}, {}, input.data(), input.size(), kRate, run, output.data());
    EXPECT_EQ(outcome.failure, WholeSimulationOutcome::Failure::kStopped);
    EXPECT_EQ(outcome.problem, sim::kStoppedProblem);
}

}  // namespace
