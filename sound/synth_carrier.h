// The built-in carrier: a band-limited sawtooth or pulse chord, or white
// noise, of a given length and rate, with its peak at -1 dBFS.
//
// Band-limited means additive: each voice holds exactly the harmonics below
// half the sample rate, read from one period sampled 65536 times (a table
// per harmonic count) with linear interpolation between table points.  The
// phase of a voice at frame n is its start + n * increment in 64-bit fixed
// point (the start is 0 but for the copies of an ensemble), so
// any frame can be made on its own: the signal is deterministic and can be
// produced again from any frame, block by block.
#ifndef SOUND_SYNTH_CARRIER_H
#define SOUND_SYNTH_CARRIER_H

#include "sound/harmonic_table.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct SynthRequest {
    SynthWave wave = SynthWave::kSaw;
    std::vector<double> frequencies;  // Hz; the chord of saw and pulse
    std::vector<uint64_t> phases;     // each voice's phase at frame 0 (2^64 a period); empty: all 0
    double width = 0.5;               // pulse: the high part of a period, 0.05 .. 0.95
    uint32_t seed = 1;                // noise
};

constexpr size_t kMaxSynthFrequencies = 16;

// The phase at frame 0 of the voice at `index` of the chord when it is one
// copy of an ensemble: drawn from the noise generator of `seed`.
uint64_t synth_copy_phase(uint32_t seed, size_t index);

// The stereo pair's detune: the left voice of each note is this many cents
// below the note, the right voice as many above.
constexpr double kStereoDetuneCents = 5.0;

// False when no voice of the carrier has a harmonic below half of
// sampleRate: every note (every detuned voice of a stereo pair) lies at or
// above it, and the carrier would be silent.  Noise always sounds.
bool synth_carrier_sounds(const SynthRequest &request, uint32_t sampleRate, bool stereo);

class SynthCarrier {
public:
    // Designs the voices and measures the raw signal's peak over all
    // frameCount frames (one pass, block by block, nothing kept).  `stereo`
    // gives two channels: the detuned pair, or two independent noises.
    // Precondition: sampleRate > 0; a saw or pulse request holds 1 to
    // kMaxSynthFrequencies frequencies.
    SynthCarrier(const SynthRequest &request, uint32_t sampleRate, bool stereo,
                 uint64_t frameCount);

    uint32_t channel_count() const { return channelCount_; }
    uint64_t frame_count() const { return frameCount_; }

    // The next min(frameCount, frames left) frames, interleaved, scaled so
    // that the whole signal's peak is exactly float(10^(-1/20)); returns
    // the frames written.  A signal with nothing to sound (every note above
    // half the rate: synth_carrier_sounds, which the run tests first) stays
    // silent.
    size_t read(float *out, size_t frameCount);

    // Moves the read position to `frame` (0 starts over).
    void seek(uint64_t frame);

    // The largest |x| of the signal before scaling (0 for a silent one).
    float raw_peak() const { return rawPeak_; }

private:
    struct Voice {
        uint64_t increment;  // frequency / sample rate, in units of 2^-64 cycles
        size_t table;        // index into tables_
        uint64_t start;      // the phase at frame 0
    };

    void render_raw(float *out, uint64_t firstFrame, size_t frameCount) const;
    float noise_sample(uint32_t channel, uint64_t frame) const;

    SynthWave wave_;
    uint32_t seed_;
    uint32_t channelCount_;
    uint64_t frameCount_;
    uint64_t position_ = 0;
    std::vector<std::vector<double>> tables_;  // one period, 65536 points + a guard
    std::vector<Voice> voices_[2];             // per channel
    float rawPeak_ = 0.0f;
};

// The peak every carrier is scaled to: -1 dBFS, rounded to float.
float synth_peak_level();

// The carrier's pieces, for another player of its waves.
// Harmonics of `frequency` strictly below half the rate.
uint32_t synth_harmonic_count(double frequency, double sampleRate);
// For each of `counts` (rising, distinct, each at least 1): one period of
// `wave` (saw or pulse of `width`) with harmonics 1 .. count, as the
// carrier's own tables.
std::vector<std::vector<double>> synth_wave_tables(SynthWave wave, double width,
                                                   const std::vector<uint32_t> &counts);
// A table's value at `phase` (in units of 2^-64 cycles), interpolated as
// the carrier's voices are.
double synth_table_value(const std::vector<double> &table, uint64_t phase);
// Sample `frame` of the noise carrier's channel `channel` for `seed`.
float synth_noise_value(uint32_t seed, uint32_t channel, uint64_t frame);

// Whole-signal convenience: every frame of the carrier, interleaved.
std::vector<float> synthesize_carrier(const SynthRequest &request, uint32_t sampleRate, bool stereo,
                                      uint64_t frameCount);

#endif
