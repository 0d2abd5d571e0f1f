// The plugin's run() allocates and frees nothing, across every kind of
// control change: the process's allocation functions are replaced by
// counting ones that forward to the C library's.
#include "lilv_host.h"
#include "plugin_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ALLOCATION_COUNTING 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ALLOCATION_COUNTING 0
#endif
#endif
#ifndef ALLOCATION_COUNTING
#define ALLOCATION_COUNTING 1
#endif

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void count()
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#if ALLOCATION_COUNTING
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);

void *malloc(size_t size)
{
    count();
    return __libc_malloc(size);
}
void *calloc(size_t n, size_t size)
{
    count();
    return __libc_calloc(n, size);
}
void *realloc(void *p, size_t size)
{
    count();
    return __libc_realloc(p, size);
}
void *memalign(size_t alignment, size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}
void *aligned_alloc(size_t alignment, size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void **p, size_t alignment, size_t size)
{
    count();
    *p = __libc_memalign(alignment, size);
    return *p != nullptr ? 0 : 12;  // ENOMEM
}
void free(void *p)
{
    count();
    __libc_free(p);
}
}
#endif

namespace {

TEST(RunAllocation, NoneAcrossControlChanges)
{
#if !ALLOCATION_COUNTING
    GTEST_SKIP() << "the sanitizer owns the allocation functions";
#endif
    for (const plugin_fixtures::Variant &v : {plugin_fixtures::kStereo, plugin_fixtures::kMono}) {
        const auto inputs = plugin_fixtures::make_inputs(v.channels, 45000);
        constexpr uint32_t kBlock = 500;
        lilv_host::Instance instance(v.uri, 44100, kBlock);
        ASSERT_TRUE(instance.ok());

        // Each change takes effect at the next block: a change of bands and
        // of filters (a record set up and crossfaded, its make-up worked
        // out), then every setter, the toggles, the carrier source and the
        // band range, then the built-in synth played from the note input, its
        // voices and its wave.
        const std::pair<const char *, float> changes[] = {
            {"bands", 60},         {"filters", 7},
            {"attack", 0.2f},      {"release", 1.0f},
            {"noise", 0.5f},       {"formant_shift", 3},
            {"mix", 0.5f},         {"gain", 6},
            {"bands", 500},        {"attack", NAN},
            {"bands", 4},          {"filters", 1},
            {"makeup", 0},         {"formant_shift", 0.5f},
            {"makeup", 1},         {"level_follow", 0},
            {"bypass", 1},         {"dry", 0.5f},
            {"carrier_source", 1}, {"low_band", 200},
            {"high_band", 3000},   {"bypass", 0},
            {"level_follow", 1},   {"carrier_source", 2},
            {"voices", 2},         {"waveform", 1},
            {"waveform", 2},       {"voices", 16}};
        // Chords, a steal, bends, a bend range and all notes off, from the
        // first block on, a few a block (made before the counting starts).
        std::vector<lilv_host::TimedMessage> notes;
        for (uint64_t frame = 0; frame < inputs[0].size(); frame += 170) {
            const auto key = uint8_t(36 + frame / 170 % 48);
            notes.push_back({frame, {0x90, key, uint8_t(1 + frame % 127)}});
            if (frame % 3 == 0)
                notes.push_back({frame + 1, {0xE0, uint8_t(frame & 0x7F), uint8_t(frame % 128)}});
            if (frame % 7 == 0)
                notes.push_back({frame + 2, {0xB0, 123, 0}});
            if (frame % 11 == 0)
                notes.push_back({frame + 3, {0xB0, 6, 12}});
            notes.push_back({frame + 100, {0x80, key, 0}});
        }
        instance.set_notes(std::move(notes));
        allocations = 0;
        counting = true;
        size_t change = 0;
        for (size_t done = 0; done + kBlock <= inputs[0].size(); done += kBlock) {
            for (unsigned k = 0; k < instance.audio_inputs(); ++k)
                std::copy_n(inputs[k].begin() + long(done), kBlock, instance.input_buffer(k));
            if (done % 1500 == 0 && change < std::size(changes)) {
                instance.set(changes[change].first, changes[change].second);
                ++change;
            }
            instance.fill_notes(done, done + kBlock);
            instance.run_block(kBlock);
        }
        counting = false;
        EXPECT_EQ(change, std::size(changes));
        EXPECT_EQ(allocations.load(), 0) << v.uri;
    }
}

}  // namespace
