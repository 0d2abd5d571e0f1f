// Standard MIDI files written byte by byte, for the cases a sequencer's
// writer never makes: running status, a file cut short, odd chunks.
#ifndef TESTS_SUPPORT_MIDI_BYTES_H
#define TESTS_SUPPORT_MIDI_BYTES_H

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace test_support {

using Bytes = std::vector<uint8_t>;

// A variable-length number: 7 bits a byte, the high bit on all but the last.
inline Bytes midi_number(uint32_t value)
{
    Bytes out{uint8_t(value & 0x7F)};
    while (value >>= 7)
        out.insert(out.begin(), uint8_t(0x80 | (value & 0x7F)));
    return out;
}

inline void append(Bytes &to, const Bytes &bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

inline Bytes chunk(const char *type, const Bytes &body)
{
    Bytes out(type, type + 4);
    const auto n = uint32_t(body.size());
    append(out, {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    append(out, body);
    return out;
}

inline Bytes midi_header(uint16_t type, uint16_t tracks, uint16_t division)
{
    return chunk("MThd", {uint8_t(type >> 8), uint8_t(type), uint8_t(tracks >> 8), uint8_t(tracks),
                          uint8_t(division >> 8), uint8_t(division)});
}

// A track's events as written: each a delta time and its bytes.
struct TrackEvent {
    uint32_t delta;
    Bytes bytes;
};

inline Bytes track(std::initializer_list<TrackEvent> events, bool endOfTrack = true)
{
    Bytes body;
    for (const TrackEvent &e : events) {
        append(body, midi_number(e.delta));
        append(body, e.bytes);
    }
    if (endOfTrack)
        append(body, {0x00, 0xFF, 0x2F, 0x00});
    return chunk("MTrk", body);
}

inline Bytes tempo_event(uint32_t microseconds)
{
    return {0xFF,
            0x51,
            0x03,
            uint8_t(microseconds >> 16),
            uint8_t(microseconds >> 8),
            uint8_t(microseconds)};
}

inline Bytes midi_file(std::initializer_list<Bytes> chunks)
{
    Bytes out;
    for (const Bytes &c : chunks)
        append(out, c);
    return out;
}

}  // namespace test_support

#endif
