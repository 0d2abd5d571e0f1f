// make_seed_corpus <dir>: writes the fuzzer's starting inputs into <dir>, one
// file per carrier/modulator pair in the layout of fuzz_case.h.  Every
// encoding the reader takes, mono and stereo carriers, tiny and odd lengths,
// and the pairs that the run refuses (three channels, a stereo modulator,
// unequal rates, a rate the engine does not support, non-finite samples).
#include "fuzz_case.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// `name` starts the seed's file name, so it must be unique in the table; `format` is libsndfile's
// container and sample encoding joined by OR.
struct Encoding {
    const char *name;
    int format;
};

const Encoding kEncodings[] = {
    {"u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
    {"s16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {"s24", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
    {"s32", SF_FORMAT_WAV | SF_FORMAT_PCM_32},
    {"f32", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    {"f64", SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
    {"ulaw", SF_FORMAT_WAV | SF_FORMAT_ULAW},
    {"alaw", SF_FORMAT_WAV | SF_FORMAT_ALAW},
    {"ima", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM},
    {"msadpcm", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM},
    {"w64s16", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
    {"w64f32", SF_FORMAT_W64 | SF_FORMAT_FLOAT},
    {"rf64s16", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
    {"wavexs16", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16},
};

// A sound file's bytes, written through libsndfile to `scratch`; empty when
// libsndfile refuses the combination.
std::vector<unsigned char> encode(const std::string &scratch, int format, int channels, int rate,
                                  const std::vector<float> &samples)
{
    // The samples are interleaved, and their number should be a multiple of `channels`. The
    // scratch file is removed once it has been read back, so the same path serves every call.
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = rate;
    SNDFILE *file = sf_open(scratch.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return {};
    // With clipping on, a float beyond full scale saturates when converted to an integer format
    // instead of wrapping round.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // This call counts frames, not samples: 66 stereo samples are 33 frames.
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
    // Closing completes the header and flushes the data, so it has to come before the file is read
    // back.
    sf_close(file);

    std::vector<unsigned char> bytes;
    FILE *in = std::fopen(scratch.c_str(), "rb");
    if (in == nullptr)
        return {};
    // An int keeps EOF distinct from a data byte of 0xFF.
    int c;
    while ((c = std::fgetc(in)) != EOF)
        bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(in);
    std::remove(scratch.c_str());
    return bytes;
}

// Interleaved sines with a peak of at most 0.8. Channel ch runs at ch + 1 times the step, so
// swapped or mixed channels would show, and starting at i + 1 keeps the first sample from being
// the zero of the sine.
std::vector<float> tone(int frames, int channels, double step)
{
    std::vector<float> samples;
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
            samples.push_back(static_cast<float>(0.8 * std::sin(step * (i + 1) * (ch + 1))));
    return samples;
}

int g_written = 0;

// Stores the split in the two low bytes, low byte first: a 300-byte carrier gives 0x2C, 0x01.
// run_fuzz_case recovers it exactly for carriers of up to 65535 bytes, because the split never
// exceeds the body length. A pair with just one empty side is still written; a file that cannot be
// opened is skipped and not counted.
void write_pair(const std::string &dir, const std::string &name,
                const std::vector<unsigned char> &carrier,
                const std::vector<unsigned char> &modulator, unsigned char selector)
{
    if (carrier.empty() && modulator.empty())
        return;
    std::vector<unsigned char> input;
    const size_t split = carrier.size();
    input.push_back(static_cast<unsigned char>(split));
    input.push_back(static_cast<unsigned char>(split >> 8));
    input.push_back(selector);
    input.insert(input.end(), carrier.begin(), carrier.end());
    input.insert(input.end(), modulator.begin(), modulator.end());
    FILE *out = std::fopen((dir + "/" + name).c_str(), "wb");
    if (out == nullptr)
        return;
    std::fwrite(input.data(), 1, input.size(), out);
    std::fclose(out);
    ++g_written;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::puts("usage: make_seed_corpus <dir>");
        return 1;
    }
    const std::string dir = argv[1];
    const std::string scratch = dir + "/.scratch";
    const int kFrameCounts[] = {0, 1, 3, 17, 257};

    unsigned char selector = 0;
    for (const Encoding &e : kEncodings) {
        for (int channels = 1; channels <= 2; ++channels) {
            for (int frames : kFrameCounts) {
                const auto carrier =
                    encode(scratch, e.format, channels, 8000, tone(frames, channels, 0.3));
                // Two frames more than the carrier, so the lengths differ and the modulator has
                // frames even when the carrier has none.
                const auto modulator =
                    encode(scratch, e.format, 1, 8000, tone(frames + 2, 1, 0.05));
                write_pair(dir,
                           std::string(e.name) + "-c" + std::to_string(channels) + "-n" +
                               std::to_string(frames),
                           carrier, modulator, selector);
                // 37 is odd, so the selector takes all 256 values before it repeats, and the 140
                // pairs of these loops each get their own. It advances for skipped pairs too,
                // which keeps the settings of the later ones unchanged.
                selector = static_cast<unsigned char>(selector + 37);
            }
        }
    }

    const int s16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // A plain mono file at 8000 Hz, used as the sound half of several pairs below so that the
    // other half is the reason for the refusal.
    const auto mono = encode(scratch, s16, 1, 8000, tone(33, 1, 0.2));
    write_pair(dir, "refused-3-channels", encode(scratch, s16, 3, 8000, tone(33, 3, 0.2)), mono, 0);
    write_pair(dir, "refused-stereo-modulator", mono,
               encode(scratch, s16, 2, 8000, tone(33, 2, 0.2)), 0);
    write_pair(dir, "refused-rates", encode(scratch, s16, 1, 44100, tone(33, 1, 0.2)), mono, 0);
    // Both halves use this rate, so the pair cannot be refused merely for unequal rates.
    const auto slow = encode(scratch, s16, 1, 4000, tone(33, 1, 0.2));
    write_pair(dir, "refused-rate-4000", slow, slow, 0);
    // Written as float below, since integer formats cannot hold a NaN or an infinity.
    std::vector<float> broken = tone(33, 1, 0.2);
    broken[20] = std::nanf("");
    broken[30] = INFINITY;
    write_pair(dir, "refused-not-finite",
               encode(scratch, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, broken),
               encode(scratch, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, tone(33, 1, 0.2)), 0);
    // 100 stereo frames against 33 mono ones, so a successful output has 33 stereo frames. The
    // selector 0x55 gives 9 bands, two filters per band, a shift of 2.0 and a reaction time of
    // 0.03.
    write_pair(dir, "unequal-lengths", encode(scratch, s16, 2, 8000, tone(100, 2, 0.2)), mono,
               0x55);

    std::printf("%d seed inputs written to %s\n", g_written, dir.c_str());
    // Fails only when no seed at all was written, for example because the folder does not exist.
    return g_written > 0 ? 0 : 1;
}
