#include "audio_in/wave_chunks.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstring>

namespace {

uint64_t little_endian(const unsigned char *bytes, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

uint64_t big_endian(const unsigned char *bytes, int count)
{
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

bool read_at(FILE *file, uint64_t offset, unsigned char *bytes, size_t count)
{
    return offset <= static_cast<uint64_t>(INT64_MAX) &&
           fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
           std::fread(bytes, 1, count, file) == count;
}

// The GUIDs of Wave64 begin with the four-letter tag; the rest is fixed.
const unsigned char kW64Tail[12] = {0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1,
                                    0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a};
const unsigned char kW64RiffTail[12] = {0x2e, 0x91, 0xcf, 0x11, 0xa5, 0xd6,
                                        0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00};

// Which of the chunked containers a file is, read from its first 16 bytes.
struct Container {
    bool w64;
    bool rifx;
    bool rf64;
};

// False when the head cannot be read or names none of RIFF, RIFX, RF64
// and Wave64.
bool read_container(FILE *file, Container &container)
{
    unsigned char head[16];
    if (!read_at(file, 0, head, sizeof head))
        return false;
    container.w64 =
        std::memcmp(head, "riff", 4) == 0 && std::memcmp(head + 4, kW64RiffTail, 12) == 0;
    container.rifx = std::memcmp(head, "RIFX", 4) == 0;
    container.rf64 = std::memcmp(head, "RF64", 4) == 0;
    return container.w64 || container.rifx || container.rf64 || std::memcmp(head, "RIFF", 4) == 0;
}

}  // namespace

bool data_chunk_overruns(FILE *file, uint64_t fileLength)
{
    constexpr int kMaxChunks = 4096;  // a real file has a handful

    Container container;
    if (!read_container(file, container))
        return false;
    const bool w64 = container.w64;
    const bool rifx = container.rifx;
    const bool rf64 = container.rf64;

    // Wave64: 16-byte GUID, 64-bit size counting the 24-byte chunk header,
    // chunks aligned to 8 bytes; after 16 + 8 + 16 bytes of file header.
    // RIFF: 4-byte tag, 32-bit size of the body, bodies padded to even
    // length; after 4 + 4 + 4 bytes of file header.
    const uint64_t headerBytes = w64 ? 24 : 8;
    uint64_t at = w64 ? 40 : 12;
    uint64_t rf64DataSize = 0;
    for (int chunk = 0; chunk < kMaxChunks && at + headerBytes <= fileLength; ++chunk) {
        unsigned char header[24];
        if (!read_at(file, at, header, static_cast<size_t>(headerBytes)))
            return false;
        uint64_t body;
        bool isData;
        if (w64) {
            isData =
                std::memcmp(header, "data", 4) == 0 && std::memcmp(header + 4, kW64Tail, 12) == 0;
            const uint64_t size = little_endian(header + 16, 8);
            if (size < headerBytes)
                return false;
            body = size - headerBytes;
        } else {
            isData = std::memcmp(header, "data", 4) == 0;
            body = rifx ? big_endian(header + 4, 4) : little_endian(header + 4, 4);
            unsigned char sizes[16];
            if (rf64 && std::memcmp(header, "ds64", 4) == 0 && body >= 16 &&
                read_at(file, at + 8, sizes, sizeof sizes))
                rf64DataSize = little_endian(sizes + 8, 8);
            if (rf64 && isData && body == 0xFFFFFFFFu)
                body = rf64DataSize;
        }
        if (isData) {
            // A writer that cannot seek back to its header leaves a
            // placeholder there: sox and espeak-ng writing into a pipe
            // 0x7FFFF000, ffmpeg 0xFFFFFFFF.  The data runs to the end.
            if (!w64 && !rf64 && (body == 0x7FFFF000u || body == 0xFFFFFFFFu))
                return false;
            return body > fileLength - (at + headerBytes);
        }
        if (body > fileLength - (at + headerBytes))
            return false;
        const uint64_t step = headerBytes + body;
        at += w64 ? (step + 7) / 8 * 8 : step + (step & 1);
    }
    return false;
}

bool data_cut_short(const char *path)
{
    struct stat status;
    if (stat(path, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    const bool cut = data_chunk_overruns(file, static_cast<uint64_t>(status.st_size));
    std::fclose(file);
    return cut;
}
