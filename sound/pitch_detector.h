// The fundamental of a voice, frame by frame: the YIN method (de Cheveigne
// and Kawahara, "YIN, a fundamental frequency estimator for speech and
// music", 2002).
//
// Frame k looks at the window of kPitchWindowAt44k samples (scaled with the
// rate) that starts at sample k * kPitchHop; past the signal's end the
// window holds zeros.  Its pitch belongs to the window's middle, so a
// carrier that follows it looks half a window ahead of the frame it plays.
//
// In each frame the difference function d(tau) of the window's first half
// against the window shifted by tau is taken through its cumulative-mean
// normalisation d'(tau); the period is the first tau in the pitch range
// where d' falls below the threshold, walked down to its local minimum and
// refined by a parabola through it and its neighbours.  A frame is voiced
// when that minimum lies below the threshold, the period gives a frequency
// in kPitchLowestHz .. kPitchHighestHz and the window's level is above
// kPitchFloorDbfs.  The arithmetic is one sequence of double operations
// per frame, the same at any block size and thread count.
#ifndef SOUND_PITCH_DETECTOR_H
#define SOUND_PITCH_DETECTOR_H

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t kPitchWindowAt44k = 2048;  // at 44100 Hz; scaled with the rate
constexpr uint32_t kPitchHop = 256;           // frames from one window to the next
constexpr double kPitchThreshold = 0.15;
constexpr double kPitchLowestHz = 60.0;
constexpr double kPitchHighestHz = 1000.0;
constexpr double kPitchFloorDbfs = -50.0;

// A voiced stretch goes on through frames whose deepest dip lies below
// this looser threshold, as long as each one's pitch stays within
// kPitchContinueSemitones of its voiced neighbour's.
constexpr double kPitchContinueThreshold = 0.6;
constexpr double kPitchContinueSemitones = 1.0;

// What one window holds: its best period as a frequency (0 when none lies
// in the range or the window is below the level floor) and the depth d' of
// its dip.
struct PitchCandidate {
    float frequency = 0.0f;
    float aperiodicity = 1.0f;
};

struct PitchFrame {
    float frequency = 0.0f;  // Hz; 0 when unvoiced
    bool voiced() const { return frequency > 0.0f; }
};

// The window at `sampleRate`: 2048 at 44100 Hz, in proportion elsewhere
// (rounded to an even count), never shorter than twice the longest period.
uint32_t pitch_window_frames(uint32_t sampleRate);

class PitchDetector {
public:
    explicit PitchDetector(uint32_t sampleRate);

    // The signal's next samples (mono).
    void push(const float *samples, size_t count);
    // Every frame that starts before the signal's end, once it has ended;
    // the detector is then spent.
    std::vector<PitchFrame> finish();

    uint32_t window() const { return window_; }

    // One window of window() samples: its candidate.
    PitchCandidate analyse(const float *window) const;

private:
    void frames_while_full();
    // d'(tau) of one window into difference_, for tau up to longestLag_ + 1.
    void normalise_difference(const float *x) const;

    uint32_t rate_;
    uint32_t window_;
    uint32_t shortestLag_;  // the period of kPitchHighestHz, rounded down
    uint32_t longestLag_;   // the period of kPitchLowestHz, rounded up
    size_t fftSize_;
    std::vector<std::complex<double>> forward_, inverse_;  // the transforms' factors
    std::vector<float> pending_;  // the samples from the next frame's start on
    uint64_t pushed_ = 0;
    std::vector<PitchCandidate> candidates_;
    mutable std::vector<std::complex<double>> a_, b_;
    mutable std::vector<double> difference_;
};

// The frames of a signal's candidates: voiced where the dip lies below
// kPitchThreshold, and on from there in either direction through the
// frames that continue the pitch (kPitchContinueThreshold).
std::vector<PitchFrame> decide_voicing(const std::vector<PitchCandidate> &candidates);

// The pitch of each voiced frame at the middle of its window: a frame's
// estimate belongs to the middle of the samples its period compares
// (earlier than the window's middle), so the pitch at a frame's middle is
// read off the line through the estimates of the frames of its voiced
// stretch that lie on either side of it (a semitone apart at most), up to
// half a window later.
std::vector<PitchFrame> retime_pitch(const std::vector<PitchFrame> &frames, uint32_t sampleRate,
                                     uint32_t window);

// Every frame of a whole signal.
std::vector<PitchFrame> detect_pitch(const float *samples, size_t count, uint32_t sampleRate);

#endif
