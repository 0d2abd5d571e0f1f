// vocoder.write_wave: the program's own WAVE writer; vocoder.write: the
// program's writer of every output format.
#include "python/arguments.h"
#include "python/interrupts.h"
#include "python/module_parts.h"

#include "audio_in/resampler.h"
#include "audio_out/format_writer.h"
#include "audio_out/output_formats.h"
#include "audio_out/pcm_formats.h"
#include "audio_out/wave_writer.h"
#include "sound/rate_converter.h"
#include "vocoder/vocoder.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace vocoder_python {

namespace {

// The first line is the signature that Python's help shows, because bind_wave turns off the one
// pybind11 would add; keep it in step with the argument names and defaults bound there.
const char kWriteWaveDoc[] = R"(write_wave(path, samples, sample_rate, bits=16)

Stores samples as a WAVE file at path with the program's own writer, so
the file's bytes are the program's for the same samples: bits 16 (the
program's 16-bit rule: -1.0 -> -32768, 1.0 -> 32767, one step per
1/32767.5, which soundfile's conversion does not share; 44-byte header),
24 (PCM, x * 8388607 rounded) or 32 (IEEE float).  The values are stored
as given: 16 and 24 bits saturate beyond -1.0 .. 1.0, float keeps them;
NaN stores 0.  vocode()'s result is already limited.

samples     float32 or float64, (n,) or (n, 1) for one channel, (n, 2)
            for two.
sample_rate 8000 to 192000 Hz.

The file is written to a temporary file beside the target and renamed over
it when whole, so a failure leaves an existing file as it was, as does
Ctrl-C, which ends a long call in the main thread within a fraction of a
second; "-" writes to standard output.  Raises OSError when the file cannot be written,
ValueError or TypeError for a bad argument.  The GIL is released while it
writes.)";

const char kWriteDoc[] = R"(write(path, samples, sample_rate, format=None, bits=16)

Stores samples at path in any of the program's output formats, with its
writers, so the file is the program's for the same samples: format "wav",
"flac", "ogg", "opus", "aiff", "w64", "caf" or "mp3", or None for the
format path's ending names (".flac", ".ogg" or ".oga", ".opus", ".aif" or
".aiff", ".w64", ".caf", ".mp3"; WAVE for any other name, as
write_wave).  bits 16, 24 or 32 (float) for WAVE, AIFF, Wave64 and CAF;
16 or 24 for FLAC; the lossy formats (Ogg Vorbis, Opus, MP3) take only
the default.  Opus is stored at 48000 Hz and MP3 at the lowest of its
rates at or above sample_rate (up to 48000 Hz): the samples are converted
as the program converts them, then limited to -1.0 .. 1.0.

samples     float32 or float64, (n,) or (n, 1) for one channel, (n, 2)
            for two.
sample_rate 8000 to 192000 Hz.

The file is written to a temporary file beside the target and renamed over
it when whole, so a failure leaves an existing file as it was; "-" writes
to standard output.  Raises OSError when the file cannot be written,
ValueError (with the program's sentence) for a format that refuses the
bits, the rate or an empty signal, and ValueError or TypeError for a bad
argument.  The GIL is released while it writes.)";

// The --bits value: 16, 24 or 32.
uint32_t bits_argument(py::handle bits)
{
    // The range here is wide on purpose: 20 passes as a count, and parse_output_bits then refuses
    // its text "20", so the list of accepted values stays in that one parser.
    const uint32_t value =
        count_argument(bits, "bits", 0, UINT32_MAX, output_bits_accepted_values());
    uint32_t parsed = 0;
    if (!parse_output_bits(std::to_string(value).c_str(), parsed))
        bad_value(bits, "bits", output_bits_accepted_values());
    return parsed;
}

SampleEncoding encoding_argument(py::handle bits)
{
    return sample_encoding_for_bits(bits_argument(bits));
}

// None, or one of the --format words.
std::optional<OutputFormat> format_argument(py::handle value)
{
    // An empty optional leaves the choice to the path's ending; the word "None" as a str gets no
    // such treatment and goes to the parser.
    if (value.is_none())
        return std::nullopt;
    if (!PyUnicode_Check(value.ptr()))
        throw py::type_error("format must be a str or None, not " + type_name(value));
    const std::string word = py::str(value);
    OutputFormat format;
    // c_str() ends at the first NUL, so without the find "wav\0x" would be parsed as "wav" and
    // accepted.
    if (word.find('\0') != std::string::npos || !parse_output_format(word.c_str(), format))
        bad_value(value, "format", output_format_accepted_values());
    return format;
}

// The path as os.fspath gives it (str or bytes), in `fspath` too.
std::string path_argument(py::handle pathValue, py::object &fspath)
{
    // os.fspath also takes path objects such as pathlib.Path and raises TypeError for anything
    // else. The result is kept for the caller, so that an OSError can carry the filename as Python
    // knows it.
    fspath = py::module_::import("os").attr("fspath")(pathValue);
    // bytes pass through unchanged, while a str is encoded as UTF-8.
    const std::string path =
        PyBytes_Check(fspath.ptr()) ? std::string(py::bytes(fspath)) : std::string(py::str(fspath));
    // The writers take a C string, so a NUL inside would cut the path short and name another file.
    if (path.find('\0') != std::string::npos)
        throw py::value_error("path holds a NUL character");
    return path;
}

// Frames written between two looks for signals.
constexpr uint64_t kWriteStepFrames = 262144;

// Turns a failed store into a Python exception and never returns. It calls the Python API
// throughout, so the GIL must be held: both callers reach it after the block that released the GIL
// has ended.
[[noreturn]] void write_failed(const std::string &path, const py::object &fspath, int error)
{
    // A signal that came during a write to a pipe or a terminal fails it
    // with EINTR: its handler's exception (KeyboardInterrupt for Ctrl-C)
    // is the call's.
    if (PyErr_CheckSignals() != 0)
        throw py::error_already_set();
    const std::string message = "Could not write output file \"" + path + "\".";
    // With no errno known, the OSError carries the message alone, without errno or filename.
    if (error == 0) {
        PyErr_SetString(PyExc_OSError, message.c_str());
        throw py::error_already_set();
    }
    // OSError(errno, text, filename) picks the subclass for the errno
    // (FileNotFoundError, PermissionError, ...).
    PyErr_SetObject(PyExc_OSError,
                    py::make_tuple(error, message + " " + std::strerror(error), fspath).ptr());
    // error_already_set takes over the Python error set just above and carries it through C++ as
    // an exception; pybind11 raises it again in the caller.
    throw py::error_already_set();
}

// All arguments are read and checked while the GIL is held and before the writer opens anything,
// so a bad argument leaves the target untouched. Only the writing itself runs without the GIL.
void write_wave(py::handle pathValue, py::handle samplesValue, py::handle sampleRateValue,
                py::handle bitsValue)
{
    py::object fspath;
    const std::string path = path_argument(pathValue, fspath);
    const Signal samples = signal_argument(samplesValue, "samples");
    check_channels(samples, "output", VOCODER_MAX_CHANNELS);
    const uint32_t sampleRate = sample_rate_argument(sampleRateValue);
    const SampleEncoding encoding = encoding_argument(bitsValue);

    // The outcome is declared outside the block because it is needed after the writer is gone and
    // the GIL is held again.
    bool stored = false;
    int error = 0;
    SignalCheck check;
    {
        // Declared first in the block, so it is destroyed last: the writer is cleaned up before
        // the GIL is taken back, also when between_steps throws.
        py::gil_scoped_release unlocked;
        // Interrupted between steps, the writer goes with its temporary
        // file, and an existing target stays as it was.
        WaveFileWriter writer;
        stored = writer.open(path.c_str(), sampleRate, samples.channels, samples.frames, encoding);
        // For 600000 frames the steps are 262144, 262144 and 75712. With no frames the loop is
        // skipped, yet the file is still opened and finished.
        for (uint64_t first = 0; stored && first < samples.frames; first += kWriteStepFrames) {
            if (first > 0)
                check.between_steps();
            const uint64_t n = std::min(kWriteStepFrames, samples.frames - first);
            // This writer counts samples, not frames: with two channels the second step starts at
            // index 524288.
            stored = writer.write(samples.data() + first * samples.channels, n * samples.channels);
        }
        // finish runs only after every write succeeded; a failed step skips it.
        stored = stored && writer.finish();
        // The error must be fetched here, while the writer still exists.
        error = stored ? 0 : writer.error();
    }
    if (!stored)
        write_failed(path, fspath, error);
}

// Works like write_wave, with two stages added: the format, bits and rate are settled before the
// GIL is released, and the samples pass through a rate converter when the format stores another
// rate.
void write(py::handle pathValue, py::handle samplesValue, py::handle sampleRateValue,
           py::handle formatValue, py::handle bitsValue)
{
    py::object fspath;
    const std::string path = path_argument(pathValue, fspath);
    const Signal samples = signal_argument(samplesValue, "samples");
    check_channels(samples, "output", VOCODER_MAX_CHANNELS);
    const uint32_t sampleRate = sample_rate_argument(sampleRateValue);
    const std::optional<OutputFormat> format = format_argument(formatValue);
    const uint32_t bits = bits_argument(bitsValue);

    // The default bits (16) stand for no choice, which every format takes.
    std::optional<uint32_t> chosenBits;
    // An explicit 16 cannot be told from the default, so bits=16 with "mp3" is accepted while
    // bits=24 reaches choose_output as a choice it can refuse.
    if (bits != 16)
        chosenBits = bits;
    OutputChoice choice;
    // Each check runs only if the one before found no problem, since the later ones rely on the
    // format that choose_output filled in. The first problem found becomes the ValueError's text.
    std::string problem = choose_output(path.c_str(), format, chosenBits, choice, "bits");
    if (problem.empty())
        problem = output_rate_problem(choice.format, sampleRate);
    if (problem.empty() && samples.frames == 0 && !output_format_holds_no_frames(choice.format))
        problem = empty_output_problem(choice.format);
    if (!problem.empty())
        throw py::value_error(problem);

    bool stored = false;
    int error = 0;
    SignalCheck check;
    {
        py::gil_scoped_release unlocked;
        const uint32_t channels = samples.channels;
        // For Opus, samples at 44100 Hz give 48000 here, so a converter is made; where the two
        // rates agree, converter stays null.
        const uint32_t storedRate = output_format_rate(choice.format, sampleRate);
        std::unique_ptr<RateConverter> converter;
        uint64_t storedFrames = samples.frames;
        if (storedRate != sampleRate) {
            converter =
                std::make_unique<RateConverter>(channels, sampleRate, storedRate, samples.frames);
            // The writer is opened with the length at the stored rate: one second at 44100 Hz
            // becomes about 48000 frames for Opus.
            storedFrames = resampled_length(samples.frames, sampleRate, storedRate);
        }
        // Interrupted between steps, the writer goes with its temporary
        // file, and an existing target stays as it was.
        FormatWriter writer;
        // It borrows the converter through a plain pointer, so it is declared after the converter
        // and the writer and destroyed before them.
        ConvertingWriter<RateConverter> store(writer, converter.get(), channels);
        // The converter is tested first, so one that could not be set up opens no file.
        stored = (converter == nullptr || converter->ok()) &&
                 writer.open(path.c_str(), choice, storedRate, channels, storedFrames);
        // The loop counts input frames at the caller's rate, not storedFrames.
        for (uint64_t first = 0; stored && first < samples.frames; first += kWriteStepFrames) {
            if (first > 0)
                check.between_steps();
            const uint64_t n = std::min(kWriteStepFrames, samples.frames - first);
            // Unlike WaveFileWriter::write, this takes a count of frames; only the offset is
            // multiplied by the channels.
            stored = store.write(samples.data() + first * channels, n);
        }
        // The order matters: the conversion is ended while the writer is still open, and only then
        // is the file finished.
        stored = stored && store.end() && writer.finish();
        error = stored ? 0 : writer.error();
    }
    if (!stored)
        write_failed(path, fspath, error);
}

void bind_wave(py::module_ &module)
{
    py::options options;
    // The setting lasts as long as options lives, so it covers both definitions below and ends
    // with this function.
    options.disable_function_signatures();
    module.def("write_wave", &write_wave, py::arg("path"), py::arg("samples"),
               py::arg("sample_rate"), py::arg("bits") = 16, kWriteWaveDoc);
    module.def("write", &write, py::arg("path"), py::arg("samples"), py::arg("sample_rate"),
               py::arg("format") = py::none(), py::arg("bits") = 16, kWriteDoc);
}

// Constructing this object while the module loads hands bind_wave over; nothing here calls it
// directly.
const ModulePart kPart("wave", bind_wave);

}  // namespace

}  // namespace vocoder_python
