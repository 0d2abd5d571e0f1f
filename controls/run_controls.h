// The controls of a vocoding run as records of their own: the engine's
// (with the command line's defaults, written here once) and the
// whole-signal output's.  The program's Settings derives from both; the
// Python module and the tools start from the same records.
#ifndef CONTROLS_RUN_CONTROLS_H
#define CONTROLS_RUN_CONTROLS_H

#include <cstdint>
#include <optional>

// The engine's controls of a run, with the command line's defaults.
struct EngineControls {
    uint32_t bandCount = 24;
    uint32_t filtersPerBand = 4;
    double reactionTime = 0.03;         // seconds
    double formantShift = 1.0;          // carrier frequency ratio
    std::optional<double> attackTime;   // --attack, seconds; absent: the reaction time
    std::optional<double> releaseTime;  // --release, seconds; absent: the reaction time
    std::optional<double> noiseAmount;  // --noise, 0 .. 1; absent: no noise
};

// The whole-signal options of a run; each absent gives the plain run.
struct OutputControls {
    std::optional<double> wetMix;     // --mix, 0 .. 1
    std::optional<double> levelDbfs;  // --level: the output's peak, -60 .. 0 dBFS
    std::optional<double>
        loudnessLufs;  // --loudness: integrated, -70 .. -5 LUFS; never with a level
};

#endif
