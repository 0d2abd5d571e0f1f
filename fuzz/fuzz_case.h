// One fuzzing case: a pair of input files cut from one byte string, run
// through the whole program path (reading, the combination tests, vocoding,
// writing).  Shared by the libFuzzer target and the regression test that
// replays the cases the fuzzer found.
#ifndef FUZZ_FUZZ_CASE_H
#define FUZZ_FUZZ_CASE_H

#include <cstddef>
#include <cstdint>
#include <string>

// Input layout:
//   bytes 0-1  split point s, little-endian, taken modulo (size - 3 + 1):
//              the carrier file is the s bytes after the header
//   byte 2     settings: bits 0-3 band count - 4, bit 4 two sections per
//              band instead of one, bits 5-6 formant shift 1, 0.25, 2 or 4,
//              bit 7 the shortest reaction time instead of the default
//   bytes 3-   the carrier file, then the modulator file
constexpr size_t kFuzzHeaderBytes = 3;

// Inputs longer than this many frames are read but not vocoded, so that one
// case stays fast; reading them is still exercised.
constexpr uint64_t kFuzzMaxFrames = 1u << 15;

struct FuzzOutcome {
    bool ran = false;     // the run was started (both files within the frame cap)
    int status = -1;      // its exit status
    std::string problem;  // empty, or what broke a rule of the run
    // The paths the two input files had during the run (they name nothing
    // afterwards); empty when the case was too short to hold them.
    std::string carrierPath;
    std::string modulatorPath;
};

// Runs one case; the output goes to `outputPath` in a folder of its own,
// which the case leaves as it found it (empty).  `problem` is set when the
// run reports success without a complete output file, fails but leaves a
// file behind, or ends with a status other than 0 or 1.
FuzzOutcome run_fuzz_case(const uint8_t *data, size_t size, const std::string &outputPath);

#endif
