// vocoder.write_wave: the program's own WAVE writer.
#include "python/arguments.h"
#include "python/interrupts.h"
#include "python/module_parts.h"

#include "audio_out/pcm_formats.h"
#include "audio_out/wave_writer.h"
#include "vocoder/vocoder.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace vocoder_python {

namespace {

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

SampleEncoding encoding_argument(py::handle bits)
{
    const char accepted[] = "The accepted values are 16, 24 and 32.";
    switch (count_argument(bits, "bits", 0, UINT32_MAX, accepted)) {
    case 16: return SampleEncoding::kPcm16;
    case 24: return SampleEncoding::kPcm24;
    case 32: return SampleEncoding::kFloat32;
    default: break;
    }
    throw py::value_error("Bad value " + std::string(py::str(bits)) + " for bits.\n" + accepted);
}

void write_wave(py::handle pathValue, py::handle samplesValue, py::handle sampleRateValue,
                py::handle bitsValue)
{
    const py::object fspath = py::module_::import("os").attr("fspath")(pathValue);
    const std::string path =
        PyBytes_Check(fspath.ptr()) ? std::string(py::bytes(fspath)) : std::string(py::str(fspath));
    if (path.find('\0') != std::string::npos)
        throw py::value_error("path holds a NUL character");
    const Signal samples = signal_argument(samplesValue, "samples");
    check_channels(samples, "output", VOCODER_MAX_CHANNELS);
    const uint32_t sampleRate = sample_rate_argument(sampleRateValue);
    const SampleEncoding encoding = encoding_argument(bitsValue);

    bool stored = false;
    int error = 0;
    SignalCheck check;
    {
        py::gil_scoped_release unlocked;
        // Interrupted between steps, the writer goes with its temporary
        // file, and an existing target stays as it was.
        WaveFileWriter writer;
        stored = writer.open(path.c_str(), sampleRate, samples.channels, samples.frames, encoding);
        constexpr uint64_t kStepFrames = 262144;
        for (uint64_t first = 0; stored && first < samples.frames; first += kStepFrames) {
            if (first > 0)
                check.between_steps();
            const uint64_t n = std::min(kStepFrames, samples.frames - first);
            stored = writer.write(samples.data() + first * samples.channels, n * samples.channels);
        }
        stored = stored && writer.finish();
        error = stored ? 0 : writer.error();
    }
    if (stored)
        return;
    // A signal that came during a write to a pipe or a terminal fails it
    // with EINTR: its handler's exception (KeyboardInterrupt for Ctrl-C)
    // is the call's.
    if (PyErr_CheckSignals() != 0)
        throw py::error_already_set();
    const std::string message = "Could not write output file \"" + path + "\".";
    if (error == 0) {
        PyErr_SetString(PyExc_OSError, message.c_str());
        throw py::error_already_set();
    }
    // OSError(errno, text, filename) picks the subclass for the errno
    // (FileNotFoundError, PermissionError, ...).
    PyErr_SetObject(PyExc_OSError,
                    py::make_tuple(error, message + " " + std::strerror(error), fspath).ptr());
    throw py::error_already_set();
}

void bind_wave(py::module_ &module)
{
    py::options options;
    options.disable_function_signatures();
    module.def("write_wave", &write_wave, py::arg("path"), py::arg("samples"),
               py::arg("sample_rate"), py::arg("bits") = 16, kWriteWaveDoc);
}

const ModulePart kPart("wave", bind_wave);

}  // namespace

}  // namespace vocoder_python
