#include "wave_reader.h"

#include <sndfile.h>

#include <cstdlib>

bool read_wave_file(const char *path, SampleBuffer &out)
{
    out = SampleBuffer{};
    SF_INFO info{};
    SNDFILE *file = sf_open(path, SFM_READ, &info);
    if (file == nullptr)
        return false;
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0 ||
        static_cast<uint64_t>(info.frames) * static_cast<uint64_t>(info.channels) > kMaxReadSamples) {
        sf_close(file);
        return false;
    }

    const auto channels = static_cast<uint64_t>(info.channels);
    const auto frames = static_cast<uint64_t>(info.frames);
    // One spare sample so that a file without frames still gets a buffer.
    auto *samples = static_cast<float *>(std::malloc((frames * channels + 1) * sizeof(float)));
    if (samples == nullptr) {
        sf_close(file);
        return false;
    }
    // A header may announce more frames than the file holds; keep what was read.
    const sf_count_t read = frames > 0 ? sf_readf_float(file, samples, info.frames) : 0;
    const bool failed = read < 0 || sf_error(file) != SF_ERR_NO_ERROR;
    sf_close(file);
    if (failed) {
        std::free(samples);
        return false;
    }

    out.samples = samples;
    out.channelCount = static_cast<uint32_t>(info.channels);
    out.sampleRate = static_cast<uint32_t>(info.samplerate);
    out.frameCount = static_cast<uint64_t>(read);
    return true;
}
