/*
 * Turns Python objects into checked C++ values for the engine, raising a Python exception for what
 * it refuses. Scalars pass a type test first, then a conversion through the CPython API, then the
 * range test, so a range message is built only for a value of the right kind. The row functions
 * draw name, bounds and message texts from a ControlInfo and hand them to count_argument or
 * real_argument; engine_controls runs a set of them. Signals take their own path: signal_argument
 * settles sample type, shape and layout, and check_channels and check_finite work on the Signal it
 * returns. No state is kept between calls.
 */
#include "python/arguments.h"

#include "controls/vocoder_rows.h"
#include "vocoder/vocoder.h"

#include <cmath>
#include <cstdio>

namespace vocoder_python {

void bad_value(py::handle value, const char *name, const char *rangeLine)
{
    // A word in double quotes, as the program quotes what it was given;
    // one with a NUL, which would end the message there, as Python writes
    // it.
    std::string spelled = py::str(value);
    // The object's type decides the quotes, not its text: the number 5 is shown as 5 and the str
    // '5' as "5". repr() spells a NUL as an escape, so the rest of the message survives.
    if (PyUnicode_Check(value.ptr()))
        spelled = spelled.find('\0') == std::string::npos ? "\"" + spelled + "\""
                                                          : std::string(py::repr(value));
    throw py::value_error("Bad value " + spelled + " for " + name + ".\n" + rangeLine);
}

std::string type_name(py::handle value)
{
    // __name__ leaves out the module, so a NumPy scalar is reported as float64, not numpy.float64.
    return py::str(py::type::handle_of(value).attr("__name__"));
}

bool is_integer(py::handle value)
{
    // bool derives from int and would otherwise pass as 0 or 1. PyIndex_Check looks only at
    // whether the type has the slot; the conversion itself can still fail, which is why callers
    // test the result of PyNumber_Index.
    return !PyFloat_Check(value.ptr()) && !PyBool_Check(value.ptr()) && PyIndex_Check(value.ptr());
}

// The __float__ test admits scalars such as NumPy's float32, which does not derive from Python's
// float. Having the method does not mean it succeeds, so callers still check for an error after
// converting.
bool is_number(py::handle value)
{
    // Numbers only: a str or bytes that float() would read is refused.
    return !PyBool_Check(value.ptr()) && !PyUnicode_Check(value.ptr()) &&
           !PyBytes_Check(value.ptr()) &&
           (PyFloat_Check(value.ptr()) || PyIndex_Check(value.ptr()) ||
            py::hasattr(value, "__float__"));
}

Signal signal_argument(py::handle value, const char *name)
{
    // The null dtype keeps the samples in the type they came in, so the dtype test below judges
    // what the caller passed and not a conversion. The call returns a new reference, which the
    // steal takes over, and on failure it leaves the Python error set for the block below to sort.
    py::array any = py::reinterpret_steal<py::array>(py::detail::npy_api::get().PyArray_FromAny_(
        value.ptr(), nullptr, 0, 0, py::detail::npy_api::NPY_ARRAY_ENSUREARRAY_, nullptr));
    if (!any) {
        // What NumPy cannot make an array of is a wrong type; but an
        // exception that says no such thing (Ctrl-C in an __array__ method,
        // no memory for the copy) is the call's.
        if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError))
            throw py::error_already_set();
        // The pending error has to go before type_name() calls into Python again and a different
        // exception replaces it.
        PyErr_Clear();
        throw py::type_error(std::string(name) + " must be an array of float32 or float64, not " +
                             type_name(value));
    }
    // Kind 'f' also covers half and extended precision, hence the size test. A list of Python
    // floats arrives as float64 and passes; a list of ints becomes an integer array and is
    // refused.
    const py::dtype dtype = any.dtype();
    if (dtype.kind() != 'f' || (dtype.itemsize() != 4 && dtype.itemsize() != 8))
        throw py::type_error(std::string(name) + " must hold float32 or float64 samples, not " +
                             std::string(py::str(static_cast<py::handle>(dtype))));
    // A single float becomes a 0-dimensional array: it passes the dtype test and is refused here.
    if (any.ndim() != 1 && any.ndim() != 2)
        throw py::value_error(std::string(name) + " must be of shape (n,) or (n, channels), not " +
                              std::to_string(any.ndim()) + "-dimensional");
    // One or two rows of many columns: a signal laid out (channels,
    // frames), as other audio libraries give it.
    if (any.ndim() == 2 && (any.shape(0) == 1 || any.shape(0) == 2) && any.shape(1) > 2)
        throw py::value_error(std::string(name) + " is of shape (" + std::to_string(any.shape(0)) +
                              ", " + std::to_string(any.shape(1)) +
                              "): arrays are laid out (frames, channels); pass its transpose, " +
                              name + ".T");
    // Zero frames are accepted, zero channels are not: shape (0, 2) goes on as an empty stereo
    // signal.
    if (any.ndim() == 2 && any.shape(1) == 0)
        throw py::value_error(std::string(name) + " has no channel: shape (" +
                              std::to_string(any.shape(0)) + ", 0)");
    Signal signal;
    signal.twoDimensional = any.ndim() == 2;
    signal.frames = static_cast<uint64_t>(any.shape(0));
    signal.channels = signal.twoDimensional ? static_cast<uint32_t>(any.shape(1)) : 1;
    // A float32 array in C order is taken as it is; anything else is
    // converted, float64 rounded to the nearest float.
    signal.array = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(any);
    if (!signal.array)
        throw py::error_already_set();
    return signal;
}

void check_channels(const Signal &signal, const char *role, uint32_t maxChannels)
{
    if (signal.channels <= maxChannels)
        return;
    char text[256];
    std::snprintf(text, sizeof text,
                  "The %s has %u channels.\nThe maximum allowed number of channels is %u.\n"
                  "This restriction may be lifted in a future version.",
                  role, signal.channels, maxChannels);
    throw py::value_error(text);
}

// `frames` must not exceed signal.frames, as nothing here compares the two. Samples are
// interleaved, so 100 stereo frames are 200 values. A float64 sample too large for a float, such
// as 1e300, became infinity in signal_argument and is caught here.
void check_finite(const Signal &signal, uint64_t frames, const char *subject)
{
    const float *samples = signal.data();
    const uint64_t count = frames * signal.channels;
    for (uint64_t i = 0; i < count; ++i) {
        if (!std::isfinite(samples[i]))
            throw py::value_error("The " + std::string(subject) +
                                  " contains samples that are not finite numbers.");
    }
}

uint32_t count_argument(py::handle value, const char *name, int64_t lo, int64_t hi,
                        const char *rangeLine, const char *message)
{
    if (!is_integer(value))
        throw py::type_error(std::string(name) + " must be an integer, not " + type_name(value));
    const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!number)
        throw py::error_already_set();
    // An integer beyond 64 bits, such as 2**70, raises nothing: it sets `overflow` and returns -1.
    // The flag is tested separately because -1 alone does not tell that case from a real -1.
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow != 0 || v < lo || v > hi) {
        if (message != nullptr)
            throw py::value_error(message);
        bad_value(number, name, rangeLine);
    }
    // The cast keeps the value only while lo and hi themselves fit in uint32_t, which is up to the
    // caller.
    return static_cast<uint32_t>(v);
}

double real_argument(py::handle value, const char *name, double lo, double hi,
                     const char *rangeLine, const char *message)
{
    if (!is_number(value))
        throw py::type_error(std::string(name) + " must be a number, not " + type_name(value));
    // -1.0 is both a legal value and the error return, so only the pending exception tells them
    // apart. An int too large for a double, such as 10**400, leaves here as Python's own
    // OverflowError.
    const double v = PyFloat_AsDouble(value.ptr());
    if (v == -1.0 && PyErr_Occurred())
        throw py::error_already_set();
    // Written as a negation because comparisons with NaN are false; v < lo || v > hi would let NaN
    // through.
    if (!(v >= lo && v <= hi)) {
        if (message != nullptr)
            throw py::value_error(message);
        // The message shows the converted double, so an int 2 outside 0 .. 1 reads "Bad value
        // 2.0".
        bad_value(py::float_(v), name, rangeLine);
    }
    return v;
}

uint32_t sample_rate_argument(py::handle value, uint32_t lowest, uint32_t highest, const char *name)
{
    // A float that holds a whole number (44100.0, as other libraries give
    // a rate) is that integer; any other float is refused as a type.
    py::object whole;
    // Complex values are kept out because NumPy's complex128 has a __float__ that drops the
    // imaginary part.
    if (!is_integer(value) && is_number(value) && !PyComplex_Check(value.ptr())) {
        const double v = PyFloat_AsDouble(value.ptr());
        if (v == -1.0 && PyErr_Occurred())
            throw py::error_already_set();
        // Infinity equals its own floor, so it needs the separate test before PyLong_FromDouble,
        // which cannot convert it. 44100.5 leaves `whole` empty and ends in the TypeError below,
        // while 1e20 is whole and fails later on the range.
        if (std::isfinite(v) && v == std::floor(v))
            whole = py::reinterpret_steal<py::object>(PyLong_FromDouble(v));
    }
    if (!whole && !is_integer(value))
        throw py::type_error(std::string(name) + " must be an integer, not " + type_name(value));
    const py::int_ number =
        py::reinterpret_steal<py::int_>(PyNumber_Index(whole ? whole.ptr() : value.ptr()));
    if (!number)
        throw py::error_already_set();
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    // The bounds widen to long long for the comparison, so a negative rate counts as below
    // `lowest` instead of wrapping to a large unsigned number.
    if (overflow != 0 || v < lowest || v > highest)
        throw py::value_error(
            "The sample rate of " + std::string(py::str(static_cast<py::handle>(number))) +
            " Hz is not supported.\nThe allowed range is between " + std::to_string(lowest) +
            " and " + std::to_string(highest) + " Hz (inclusive).");
    return static_cast<uint32_t>(v);
}

uint32_t row_count(py::handle value, const ControlInfo &info)
{
    // Both texts are held in locals because count_argument receives pointers into them. A row
    // without a parameter passes a null message, which selects the "Bad value" wording there.
    const std::string line = accepted_line(info);
    const std::string message = info.parameter != nullptr ? out_of_range_message(info) : "";
    return count_argument(value, info.python.name, static_cast<int64_t>(info.low.value),
                          static_cast<int64_t>(info.high.value), line.c_str(),
                          info.parameter != nullptr ? message.c_str() : nullptr);
}

double row_real(py::handle value, const ControlInfo &info)
{
    const std::string line = accepted_line(info);
    const std::string message = info.parameter != nullptr ? out_of_range_message(info) : "";
    return real_argument(value, info.python.name, info.low.value, info.high.value, line.c_str(),
                         info.parameter != nullptr ? message.c_str() : nullptr);
}

std::optional<double> row_optional_real(py::handle value, const ControlInfo &info)
{
    if (value.is_none())
        return std::nullopt;
    return row_real(value, info);
}

std::string row_text(py::handle value, const ControlInfo &info)
{
    const std::string text = py::str(value);
    if (text.find('\0') != std::string::npos)
        bad_value(value, info.python.name, accepted_line(info).c_str());
    return text;
}

EngineControls engine_controls(py::handle bands, py::handle filters, py::handle reaction,
                               py::handle shift, py::handle attack, py::handle release,
                               py::handle noise)
{
    // The lookup result is dereferenced untested, so each name used below must have a row in the
    // table.
    const auto info = [](const char *name) -> const ControlInfo & {
        return vocoder_row(name)->info;
    };
    // Arguments are checked in this order, so with several bad ones the first in it is reported.
    EngineControls c;
    c.bandCount = row_count(bands, info("b"));
    c.filtersPerBand = row_count(filters, info("f"));
    c.reactionTime = row_real(reaction, info("r"));
    c.formantShift = row_real(shift, info("s"));
    c.attackTime = row_optional_real(attack, info("attack"));
    c.releaseTime = row_optional_real(release, info("release"));
    c.noiseAmount = row_optional_real(noise, info("noise"));
    return c;
}

bool flag_argument(py::handle value, const char *name)
{
    // Python has just two bool objects, so comparing the pointer is enough.
    if (PyBool_Check(value.ptr()))
        return value.ptr() == Py_True;
    // NumPy's bool does not derive from Python's and needs its own test. The integers 0 and 1
    // match neither and raise TypeError.
    if (py::isinstance(value, py::module_::import("numpy").attr("bool_")))
        return py::cast<bool>(value);
    throw py::type_error(std::string(name) + " must be True or False, not " + type_name(value));
}

unsigned thread_argument(py::handle value, const ControlInfo &info)
{
    return row_count(value, info);
}

}  // namespace vocoder_python
