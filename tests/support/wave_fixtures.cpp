/*
 * Builds sound files in memory for the tests, valid ones as well as ones a reader has to refuse.
 * Little-endian writers append fields to a byte vector; the WAVE builder strings them together
 * from a layout and fills in the RIFF size once the length is known. The FLAC builder instead lets
 * libsndfile encode through callbacks over a memory buffer, and can blank part of the result. The
 * refused set comes from cutting a valid file, overwriting its start or bending its layout, plus a
 * few literal byte strings.
 */
#include "wave_fixtures.h"

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <string>

namespace wave_fixtures {

// Stores only the low 16 bits, low byte first: 0x12345 becomes 45 23.
void put16(Bytes &b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(Bytes &b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void put64(Bytes &b, uint64_t v)
{
    put32(b, uint32_t(v));
    put32(b, uint32_t(v >> 32));
}
void put_tag(Bytes &b, const char *tag)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(tag[i]));
}

Bytes wave_bytes(const WaveLayout &w)
{
    // One channel of 16 bits gives 2 bytes a frame. The 65535-channel layout gives 131070, of
    // which the 16-bit header field keeps 65534.
    const uint32_t blockAlign = uint32_t(w.channels) * w.bitsPerSample / 8;
    Bytes data;
    // With the defaults this is 400 * 2 / 2 = 400 samples, or 800 bytes. The mask wraps the ramp:
    // sample 110 is 4070, sample 111 is 4107 - 4096 = 11.
    for (uint32_t i = 0; i < w.frames * blockAlign / 2; ++i)
        put16(data, (i * 37) & 0x0FFF);
    Bytes b;
    put_tag(b, "RIFF");
    put32(b, 0);  // patched below
    put_tag(b, "WAVE");
    put_tag(b, "fmt ");
    put32(b, uint32_t(16 + w.fmtExtension.size()));
    put16(b, w.formatTag);
    put16(b, w.channels);
    put32(b, w.sampleRate);
    put32(b, w.sampleRate * blockAlign);
    put16(b, blockAlign);
    put16(b, w.bitsPerSample);
    b.insert(b.end(), w.fmtExtension.begin(), w.fmtExtension.end());
    b.insert(b.end(), w.chunkBeforeData.begin(), w.chunkBeforeData.end());
    put_tag(b, "data");
    put32(b, w.lieAboutData ? w.dataSizeField : uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    // The RIFF tag and the size field itself are not counted: the default 844-byte file stores
    // 836.
    const uint32_t riffSize = uint32_t(b.size() - 8);
    for (int i = 0; i < 4; ++i)
        b[4 + i] = uint8_t(riffSize >> (8 * i));
    return b;
}

Bytes cut(Bytes b, size_t length)
{
    b.resize(length);
    return b;
}

// cbSize 12, id 1, flags 2, block size 104, 1 frame per block, no delay.
Bytes mp3_fmt_extension()
{
    Bytes e;
    for (uint32_t v : {12u, 1u})
        put16(e, v);
    put32(e, 2);
    for (uint32_t v : {104u, 1u, 0u})
        put16(e, v);
    return e;
}

namespace {

// libsndfile's virtual file over a growing byte vector.
struct MemoryFile {
    Bytes bytes;
    sf_count_t position = 0;
};

sf_count_t memory_length(void *user)
{
    return sf_count_t(static_cast<MemoryFile *>(user)->bytes.size());
}
sf_count_t memory_seek(sf_count_t offset, int whence, void *user)
{
    auto *m = static_cast<MemoryFile *>(user);
    const sf_count_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? m->position
                                                 : sf_count_t(m->bytes.size());
    // A target before the start fails and leaves the position as it was; one past the end is
    // accepted.
    if (base + offset < 0)
        return -1;
    m->position = base + offset;
    return m->position;
}
sf_count_t memory_read(void *out, sf_count_t count, void *user)
{
    auto *m = static_cast<MemoryFile *>(user);
    // Negative after a seek past the end, which the next line turns into a read of 0 bytes.
    const sf_count_t left = sf_count_t(m->bytes.size()) - m->position;
    const sf_count_t n = count < left ? count : (left > 0 ? left : 0);
    if (n > 0)
        std::memcpy(out, m->bytes.data() + m->position, size_t(n));
    m->position += n;
    return n;
}
sf_count_t memory_write(const void *in, sf_count_t count, void *user)
{
    auto *m = static_cast<MemoryFile *>(user);
    // Grows the buffer only when the write passes its end, so bytes rewritten after a seek back
    // keep what follows them.
    if (size_t(m->position + count) > m->bytes.size())
        m->bytes.resize(size_t(m->position + count));
    std::memcpy(m->bytes.data() + m->position, in, size_t(count));
    m->position += count;
    return count;
}
sf_count_t memory_tell(void *user)
{
    return static_cast<MemoryFile *>(user)->position;
}

}  // namespace

Bytes flac_bytes(uint32_t frames, double damageAt)
{
    SF_VIRTUAL_IO io = {memory_length, memory_seek, memory_read, memory_write, memory_tell};
    MemoryFile file;
    SF_INFO info{};
    info.channels = 1;
    info.samplerate = int(kFixtureRate);
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE *sound = sf_open_virtual(&io, SFM_WRITE, &info, &file);
    if (sound == nullptr)
        return {};
    std::vector<float> tone(frames);
    for (uint32_t i = 0; i < frames; ++i)
        tone[i] = 0.5f * std::sin(0.05f * float(i)) * (1.0f + 0.3f * std::sin(0.0007f * float(i)));
    const bool written = sf_writef_float(sound, tone.data(), frames) == sf_count_t(frames);
    // The close stands first in the condition so that it happens even after a short write; it also
    // flushes the encoder's last bytes into the buffer.
    if (sf_close(sound) != 0 || !written)
        return {};
    if (damageAt > 0) {
        // A 10000-byte stream with damageAt 0.5 loses bytes 5000 to 5063.
        const size_t at = size_t(double(file.bytes.size()) * damageAt);
        for (size_t i = at; i < at + 64 && i < file.bytes.size(); ++i)
            file.bytes[i] = 0;
    }
    return file.bytes;
}

std::vector<HostileFile> hostile_files()
{
    const Bytes valid = wave_bytes({});
    auto layout = [](auto change) {
        WaveLayout w;
        change(w);
        return wave_bytes(w);
    };
    Bytes mpegSync = valid;  // the first bytes damaged into an MPEG-1 layer 3 frame header
    mpegSync[0] = 0xFF;
    mpegSync[1] = 0xFB;
    mpegSync[2] = 0x90;
    mpegSync[3] = 0x64;
    Bytes id3ThenSync = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};  // an empty ID3v2.3 tag
    id3ThenSync.insert(id3ThenSync.end(), mpegSync.begin(), mpegSync.end());
    Bytes text;
    for (const char c : std::string("this is a text file, not a sound\n"))
        text.push_back(uint8_t(c));
    // The first 13 bytes of a MIDI sample dump (SDS) that libsndfile wrote:
    // the header and a data block cut short, which libsndfile's decoder
    // reports with printf ("Error A : 00") on standard output.
    const Bytes sdsCut = {0xF0, 0x7E, 0x00, 0x01, 0x00, 0x00, 0x10,
                          0x13, 0x31, 0x01, 0x38, 0x17, 0x00};

    // The valid file has 844 bytes: its fmt fields fill bytes 20 to 35 and its samples start at
    // 44, so the cut at 30 leaves 10 fmt bytes and the one at 444 half of the samples.
    return {
        {"empty_file", {}},
        {"cut_in_riff_header", cut(valid, 10)},
        {"cut_in_fmt_chunk", cut(valid, 30)},
        {"cut_before_data_chunk", cut(valid, 36)},
        {"cut_in_data_chunk", cut(valid, 44 + kFixtureFrames)},
        {"data_claims_more_than_the_file", layout([](WaveLayout &w) {
             w.lieAboutData = true;
             w.dataSizeField = kFixtureFrames * 2 + 1000;
         })},
        {"data_size_near_2_32", layout([](WaveLayout &w) {
             w.lieAboutData = true;
             // 16 short of 2^32: added to the data offset 44 in 32 bits, it would wrap to 28.
             w.dataSizeField = 0xFFFFFFF0u;
         })},
        {"chunk_before_data_size_near_2_32", layout([](WaveLayout &w) {
             w.chunkBeforeData = {'L', 'I', 'S', 'T', 0xF0, 0xFF, 0xFF, 0xFF, 'I', 'N', 'F', 'O'};
         })},
        {"zero_channels", layout([](WaveLayout &w) { w.channels = 0; })},
        {"channels_65535", layout([](WaveLayout &w) {
             w.channels = 65535;
             // Two frames keep the data at 262140 bytes; the default 400 would make about 52 MB.
             w.frames = 2;
         })},
        {"sample_rate_0", layout([](WaveLayout &w) { w.sampleRate = 0; })},
        {"sample_rate_4294967295", layout([](WaveLayout &w) { w.sampleRate = 4294967295u; })},
        {"unknown_format_tag", layout([](WaveLayout &w) { w.formatTag = 0x7A3D; })},
        {"text_named_wav", text},
        {"sds_block_cut_short", sdsCut},
        {"mpeg_sync_word_over_the_riff_tag", mpegSync},
        {"id3_tag_then_mpeg_sync_word", id3ThenSync},
        {"wave_holding_undecodable_mp3", layout([](WaveLayout &w) {
             w.formatTag = 0x55;
             // Zero bits give a block align of 0, so the data chunk comes out empty.
             w.bitsPerSample = 0;
             w.fmtExtension = mp3_fmt_extension();
         })},
    };
}

}  // namespace wave_fixtures
