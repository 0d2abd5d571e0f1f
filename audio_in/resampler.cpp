#include "audio_in/resampler.h"

#include <algorithm>
#include <new>

#include <sys/mman.h>

namespace {

// Output frames asked of the converter in one call.  Its buffers grow with
// what a call asks: a cap keeps them small at any ratio (5.5 MB at 1 Hz to
// 192000 Hz; 262144 frames a call took 8 MB, a million 17 MB).
constexpr size_t kCallFrames = 16384;

// libsoxr does not check its own allocations: one that fails is a crash
// inside soxr_create or soxr_process.  So before each call the most a call
// was measured to add (4.5 MB, at 1 Hz to 192000 Hz, the extreme ratio;
// 0.9 MB to create), with room to spare, is mapped once and given back (never touched, so it costs
// no resident memory); when the system refuses it, the run ends as out of memory instead.
constexpr size_t kCallGrowthBytes = size_t(8) << 20;

void ensure_room_for_the_converter()
{
    void *room =
        mmap(nullptr, kCallGrowthBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED)
        throw std::bad_alloc();
    munmap(room, kCallGrowthBytes);
}

}  // namespace

uint64_t resampled_length(uint64_t inputFrames, uint32_t inputRate, uint32_t outputRate)
{
    // N * out / in = q * out + r * out / in with N = q * in + r, where
    // r * out < 2^64; the fraction of the second term decides the rounding.
    const uint64_t q = inputFrames / inputRate;
    const uint64_t r = inputFrames % inputRate;
    const uint64_t t = r * outputRate;
    const uint64_t roundUp = 2 * (t % inputRate) >= inputRate ? 1 : 0;
    return q * outputRate + t / inputRate + roundUp;
}

Resampler::Resampler(uint32_t inputRate, uint32_t outputRate, uint64_t inputFrames)
    : inputFrames_(inputFrames),
      outputFrames_(inputRate == 0 ? 0 : resampled_length(inputFrames, inputRate, outputRate))
{
    if (inputRate == 0 || outputRate == 0)
        return;
    if (inputRate == outputRate) {
        passThrough_ = ok_ = true;
        return;
    }
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
    // One thread: the output must not depend on how work is shared.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    ensure_room_for_the_converter();
    converter_ =
        soxr_create(double(inputRate), double(outputRate), 1, &error, &io, &quality, &runtime);
    ok_ = converter_ != nullptr && error == nullptr;
}

Resampler::~Resampler()
{
    if (converter_ != nullptr)
        soxr_delete(converter_);
}

bool Resampler::convert(const float *input, size_t offered, size_t &taken, float *out, size_t room,
                        size_t &made)
{
    taken = 0;
    made = 0;
    if (!ok_)
        return false;
    const uint64_t left = outputFrames_ - delivered_;
    room = static_cast<size_t>(std::min<uint64_t>(room, left));
    // What the stated length leaves of the input; the rest is dropped.
    const auto wanted = static_cast<size_t>(std::min<uint64_t>(offered, inputFrames_ - taken_));
    if (input != nullptr && (wanted == 0 || left == 0)) {
        taken = offered;  // past the stated input, or the output is complete: dropped
        taken_ += wanted;
        return true;
    }
    if (room == 0)
        return true;
    if (passThrough_) {
        if (input == nullptr) {
            made = room;  // an input that ended short of its stated length: silence
            std::fill_n(out, made, 0.0f);
        } else {
            made = std::min(wanted, room);
            std::copy_n(input, made, out);
            taken = made == wanted ? offered : made;
            taken_ += made;
        }
        delivered_ += made;
        return true;
    }
    // After the input the converter is fed silence, as its own flush would
    // feed it (the same frames), but a block at a time: a flush hands the
    // filter's whole tail through at once, which at 1 Hz to 192000 Hz takes
    // some 25 MB.
    static const float kSilence[1024] = {};
    const float *feed = input != nullptr ? input : kSilence;
    const size_t feedFrames = input != nullptr ? wanted : sizeof kSilence / sizeof kSilence[0];
    room = std::min(room, kCallFrames);
    size_t inputDone = 0;
    do {  // silence until some output comes, so that no output means complete
        ensure_room_for_the_converter();
        if (soxr_process(converter_, feed, feedFrames, &inputDone, out, room, &made) != nullptr ||
            (inputDone == 0 && made == 0)) {
            ok_ = false;  // failed, or neither input taken nor output made: it would never end
            return false;
        }
    } while (input == nullptr && made == 0);
    if (input != nullptr) {
        taken = inputDone == wanted ? offered : inputDone;
        taken_ += inputDone;
    }
    delivered_ += made;
    return true;
}

std::vector<float> resample(const std::vector<float> &input, uint32_t inputRate,
                            uint32_t outputRate)
{
    Resampler resampler(inputRate, outputRate, input.size());
    std::vector<float> out(static_cast<size_t>(resampler.output_frames()));
    size_t at = 0;
    size_t done = 0;
    for (;;) {
        const bool end = at == input.size();
        size_t taken = 0;
        size_t made = 0;
        if (!resampler.convert(end ? nullptr : input.data() + at, input.size() - at, taken,
                               out.data() + done, out.size() - done, made) ||
            (end && made == 0))
            break;
        at += taken;
        done += made;
    }
    out.resize(done);
    return out;
}
