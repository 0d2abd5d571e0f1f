// The module's arguments read from Python objects, with the program's
// ranges and message texts: a bad value raises ValueError (out of range, a
// wrong shape, samples that are not finite) or TypeError (not a number, not
// an array of floats), never anything worse.
#ifndef PYTHON_ARGUMENTS_H
#define PYTHON_ARGUMENTS_H

#include "audio_in/modulator_channel.h"
#include "controls/control_row.h"
#include "run/whole_signal.h"
#include "vocoder/vocoder.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vocoder_python {

namespace py = pybind11;

// Float32 samples in C order, frames x channels: the array the caller gave
// when it already is one (no copy), else a converted copy (float64 rounded
// to float, as the program's reader rounds a 64-bit float file).
struct Signal {
    py::array_t<float, py::array::c_style> array;
    uint64_t frames = 0;
    uint32_t channels = 0;
    bool twoDimensional = false;  // (n, channels) rather than (n,)
    const float *data() const { return array.data(); }
};

// `value` as a signal: an array (or anything numpy turns into one) of
// float32 or float64, of shape (n,) or (n, channels) with channels >= 1.
// `name` is the argument's name in the messages.
Signal signal_argument(py::handle value, const char *name);

// ValueError unless `signal` has at most `maxChannels` channels, with the
// program's message for the carrier (2) or the modulator (1).
void check_channels(const Signal &signal, const char *role, uint32_t maxChannels);

// ValueError unless the first `frames` frames of `signal` are finite
// numbers; `subject` names it in the message ("carrier", "carrier_block").
// Runs without the GIL.
void check_finite(const Signal &signal, uint64_t frames, const char *subject);

// ValueError "Bad value V for NAME." and the line naming what is accepted,
// as the program words it for a long option (a str value in double quotes).
[[noreturn]] void bad_value(py::handle value, const char *name, const char *rangeLine);

// The name of the value's type, for a TypeError.
std::string type_name(py::handle value);

// An int or anything with __index__, not a float or a bool.
bool is_integer(py::handle value);

// A float, an int or a NumPy scalar; not a bool, a str or bytes.
bool is_number(py::handle value);

// An integer argument (int, or anything with __index__; not a float) in
// lo .. hi.  Out of range raises ValueError with `message`, or with the
// long options' "Bad value" text when `message` is null.
uint32_t count_argument(py::handle value, const char *name, int64_t lo, int64_t hi,
                        const char *rangeLine, const char *message = nullptr);

// A real argument (float, int, NumPy scalars) in lo .. hi, compared in
// double as the program compares the value it read; NaN is out of range.
double real_argument(py::handle value, const char *name, double lo, double hi,
                     const char *rangeLine, const char *message = nullptr);

// The sample rate, an integer from `lowest` to `highest` (the engine's
// 8000 .. 192000 unless given), with the program's message.
// `name` names it in the TypeError.
uint32_t sample_rate_argument(py::handle value, uint32_t lowest = VOCODER_MIN_SAMPLE_RATE,
                              uint32_t highest = VOCODER_MAX_SAMPLE_RATE,
                              const char *name = "sample_rate");

// A count or number row's keyword (info.python.name): its bounds from the
// row, out of range the row's message (its parameter's, for -b, -f, -r and
// -s) or "Bad value" and the row's accepted line.  None stays absent for
// the optional one.
uint32_t row_count(py::handle value, const ControlInfo &info);
double row_real(py::handle value, const ControlInfo &info);
std::optional<double> row_optional_real(py::handle value, const ControlInfo &info);

// A str argument's text for a row's reader: ValueError with the row's
// accepted line when it holds a NUL, which would end the text early.
std::string row_text(py::handle value, const ControlInfo &info);

// The engine's controls from their arguments, each range checked.
EngineControls engine_controls(py::handle bands, py::handle filters, py::handle reaction,
                               py::handle shift, py::handle attack, py::handle release,
                               py::handle noise);

// True or False (a bool or a NumPy bool); TypeError otherwise.
bool flag_argument(py::handle value, const char *name);

// A channel by number (1 .. 65535), or a str the row's reader takes ('mix'
// for the mean, '2'), written into `controls` by the reader; None stays
// absent.  Refused, "Bad value" and the row's accepted line.
template <class Controls>
std::optional<ModulatorChannel> channel_argument(py::handle value, const ControlRow<Controls> &row,
                                                 Controls &controls,
                                                 std::optional<ModulatorChannel> Controls::*field);

// threads: the row's 0 .. 1024.
unsigned thread_argument(py::handle value, const ControlInfo &info);

template <class Controls>
std::optional<ModulatorChannel> channel_argument(py::handle value, const ControlRow<Controls> &row,
                                                 Controls &controls,
                                                 std::optional<ModulatorChannel> Controls::*field)
{
    const ControlInfo &info = row.info;
    const char *name = info.python.name;
    if (value.is_none())
        return std::nullopt;
    if (PyUnicode_Check(value.ptr())) {
        if (!row.read(info, row_text(value, info).c_str(), controls))
            bad_value(value, name, accepted_line(info).c_str());
        return controls.*field;
    }
    if (!is_integer(value))
        throw py::type_error(std::string(name) + " must be an integer or 'mix', not " +
                             type_name(value));
    const std::string line = accepted_line(info);
    return ModulatorChannel{false, count_argument(value, name, 1, 65535, line.c_str())};
}

}  // namespace vocoder_python

#endif
