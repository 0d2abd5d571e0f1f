/*
 * Turns a Standard MIDI File into one list of messages ordered by time in seconds. read_midi_file
 * loads the bytes up to a size limit and passes them to parse_midi_file, which checks the header
 * and walks the chunks after it. A TrackReader for each track appends to two lists shared by the
 * tracks, messages and tempo changes, both still counted in ticks. Only when the tracks are read
 * can place_in_time compute seconds, because a tempo change in one track applies to the others. A
 * failure at any step leaves a reason in `why`.
 */
#include "audio_in/midi_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Holds until the first tempo event: 500000 microseconds is 120 quarter notes a minute.
constexpr uint32_t kDefaultTempo = 500000;  // microseconds a quarter note

// A message before its time is known: the tick, counted from the track's start.
struct Timed {
    uint64_t tick;
    MidiMessage message;
};

struct Header {
    uint32_t type = 0;
    uint32_t tracks = 0;
    uint16_t division = 0;
    size_t end = 0;  // the first byte after the header chunk
};

struct TempoChange {
    uint64_t tick;
    uint32_t microseconds;  // a quarter note
};

// Callers pass 2 to 4 bytes; with more, the first ones would be shifted out of the 32 bits. The
// bytes 07 A1 20 give 500000.
uint32_t big_endian(const uint8_t *p, size_t bytes)
{
    uint32_t value = 0;
    for (size_t i = 0; i < bytes; ++i)
        value = value << 8 | p[i];
    return value;
}

// Reads one track's events.  `track` counts from 1.
class TrackReader {
public:
    TrackReader(const uint8_t *data, size_t size, uint32_t track)
        : p_(data), end_(data + size), track_(track)
    {
    }

    bool read(std::vector<Timed> &messages, std::vector<TempoChange> &tempos, std::string &why)
    {
        // Deltas add up in 64 bits, since a few dozen of the largest ones (just under 2^28) would
        // wrap 32.
        uint64_t tick = 0;
        // The status that a message may leave out when it equals the one before. 0 means none,
        // which no real status can be, as those have the top bit set.
        uint8_t running = 0;
        while (p_ < end_) {
            uint32_t delta = 0;
            if (!number(delta, why))
                return false;
            tick += delta;
            if (p_ == end_)
                return fail("ends inside an event", why);
            const uint8_t first = *p_;
            if (first == 0xFF) {
                bool ended = false;
                if (!meta(tick, tempos, ended, why))
                    return false;
                if (ended)
                    return true;  // the end of the track: what follows is not read
                // A message after a meta or system exclusive event must state its status again; a
                // data byte there is refused below.
                running = 0;
                continue;
            }
            if (first == 0xF0 || first == 0xF7) {
                ++p_;
                const uint8_t *body = nullptr;
                uint32_t length = 0;
                if (!block(body, length, why))
                    return false;
                running = 0;
                continue;
            }
            // A first byte below 0x80 is already data, so p_ stays on it and the last status is
            // used again. After 90 3C 40, the bytes 00 3E 40 are a delta of 0 and a second
            // note-on, for key 3E.
            uint8_t status = running;
            if (first & 0x80) {
                if (first >= 0xF0)
                    return fail("holds a system message that a file cannot hold", why);
                status = first;
                ++p_;
            } else if (status == 0) {
                return fail("has a data byte where an event should begin", why);
            }
            running = status;
            const uint8_t kind = status & 0xF0;
            // Program change (C0) and channel pressure (D0) carry one data byte, the other channel
            // messages two.
            const size_t dataBytes = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
            if (size_t(end_ - p_) < dataBytes)
                return fail("ends inside an event", why);
            uint8_t data[2] = {0, 0};
            for (size_t i = 0; i < dataBytes; ++i) {
                data[i] = *p_++;
                if (data[i] & 0x80)
                    return fail("has a status byte inside a message", why);
            }
            // Keeps note-off, note-on, control change and pitch bend. The other kinds are checked
            // and stepped over, but their deltas still count in `tick`.
            if (kind == 0x80 || kind == 0x90 || kind == 0xB0 || kind == 0xE0)
                messages.push_back(Timed{tick, MidiMessage{0.0, track_, status, data[0], data[1]}});
        }
        return true;  // no end-of-track event: the chunk's end ends it
    }

private:
    // A meta event, after its FF: a tempo kept, the end of the track told.
    bool meta(uint64_t tick, std::vector<TempoChange> &tempos, bool &ended, std::string &why)
    {
        ++p_;
        if (p_ == end_)
            return fail("ends inside an event", why);
        const uint8_t type = *p_++;
        const uint8_t *body = nullptr;
        uint32_t length = 0;
        if (!block(body, length, why))
            return false;
        ended = type == 0x2F;
        if (type == 0x51) {
            if (length != 3)
                return fail("has a tempo event that is not 3 bytes long", why);
            const uint32_t tempo = big_endian(body, 3);
            if (tempo == 0)
                return fail("sets a tempo of 0", why);
            tempos.push_back(TempoChange{tick, tempo});
        }
        return true;
    }

    bool fail(const char *what, std::string &why)
    {
        why = "track " + std::to_string(track_) + " " + what;
        return false;
    }

    // A variable-length number: at most 4 bytes, so below 2^28.
    bool number(uint32_t &value, std::string &why)
    {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (p_ == end_)
                return fail("ends inside an event", why);
            const uint8_t b = *p_++;
            // Seven bits a byte, highest first; a clear top bit marks the last byte. 81 48 gives 1
            // * 128 + 72 = 200.
            value = value << 7 | (b & 0x7F);
            if ((b & 0x80) == 0)
                return true;
        }
        return fail("holds a number longer than 4 bytes", why);
    }

    // A length and the bytes it counts.
    bool block(const uint8_t *&body, uint32_t &length, std::string &why)
    {
        if (!number(length, why))
            return false;
        // Compares with the bytes left instead of forming p_ + length, which could point far past
        // the buffer. A length of 0 passes and gives an empty body.
        if (size_t(end_ - p_) < length)
            return fail("ends inside an event", why);
        body = p_;
        p_ += length;
        return true;
    }

    const uint8_t *p_;
    const uint8_t *end_;
    uint32_t track_;
};

// Seconds a tick when the division counts SMPTE frames, else 0.
double smpte_seconds_a_tick(uint16_t division)
{
    if ((division & 0x8000) == 0)
        return 0.0;
    // The high byte is the frame rate as a negative signed number. 0xE728 has E7 = -25 and 28 =
    // 40, so 25 frames of 40 ticks: 1000 ticks a second, 0.001 s each.
    const int framesPerSecond = -static_cast<int8_t>(division >> 8);
    const int ticksPerFrame = division & 0xFF;
    // 29 stands for the 29.97 frames a second of NTSC video.
    const double rate = framesPerSecond == 29 ? 30000.0 / 1001.0 : double(framesPerSecond);
    return 1.0 / (rate * ticksPerFrame);
}

// Must pass before place_in_time runs, which divides by the division or, for SMPTE time, by the
// ticks a frame.
bool valid_division(uint16_t division)
{
    if ((division & 0x8000) == 0)
        return division > 0;
    const int framesPerSecond = -static_cast<int8_t>(division >> 8);
    return (framesPerSecond == 24 || framesPerSecond == 25 || framesPerSecond == 29 ||
            framesPerSecond == 30) &&
           (division & 0xFF) > 0;
}

// Sets each message's time from its tick and the tempo changes.
void place_in_time(std::vector<Timed> &timed, std::vector<TempoChange> &tempos, uint16_t division)
{
    // The sort is stable, so messages on the same tick keep their order: earlier tracks first,
    // then file order within a track.
    std::stable_sort(timed.begin(), timed.end(),
                     [](const Timed &a, const Timed &b) { return a.tick < b.tick; });
    // Of several tempos on one tick the last one read wins, because the spans of the others have
    // no length.
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const TempoChange &a, const TempoChange &b) { return a.tick < b.tick; });
    const double smpte = smpte_seconds_a_tick(division);
    // seconds = start of the tempo's span + (tick - its tick) * tempo / (10^6 * division)
    uint64_t spanTick = 0;
    double spanSeconds = 0.0;
    uint32_t tempo = kDefaultTempo;
    size_t next = 0;
    for (Timed &t : timed) {
        // SMPTE ticks have a fixed length, so tempo changes do not count here.
        if (smpte > 0.0) {
            t.message.seconds = double(t.tick) * smpte;
            continue;
        }
        // Closes each tempo span that ends at or before this message; `next` only moves forward,
        // as both lists are sorted. With division 480 and a change to 250000 at tick 960, the
        // first span lasts 960 * 500000 / (10^6 * 480) = 1.0 s, and a message at tick 1440 falls
        // at 1.0 + 0.25 = 1.25 s.
        while (next < tempos.size() && tempos[next].tick <= t.tick) {
            spanSeconds += double(tempos[next].tick - spanTick) * tempo / (1e6 * division);
            spanTick = tempos[next].tick;
            tempo = tempos[next].microseconds;
            ++next;
        }
        t.message.seconds = spanSeconds + double(t.tick - spanTick) * tempo / (1e6 * division);
    }
}

// The header chunk: false with the reason when the file has none that is
// read; else the type, the track count, the division and where the chunks
// after it begin.
bool read_header(const uint8_t *bytes, size_t size, Header &header, std::string &why)
{
    if (size == 0) {
        why = "it is empty";
        return false;
    }
    if (size < 8 || std::memcmp(bytes, "MThd", 4) != 0) {
        why = "it does not begin with a MIDI file header";
        return false;
    }
    // 8 = "MThd" and the header's length; then type, track count and
    // division, 2 bytes each, and any further bytes of a longer header.
    const uint32_t headerLength = big_endian(bytes + 4, 4);
    if (headerLength < 6) {
        why = "its header is shorter than 6 bytes";
        return false;
    }
    // Together with the minimum of 6 above, this keeps the reads up to byte 13 inside the buffer.
    if (size - 8 < headerLength) {
        why = "it ends inside its header";
        return false;
    }
    header.type = big_endian(bytes + 8, 2);
    header.tracks = big_endian(bytes + 10, 2);
    header.division = static_cast<uint16_t>(big_endian(bytes + 12, 2));
    header.end = 8 + size_t(headerLength);
    if (header.type > 2) {
        why = "its type " + std::to_string(header.type) +
              " is none of the MIDI file types 0, 1 and 2";
        return false;
    }
    if (header.type == 2) {
        why = "it is a type 2 file (independent sequences), which is not played";
        return false;
    }
    if (!valid_division(header.division)) {
        why = "its time division is not a valid one";
        return false;
    }
    return true;
}

}  // namespace

bool parse_midi_file(const uint8_t *bytes, size_t size, MidiSong &song, std::string &why)
{
    Header header;
    if (!read_header(bytes, size, header, why))
        return false;
    const uint32_t declaredTracks = header.tracks;
    const uint16_t division = header.division;
    size_t at = header.end;
    // Filled apart from `song`, which is replaced only on success and keeps its content on a
    // failure.
    MidiSong read;
    read.type = header.type;
    std::vector<Timed> timed;
    std::vector<TempoChange> tempos;
    // Stops once the declared number of tracks is read, so bytes after the last one are ignored. A
    // count of 0 gives a song without messages.
    while (read.trackCount < declaredTracks) {
        // `at` never passes `size`, so the subtraction cannot wrap.
        if (size - at < 8) {
            why = "it ends before track " + std::to_string(read.trackCount + 1);
            return false;
        }
        const uint32_t length = big_endian(bytes + at + 4, 4);
        const bool isTrack = std::memcmp(bytes + at, "MTrk", 4) == 0;
        at += 8;
        if (size - at < length) {
            why = isTrack ? "it ends inside track " + std::to_string(read.trackCount + 1)
                          : "it ends inside a chunk";
            return false;
        }
        // Chunks of other kinds are skipped and do not count as tracks.
        if (isTrack) {
            ++read.trackCount;
            TrackReader reader(bytes + at, length, read.trackCount);
            if (!reader.read(timed, tempos, why))
                return false;
        }
        // Moves by the declared length, even when the track's end event came before the chunk's
        // end.
        at += length;
    }
    place_in_time(timed, tempos, division);
    read.messages.reserve(timed.size());
    for (const Timed &t : timed)
        read.messages.push_back(t.message);
    song = std::move(read);
    return true;
}

bool read_midi_file(const char *path, MidiSong &song, std::string &why)
{
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path, "rb"), std::fclose);
    if (file == nullptr) {
        why = std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
        // Tested before the bytes are added, so the buffer never holds more than the limit.
        if (bytes.size() + n > kMaxMidiFileBytes) {
            why = "it is larger than 4 MiB, more than a MIDI file holds";
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
        // A short read means the end or an error, and ferror tells which. A file of exactly 65536
        // bytes takes a second read, which gives 0.
        if (n < sizeof chunk) {
            if (std::ferror(file.get())) {
                why = std::strerror(errno);
                return false;
            }
            break;
        }
    }
    return parse_midi_file(bytes.data(), bytes.size(), song, why);
}
