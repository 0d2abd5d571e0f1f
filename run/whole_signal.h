// The run's steps on signals held whole in memory, for callers that hold
// arrays rather than files (the Python module): the engine over the whole
// signal, then what the run does between its vocoding and its writing pass
// (the peak match, the blend of --mix, a level or loudness) and the
// writer's limit, ending in the values the 32-bit float file stores.
#ifndef RUN_WHOLE_SIGNAL_H
#define RUN_WHOLE_SIGNAL_H

#include "controls/run_controls.h"
#include "sound/output_level.h"
#include "threads/threaded_vocoder.h"
#include "vocoder/vocoder.h"

#include <cstdint>
#include <functional>
#include <optional>

// vocoder_init, then every control in the run's order (the reaction time
// sets both follower times, an attack or release then replaces its own).
// False when vocoder_init refuses the layout, the rate or the channel count;
// the controls' ranges are the caller's precondition.
bool set_up_engine(VocoderState &state, const EngineControls &controls, uint32_t sampleRate,
                   uint32_t channelCount);

// The gain rule of a run.  The peak match: carrierPeak / outputPeak, or 1
// for a silent result, which has no finite level ratio and stays silent.
float peak_match_gain(float carrierPeak, float outputPeak);

// The gain on what will be written: `otherwise` (the peak match, or 1 for a
// blend) unless a level or loudness replaces it, measured on that signal:
// its peak `signalPeak` and, for --loudness, `meter`.
LoudnessGain written_gain(const OutputControls &controls, float otherwise, float signalPeak,
                          const LoudnessMeter *meter);

// Vocodes frameCount frames through `threads` into `output`, in calls of at
// most `maxBlock` frames (the engine counts frames in 32 bits); the result
// equals one call over the whole signal.  `output` holds frameCount x
// channelCount samples; it may be `carrier` itself, and must not overlap
// an input otherwise.
void vocode_whole(vocoder::ThreadedVocoder &threads, VocoderState *state, const float *carrier,
                  const float *modulator, float *output, uint64_t frameCount,
                  uint64_t maxBlock = UINT32_MAX);

// Replaces `vocoded`, the engine's output for `carrier` (frameCount frames
// of channelCount interleaved samples each, at sampleRate), with what the
// run writes for it: the vocoded signal at the carrier's peak, or its blend
// with the carrier, at the level or loudness the controls ask for, limited
// to -1 .. 1, each sample the value a float file stores.  Gives how
// --loudness went (its default when no loudness is asked for).
// Each pass over the signal goes in blocks of `blockFrames` frames (any
// split gives the same values), with betweenBlocks() called between them:
// what it throws ends the work and reaches the caller.
// Preconditions: channelCount and sampleRate within the engine's ranges;
// the controls within theirs; blockFrames >= 1.  std::bad_alloc when the
// loudness meter finds no memory.
LoudnessGain finish_whole_output(float *vocoded, const float *carrier, uint64_t frameCount,
                                 uint32_t channelCount, uint32_t sampleRate,
                                 const OutputControls &controls,
                                 const std::function<void()> &betweenBlocks = {},
                                 uint64_t blockFrames = 262144);

#endif
