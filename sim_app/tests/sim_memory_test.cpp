// vocoder-sim's memory: the process's peak resident set stays within
// 256 MiB for inputs whose passes need more, alone and as the rows of a
// manifest; under an address-space limit a run either succeeds or ends
// with "Error: Out of memory." and status 1, leaving no file, and threads
// that cannot be started leave the run on fewer with the same bytes.
#include "sound_fixtures.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include <sys/resource.h>

namespace {

using test_support::ProcessResult;
using test_support::TempDir;

ProcessResult run_sim(const std::vector<std::string> &args)
{
    return test_support::run_program(VOCODER_SIM_EXECUTABLE, args);
}

// vocoder-sim with the address space limited to `kilobytes` (ulimit -v,
// through /bin/sh, which then executes the program itself).
ProcessResult run_sim_within(uint64_t kilobytes, const std::vector<std::string> &args)
{
    std::vector<std::string> words = {"-c", "ulimit -v \"$0\" && exec \"$@\"",
                                      std::to_string(kilobytes), VOCODER_SIM_EXECUTABLE};
    words.insert(words.end(), args.begin(), args.end());
    return test_support::run_program("/bin/sh", words);
}

// The largest resident set of any child this process has waited for, in
// bytes.
uint64_t children_peak_bytes()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

std::vector<float> speech(size_t frames, uint32_t rate)
{
    std::vector<float> samples = sound_fixtures::speech_like(frames, rate, rate / 10);
    for (float &v : samples)
        v *= 0.3f;
    return samples;
}

std::string write_manifest(const TempDir &dir, const std::string &input, int rows)
{
    std::string text = "input,output,seed\n";
    for (int i = 1; i <= rows; ++i)
        text += input + ",out" + std::to_string(i) + ".wav," + std::to_string(i) + "\n";
    const std::string path = dir.file("m.csv");
    EXPECT_TRUE(
        test_support::write_file_bytes(path, std::vector<uint8_t>(text.begin(), text.end())));
    return path;
}

// Before one budget held the whole process, 64 bands over 150 s at 8000 Hz
// kept 317 MB of passes in memory, and six rows of 8 bands over as long on
// six threads 290 MB together.
TEST(Memory, PeakResidentSetWithinTheBound)
{
    if (!sound_fixtures::kAddressSpaceLimits)
        GTEST_SKIP() << "a sanitizer build keeps shadow memory beside every page";
    TempDir dir;
    sound_fixtures::write_float_wave(dir.file("long.wav"), 1, 8000, speech(1200000, 8000));
    const std::string manifest = write_manifest(dir, "long.wav", 6);
    const std::vector<std::vector<std::string>> runs = {
        {"-i", dir.file("long.wav"), "-o", dir.file("out.wav"), "--bands", "64", "--range",
         "100:3800"},
        {"--manifest", manifest, "--range", "100:3800", "--threads", "6"},
        // The rows at one level: their outputs kept in a scratch file
        // between the passes.
        {"--manifest", manifest, "--range", "100:3800", "--threads", "6", "--set-level", "-30",
         "--report", dir.file("summary.csv")},
    };
    for (const std::vector<std::string> &args : runs) {
        SCOPED_TRACE(args.back());
        const ProcessResult r = run_sim(args);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_LE(children_peak_bytes(), uint64_t(256) << 20);
    }
}

// Each run is tried under address-space limits from 6 MiB up: below some
// limit the program cannot even start (the loader's message, status 127);
// above it every run succeeds or ends with the one message and leaves no
// file, temporary or not; and some do each.
TEST(Memory, OutOfMemoryEndsARunWithOneMessageAndLeavesNoFile)
{
    if (!sound_fixtures::kAddressSpaceLimits)
        GTEST_SKIP() << "a sanitizer build cannot run under an address-space limit";
    TempDir dir;
    sound_fixtures::write_float_wave(dir.file("in.wav"), 1, 22050, speech(22050, 22050));
    const std::string manifest = write_manifest(dir, "in.wav", 3);
    const std::vector<std::string> inputs = {"in.wav", "m.csv"};
    const std::string out = dir.file("out.wav");
    const std::vector<std::vector<std::string>> runs = {
        {"-i", dir.file("in.wav"), "-o", out},
        {"-i", dir.file("in.wav"), "-o", out, "--threads", "1", "--loudness", "-23"},
        {"-i", dir.file("in.wav"), "-o", out, "--n-of-m", "3", "--threads", "4", "--bits", "24"},
        // The rows one at a time: with rows side by side at the edge of the
        // limit, libsndfile can crash inside sf_open when one of its own
        // allocations fails while another row allocates (about one run in
        // three hundred under load); the program cannot catch that.
        {"--manifest", manifest, "--threads", "1"},
        {"--manifest", manifest, "--threads", "1", "--set-level", "-30"},
    };
    for (const std::vector<std::string> &args : runs) {
        int refusals = 0;
        int successes = 0;
        // In steps of 1 MiB: the span in which a run starts but runs out of
        // memory is a few MiB wide, and where it lies moves with the
        // libraries the program loads.
        for (uint64_t megabytes = 6; megabytes <= 60; megabytes += 1) {
            SCOPED_TRACE(args.back() + " " + std::to_string(megabytes) + " MiB");
            const ProcessResult r = run_sim_within(megabytes * 1024, args);
            ASSERT_TRUE(r.exited) << "ended by signal " << r.signal << "; " << r.err;
            if (r.status == 127 && r.out.empty())
                continue;
            std::vector<std::string> names = test_support::names_in(dir.path());
            if (r.status == 0) {
                EXPECT_EQ(r.err, "");
                ++successes;
            } else {
                EXPECT_EQ(r.status, 1);
                ++refusals;
                // One line a failed row, or one for the program.
                for (size_t at = 0; at < r.err.size();) {
                    const size_t end = r.err.find('\n', at);
                    ASSERT_NE(end, std::string::npos) << r.err;
                    const std::string line = r.err.substr(at, end - at);
                    const std::string rowEnd = "\"): Out of memory.";
                    EXPECT_TRUE(
                        line == "Error: Out of memory." ||
                        (line.rfind("Error: Manifest row ", 0) == 0 &&
                         line.size() > rowEnd.size() &&
                         line.compare(line.size() - rowEnd.size(), rowEnd.size(), rowEnd) == 0))
                        << line;
                    at = end + 1;
                }
            }
            // The inputs, and the outputs of the rows (or run) written.
            for (const std::string &name : names) {
                if (name == "in.wav" || name == "m.csv")
                    continue;
                EXPECT_EQ(name.rfind("out", 0), 0u) << name;
                EXPECT_TRUE(r.status == 0 || args[0] == "--manifest") << name;
                EXPECT_TRUE(sound_fixtures::decoded(dir.file(name)).ok) << name;
                std::remove(dir.file(name).c_str());
            }
        }
        EXPECT_GT(refusals, 0) << args.back();
        EXPECT_GT(successes, 0) << args.back();
    }
}

// Under limits of address space from what one thread needs up to what
// sixteen threads' stacks alone would take (8 MiB each), a run asked for
// sixteen threads either goes on the threads that could be started, with
// the bytes of one thread, or ends with the one message and no output; no
// limit ends it otherwise, and some limit below sixteen stacks' worth lets
// it succeed.  (Where the boundaries lie depends on the program's own
// mappings, which grow with what it links; the rule does not.)
TEST(Memory, ThreadsThatCannotStartLeaveFewerWithTheSameBytes)
{
    if (!sound_fixtures::kAddressSpaceLimits)
        GTEST_SKIP() << "a sanitizer build cannot run under an address-space limit";
    TempDir dir;
    sound_fixtures::write_float_wave(dir.file("in.wav"), 1, 22050, speech(44100, 22050));
    const std::vector<std::string> words = {"-i", dir.file("in.wav"), "--bits",
                                            "32", "--bands",          "16"};
    std::vector<std::string> one = words;
    one.insert(one.end(), {"-o", dir.file("one.wav"), "--threads", "1"});
    ASSERT_EQ(run_sim(one).status, 0);
    const std::vector<uint8_t> expected = test_support::read_file_bytes(dir.file("one.wav"));

    // The smallest limit, in steps of 8 MiB, at which one thread does.
    uint64_t least = 0;
    for (uint64_t megabytes = 16; megabytes <= 512 && least == 0; megabytes += 8) {
        std::vector<std::string> alone = words;
        alone.insert(alone.end(), {"-o", dir.file("alone.wav"), "--threads", "1"});
        if (run_sim_within(megabytes * 1024, alone).status == 0)
            least = megabytes;
    }
    ASSERT_GT(least, 0u) << "one thread did not run within 512 MiB";

    std::vector<std::string> many = words;
    many.insert(many.end(), {"-o", dir.file("many.wav"), "--threads", "16"});
    unsigned successes = 0;
    for (uint64_t megabytes = least; megabytes < least + 15 * 8; megabytes += 4) {
        std::remove(dir.file("many.wav").c_str());
        const ProcessResult r = run_sim_within(megabytes * 1024, many);
        ASSERT_TRUE(r.exited) << megabytes << " MiB: ended by signal " << r.signal;
        if (r.status == 0) {
            ++successes;
            EXPECT_EQ(r.err, "") << megabytes << " MiB";
            EXPECT_EQ(test_support::read_file_bytes(dir.file("many.wav")), expected)
                << megabytes << " MiB";
        } else {
            EXPECT_EQ(r.status, 1) << megabytes << " MiB";
            EXPECT_EQ(r.err, "Error: Out of memory.\n") << megabytes << " MiB";
            EXPECT_NE(access(dir.file("many.wav").c_str(), F_OK), 0) << megabytes << " MiB";
        }
    }
    EXPECT_GT(successes, 0u) << "no limit from " << least << " MiB let fewer threads do it";
}

}  // namespace
