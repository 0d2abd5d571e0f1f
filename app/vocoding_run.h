// One vocoding run: read both inputs, vocode, match the carrier's peak, store.
#ifndef APP_VOCODING_RUN_H
#define APP_VOCODING_RUN_H

#include "app/settings.h"

#include "threads/threaded_vocoder.h"
#include "vocoder/vocoder.h"

#include <cstdint>

// Vocodes `frameCount` frames in place over `carrier` through `threads` in
// consecutive calls of at most `maxBlock` frames each (the engine counts
// frames in 32 bits); the result equals one call over the whole signal.
void vocode_in_blocks(vocoder::ThreadedVocoder &threads, VocoderState *state, float *carrier,
                      const float *modulator, uint64_t frameCount, uint64_t maxBlock = UINT32_MAX);

// Runs the whole job for a complete settings record and returns the exit
// status.  Every message goes to standard output, or to standard error when
// settings.messagesOnStandardError (the output file is standard output).
int run_vocoding(const Settings &settings);

#endif
