// The output in the formats that libsndfile encodes (FLAC, Ogg Vorbis,
// Opus, AIFF, Wave64, CAF, MP3), written in blocks like WaveFileWriter's
// WAVE file and stored by the same rules (OutputTarget).
#ifndef AUDIO_OUT_SNDFILE_WRITER_H
#define AUDIO_OUT_SNDFILE_WRITER_H

#include "audio_out/output_formats.h"
#include "audio_out/output_target.h"
#include "audio_out/pcm_formats.h"

#include <cstdint>
#include <memory>
#include <vector>

// The PCM samples are those of the WAVE file in the same encoding
// (sample_to_s16, sample_to_s24, floats with NaN stored as 0.0), so a
// lossless file decodes to exactly the WAVE file's samples; the lossy
// encoders get the limited floats (NaN as 0.0).
//
// The bytes go where OutputTarget puts them.  A format that seeks back at
// the end (output_format_seeks) and a target that cannot be sought in (a
// pipe, standard output, a device) meet in a scratch file with no name,
// beside the vocoded floats' scratch file, whose bytes are copied to the
// target by finish.
class SndfileWriter {
public:
    SndfileWriter();
    ~SndfileWriter();
    SndfileWriter(const SndfileWriter &) = delete;
    SndfileWriter &operator=(const SndfileWriter &) = delete;

    // `frameCount` frames of `channelCount` channels at `sampleRate` follow,
    // to be stored in `format` (not kWave) with `encoding`, which the format
    // stores (output_format_stores; ignored for the lossy ones), at a rate
    // the format stores as it is (output_format_rate gives it back).
    bool open(const char *path, OutputFormat format, SampleEncoding encoding, uint32_t sampleRate,
              uint32_t channelCount, uint64_t frameCount);
    // `count` interleaved samples, already scaled and limited.
    bool write(const float *samples, uint64_t count);
    // Ends the encoding, checks that every frame was stored, and stores the
    // file (OutputTarget::finish).  Only true means the whole file is there.
    bool finish();

    // The errno of the first step that failed, 0 when none is known (an
    // encoder's own failure).
    int error() const { return target_.error(); }
    bool replaced_in_place() const { return target_.replaced_in_place(); }

    struct Encoder;

private:
    bool fail();
    bool encode(const float *samples, uint64_t frames);

    OutputTarget target_;
    std::unique_ptr<Encoder> encoder_;
};

#endif
