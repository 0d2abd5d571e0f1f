// The chunk walk that finds a data chunk claiming more bytes than its file
// holds, as one table of small RIFF, RIFX, RF64 and Wave64 files built byte
// by byte: every layout the walk refuses (true: the data is cut short) and
// every one it lets through.
#include "test_support.h"
#include "wave_fixtures.h"

#include "audio_in/wave_chunks.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using wave_fixtures::Bytes;
using wave_fixtures::put32;
using wave_fixtures::put64;
using wave_fixtures::put_tag;

// One chunk: its four-letter tag (the start of its GUID in Wave64), the body
// size its header states, and the body bytes actually present.  A truthful
// chunk is followed by its pad (to even length, or to 8 in Wave64).
struct Chunk {
    const char *tag;
    uint64_t statedSize;
    Bytes body;
    bool padded;
};

Chunk chunk(const char *tag, size_t bodyBytes)
{
    return {tag, bodyBytes, Bytes(bodyBytes, 0x5A), true};
}

// A chunk whose header claims `claimed` body bytes while `present` follow.
Chunk claiming(const char *tag, uint64_t claimed, size_t present)
{
    return {tag, claimed, Bytes(present, 0x5A), false};
}

// An RF64 ds64 chunk stating the data chunk's 64-bit size: RIFF size, data
// size, sample count (8 bytes each), table length (4).
Chunk ds64(uint64_t dataSize)
{
    Bytes body;
    put64(body, 0);
    put64(body, dataSize);
    put64(body, 0);
    put32(body, 0);
    return {"ds64", body.size(), body, true};
}

void put32_big(Bytes &b, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(uint8_t(v >> shift));
}

// "RIFF", "RIFX" (big-endian sizes) or "RF64", the outer size, "WAVE", then
// the chunks.
Bytes riff(const char *form, const std::vector<Chunk> &chunks)
{
    const bool big = std::string(form) == "RIFX";
    Bytes b;
    put_tag(b, form);
    put32(b, 0);  // the outer size is never looked at
    put_tag(b, "WAVE");
    for (const Chunk &c : chunks) {
        put_tag(b, c.tag);
        big ? put32_big(b, uint32_t(c.statedSize)) : put32(b, uint32_t(c.statedSize));
        b.insert(b.end(), c.body.begin(), c.body.end());
        if (c.padded && c.body.size() % 2 != 0)
            b.push_back(0);
    }
    return b;
}

// The fixed last 12 bytes of the Wave64 GUIDs.
const Bytes kW64Tail = {0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a};
const Bytes kW64RiffTail = {0x2e, 0x91, 0xcf, 0x11, 0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00};

void put_guid(Bytes &b, const char *tag, const Bytes &tail)
{
    put_tag(b, tag);
    b.insert(b.end(), tail.begin(), tail.end());
}

// Wave64: riff GUID, 64-bit outer size, wave GUID (16 + 8 + 16 bytes), then
// chunks whose 64-bit sizes count their 24-byte headers.  `riffTail` bends
// the file's first GUID.
Bytes w64(const std::vector<Chunk> &chunks, const Bytes &riffTail = kW64RiffTail,
          const Bytes &chunkTail = kW64Tail)
{
    Bytes b;
    put_guid(b, "riff", riffTail);
    put64(b, 0);
    put_guid(b, "wave", kW64Tail);
    for (const Chunk &c : chunks) {
        put_guid(b, c.tag, chunkTail);
        put64(b, c.statedSize + 24);
        b.insert(b.end(), c.body.begin(), c.body.end());
        while (c.padded && b.size() % 8 != 0)
            b.push_back(0);
    }
    return b;
}

// A Wave64 chunk header stating a total size below its own 24 bytes.
Bytes w64_with_size_field(uint64_t size)
{
    Bytes b = w64({chunk("fmt ", 16)});
    put_guid(b, "junk", kW64Tail);
    put64(b, size);
    b.insert(b.end(), 64, 0);
    return b;
}

Bytes without_last_byte(Bytes b)
{
    b.pop_back();
    return b;
}

Bytes concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// `count` empty chunks, then a data chunk claiming more than the file holds.
Bytes after_empty_chunks(int count)
{
    std::vector<Chunk> chunks(size_t(count), chunk("junk", 0));
    chunks.push_back(claiming("data", 100, 10));
    return riff("RIFF", chunks);
}

struct WalkCase {
    const char *name;
    Bytes bytes;
    bool overruns;
};

void PrintTo(const WalkCase &c, std::ostream *os)
{
    *os << c.name;
}

const Chunk kFmt = chunk("fmt ", 16);

std::vector<WalkCase> walk_cases()
{
    return {
        // RIFF
        {"riff_data_fits", riff("RIFF", {kFmt, chunk("data", 100)}), false},
        {"riff_data_one_byte_short", riff("RIFF", {kFmt, claiming("data", 101, 100)}), true},
        {"riff_data_size_near_2_32", riff("RIFF", {kFmt, claiming("data", 0xFFFFFFF0u, 100)}),
         true},
        {"riff_data_empty_at_the_end", riff("RIFF", {kFmt, chunk("data", 0)}), false},
        {"riff_odd_data_without_its_pad",
         without_last_byte(riff("RIFF", {kFmt, chunk("data", 99)})), false},
        {"riff_odd_chunk_before_data_is_padded",
         riff("RIFF", {kFmt, chunk("LIST", 3), claiming("data", 200, 100)}), true},
        {"riff_chunk_after_data", riff("RIFF", {kFmt, chunk("data", 100), chunk("LIST", 10)}),
         false},
        {"riff_chunk_before_data_runs_past_the_end",
         riff("RIFF", {kFmt, claiming("LIST", 1000, 4), claiming("data", 200, 100)}), false},
        {"riff_without_data_chunk", riff("RIFF", {kFmt, chunk("LIST", 8)}), false},
        {"riff_data_header_cut", concat(riff("RIFF", {kFmt}), {'d', 'a', 't', 'a', 100}), false},
        // Placeholders of writers that cannot seek back (sox and espeak-ng
        // into a pipe: 0x7FFFF000; ffmpeg: 0xFFFFFFFF) read to the end; a
        // size one off either is a claim like any other.
        {"riff_placeholder_7ffff000", riff("RIFF", {kFmt, claiming("data", 0x7FFFF000u, 100)}),
         false},
        {"riff_placeholder_ffffffff", riff("RIFF", {kFmt, claiming("data", 0xFFFFFFFFu, 100)}),
         false},
        {"riff_data_size_7ffff001", riff("RIFF", {kFmt, claiming("data", 0x7FFFF001u, 100)}), true},
        {"riff_data_size_fffffffe", riff("RIFF", {kFmt, claiming("data", 0xFFFFFFFEu, 100)}), true},
        {"rifx_placeholder_7ffff000", riff("RIFX", {kFmt, claiming("data", 0x7FFFF000u, 100)}),
         false},
        // A ds64 chunk in a RIFF file says nothing: 0xFFFFFFFF stays a
        // placeholder although this ds64 size would overrun.
        {"riff_ffffffff_is_no_rf64_size",
         riff("RIFF", {ds64(101), kFmt, claiming("data", 0xFFFFFFFFu, 100)}), false},
        {"data_found_after_4095_chunks", after_empty_chunks(4095), true},
        {"walk_ends_after_4096_chunks", after_empty_chunks(4096), false},
        // RIFX: the same, big-endian
        {"rifx_data_fits", riff("RIFX", {kFmt, chunk("data", 100)}), false},
        {"rifx_data_one_byte_short", riff("RIFX", {kFmt, claiming("data", 101, 100)}), true},
        // RF64
        {"rf64_ds64_size_fits", riff("RF64", {ds64(100), kFmt, claiming("data", 0xFFFFFFFFu, 100)}),
         false},
        {"rf64_ds64_size_one_byte_short",
         riff("RF64", {ds64(101), kFmt, claiming("data", 0xFFFFFFFFu, 100)}), true},
        {"rf64_32_bit_size_when_not_ffffffff",
         riff("RF64", {ds64(100), kFmt, claiming("data", 150, 100)}), true},
        {"rf64_without_ds64", riff("RF64", {kFmt, claiming("data", 0xFFFFFFFFu, 100)}), false},
        {"rf64_7ffff000_is_no_placeholder",
         riff("RF64", {ds64(100), kFmt, claiming("data", 0x7FFFF000u, 100)}), true},
        // Wave64
        {"w64_data_fits", w64({kFmt, chunk("data", 100)}), false},
        {"w64_data_one_byte_short", w64({kFmt, claiming("data", 101, 100)}), true},
        {"w64_chunk_before_data_is_aligned_to_8",
         w64({kFmt, chunk("junk", 3), claiming("data", 200, 100)}), true},
        {"w64_size_below_its_header", w64_with_size_field(23), false},
        {"w64_7ffff000_is_no_placeholder", w64({kFmt, claiming("data", 0x7FFFF000u - 24, 100)}),
         true},
        {"w64_data_tag_with_another_guid",
         w64({kFmt, claiming("data", 200, 100)}, kW64RiffTail,
             {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         false},
        {"w64_riff_guid_bent", w64({kFmt, claiming("data", 200, 100)}, kW64Tail), false},
        // Neither
        {"aiff_form",
         concat({'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'F'},
                {'d', 'a', 't', 'a', 0xFF, 0xFF, 0, 0, 1, 2}),
         false},
        {"shorter_than_16_bytes", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, false},
    };
}

class ChunkWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(ChunkWalk, FindsDataClaimingMoreThanTheFile)
{
    Bytes bytes = GetParam().bytes;
    const std::unique_ptr<FILE, int (*)(FILE *)> file(fmemopen(bytes.data(), bytes.size(), "rb"),
                                                      &std::fclose);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(data_chunk_overruns(file.get(), bytes.size()), GetParam().overruns);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ChunkWalk, testing::ValuesIn(walk_cases()),
                         [](const testing::TestParamInfo<WalkCase> &p) {
                             return std::string(p.param.name);
                         });

// By path: only a regular file is opened a second time.  A FIFO would block
// the open until a writer came.
TEST(DataCutShort, LooksOnlyAtRegularFiles)
{
    test_support::TempDir dir;
    const std::string cutFile = dir.file("cut.wav");
    ASSERT_TRUE(
        test_support::write_file_bytes(cutFile, riff("RIFF", {kFmt, claiming("data", 101, 100)})));
    const std::string fifo = dir.file("fifo.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    EXPECT_TRUE(data_cut_short(cutFile.c_str()));
    EXPECT_FALSE(data_cut_short(fifo.c_str()));
    EXPECT_FALSE(data_cut_short(dir.path().c_str()));
    EXPECT_FALSE(data_cut_short(dir.file("missing.wav").c_str()));
}

}  // namespace
