// The output stage of a vocoder that streams while its controls change, as
// the LV2 plugin and the Python module's Vocoder share it: the output gain's
// range and its factor with the make-up, the crossfade from the old band
// layout to the new one, and the ramp of a gain that changes.  Header only,
// so that the plugin uses it without linking the sound library.
#ifndef SOUND_STREAM_CONTROLS_H
#define SOUND_STREAM_CONTROLS_H

#include <cmath>
#include <cstdint>

namespace stream_controls {

// The range of the output gain in dB, on the vocoded signal.
constexpr float kMinGainDb = -24.0f;
constexpr float kMaxGainDb = 48.0f;

// The factor on the vocoded signal: 10^(gain/20) times the make-up factor
// (1 with the make-up off), in double, rounded to float once.
inline float vocoded_gain(float gainDb, double makeup)
{
    return float(std::pow(10.0, double(gainDb) / 20.0) * makeup);
}

// The range of a peak meter of a streaming caller (the plugin's), dBFS.
constexpr float kMeterFloorDb = -90.0f;
constexpr float kMeterCeilingDb = 24.0f;

// Length of the crossfade from the old record to the new one after a change
// of bands or filters.
constexpr double kCrossfadeSeconds = 0.005;
// Length of the ramp of the wet and dry gains after a change of mix or gain.
constexpr double kGainRampSeconds = 0.005;

// One sample of the crossfade from the old record's output to the new
// one's, fadeIn of the way (0 .. 1), in double, rounded to float once.
inline float crossfade_sample(float old, float fresh, double fadeIn)
{
    return float((1.0 - fadeIn) * old + fadeIn * fresh);
}

// A gain that moves linearly to a new target over a fixed number of frames.
struct GainRamp {
    float value = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    uint32_t remaining = 0;

    void jump(float v)
    {
        value = target = v;
        remaining = 0;
    }
    void move_to(float v, uint32_t frames)
    {
        if (v == target)
            return;
        target = v;
        remaining = frames;
        step = (target - value) / float(frames);
    }
    float next()
    {
        if (remaining != 0) {
            --remaining;
            value = remaining != 0 ? value + step : target;
        }
        return value;
    }
};

}  // namespace stream_controls

#endif
