// A C++ program that embeds the installed engine found by find_package:
// vocodes the test signal in one call, checks the threaded driver against it
// where that is installed, and prints the same summary as the C program.
#include "test_signal.h"

#include "vocoder/vocoder.h"
#if __has_include("vocoder/version.h")
#include "vocoder/version.h"
// Set only when the header is found, so an install without it still builds and main skips the
// version check.
#define HAVE_VOCODER_VERSION_H 1
#endif
#ifdef HAVE_VOCODER_THREADS
#include "vocoder/threaded_vocoder.h"
#endif

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Both states go through this one function, because the records are later compared byte for byte
// and must start from equal settings. The chain stops at the first refusal.
bool set_up(VocoderState &state)
{
    return vocoder_init(&state, 24, 4, kSignalRate, kSignalChannels) == 1 &&
           vocoder_set_reaction_time(&state, 0.03f) == 1 &&
           vocoder_set_formant_shift(&state, 1.0f) == 1;
}

}  // namespace

int main()
{
    // Stereo samples are interleaved, so this holds 2 * 22050 = 44100 floats against the
    // modulator's 22050.
    std::vector<float> carrier(kSignalChannels * kSignalFrames);
    std::vector<float> modulator(kSignalFrames);
    std::vector<float> output(carrier.size());
    make_test_signal(carrier.data(), modulator.data());

    // make_unique value-initialises the record, so its bytes start as zeros, which the memcmp of
    // the two records below relies on.
    const auto state = std::make_unique<VocoderState>();
    if (!set_up(*state) || vocoder_process(state.get(), carrier.data(), modulator.data(),
                                           output.data(), kSignalFrames) != 1) {
        std::puts("vocode.cpp: the engine refused the default settings or the call");
        return 1;
    }

#ifdef HAVE_VOCODER_THREADS
    {
        // Two workers, in blocks: output and final record as the simple call's.
        const auto threadedState = std::make_unique<VocoderState>();
        std::vector<float> threadedOutput(output.size());
        vocoder::ThreadedVocoder threaded(2);
        // The second call takes the remaining 22050 - 8192 = 13858 frames, starting at float 16384
        // of the carrier and output but at float 8192 of the modulator.
        const uint32_t firstBlock = 8192;
        if (!set_up(*threadedState) ||
            threaded.process(threadedState.get(), carrier.data(), modulator.data(),
                             threadedOutput.data(), firstBlock) != 1 ||
            threaded.process(threadedState.get(), carrier.data() + kSignalChannels * firstBlock,
                             modulator.data() + firstBlock,
                             threadedOutput.data() + kSignalChannels * firstBlock,
                             kSignalFrames - firstBlock) != 1) {
            std::puts("vocode.cpp: the threaded driver refused its arguments");
            return 1;
        }
        // This compares bit patterns, so even 0.0 against -0.0 counts as a difference.
        if (std::memcmp(threadedOutput.data(), output.data(), output.size() * sizeof(float)) != 0 ||
            std::memcmp(threadedState.get(), state.get(), sizeof(VocoderState)) != 0) {
            std::puts("vocode.cpp: the threaded driver differs from vocoder_process");
            return 1;
        }
    }
#endif

#ifdef HAVE_VOCODER_VERSION_H
    // With both tests passed, the linked library, the header compiled against and EXPECTED_VERSION
    // all agree.
    if (std::strcmp(vocoder_version(), VOCODER_VERSION_STRING) != 0 ||
        std::strcmp(vocoder_version(), EXPECTED_VERSION) != 0) {
        std::printf("vocode.cpp: library version %s, header %s, package %s\n", vocoder_version(),
                    VOCODER_VERSION_STRING, EXPECTED_VERSION);
        return 1;
    }
    std::printf("version=%s\n", vocoder_version());
#endif
    // The exit status is 0 only if the output is finite and fades in the modulator's pause.
    return report_output("vocode.cpp", output.data());
}
