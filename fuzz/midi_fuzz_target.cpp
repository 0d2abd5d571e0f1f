// libFuzzer entry for MIDI files: every input is read as a standard MIDI
// file; one that is read is played by the note synth over a short signal
// (every track and channel as noise voices, which build no tables, and its
// first track and channel alone as saws), so that hostile timing, bends
// and note counts reach the synth too.
#include "audio_in/midi_file.h"
#include "sound/midi_notes.h"
#include "sound/note_synth.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MidiSong song;
    std::string why;
    if (!parse_midi_file(data, size, song, why)) {
        if (why.empty())
            std::abort();  // a refusal always has its reason
        return 0;
    }
    // 8000 Hz keeps the tables small; 2000 frames are a quarter second.
    constexpr uint32_t kRate = 8000;
    VoiceShape noise;
    noise.wave = SynthWave::kNoise;
    for (const bool all : {true, false}) {
        const MidiChoice choice = all ? MidiChoice{} : MidiChoice{1, 1};
        NoteSynth synth(all ? noise : VoiceShape{}, midi_note_events(song, choice, kRate), kRate,
                        true, 2000);
        std::vector<float> out(2000 * 2);
        if (synth.read(out.data(), 2000) != 2000)
            std::abort();
    }
    return 0;
}
