#include "audio_in/resampler.h"

#include <algorithm>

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
    converter_ =
        soxr_create(double(inputRate), double(outputRate), 1, &error, &io, &quality, &runtime);
    ok_ = converter_ != nullptr && error == nullptr;
}

Resampler::~Resampler()
{
    if (converter_ != nullptr)
        soxr_delete(converter_);
}

void Resampler::append(const float *frames, size_t frameCount, std::vector<float> &out)
{
    const uint64_t room = outputFrames_ - delivered_;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(frameCount, room));
    out.insert(out.end(), frames, frames + n);
    delivered_ += n;
}

// Feeds `frameCount` frames (or, with a null `input`, the end of the input)
// and collects every output frame the converter makes of them.
bool Resampler::run(const float *input, size_t frameCount, std::vector<float> &out)
{
    constexpr size_t kOutputBlock = 4096;
    float block[kOutputBlock];
    size_t used = 0;
    for (;;) {
        size_t inputDone = 0;
        size_t outputDone = 0;
        const soxr_error_t error =
            soxr_process(converter_, input == nullptr ? nullptr : input + used, frameCount - used,
                         &inputDone, block, kOutputBlock, &outputDone);
        if (error != nullptr) {
            ok_ = false;
            return false;
        }
        if (input != nullptr && inputDone == 0 && outputDone == 0 && used < frameCount) {
            ok_ = false;  // neither input taken nor output made: it would never end
            return false;
        }
        used += inputDone;
        append(block, outputDone, out);
        // At the end of the input the converter is drained until it has
        // nothing left; otherwise until it has taken the block and a call
        // stops short of a full output block.
        if (input == nullptr ? outputDone == 0 : used == frameCount && outputDone < kOutputBlock)
            return true;
    }
}

bool Resampler::process(const float *input, size_t frameCount, std::vector<float> &out)
{
    if (!ok_)
        return false;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(frameCount, inputFrames_ - taken_));
    taken_ += n;
    if (passThrough_) {
        append(input, n, out);
        return true;
    }
    return n == 0 || run(input, n, out);
}

bool Resampler::finish(std::vector<float> &out)
{
    if (!ok_)
        return false;
    if (!passThrough_ && !run(nullptr, 0, out))
        return false;
    // The converter's length is the rounded one give or take a frame.
    out.insert(out.end(), static_cast<size_t>(outputFrames_ - delivered_), 0.0f);
    delivered_ = outputFrames_;
    return true;
}

std::vector<float> resample(const std::vector<float> &input, uint32_t inputRate,
                            uint32_t outputRate)
{
    Resampler resampler(inputRate, outputRate, input.size());
    std::vector<float> out;
    out.reserve(static_cast<size_t>(resampler.output_frames()));
    resampler.process(input.data(), input.size(), out);
    resampler.finish(out);
    return out;
}
