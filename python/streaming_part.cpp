// vocoder.Vocoder: the engine for streaming, its state kept from block to
// block.
#include "python/arguments.h"
#include "python/interrupts.h"
#include "python/module_parts.h"

#include "app/whole_signal.h"
#include "threads/threaded_vocoder.h"

#include <pybind11/numpy.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace vocoder_python {

namespace {

const char kClassDoc[] =
    R"(Vocoder(sample_rate, channels=1, *, bands=24, filters=4, reaction=0.03, shift=1.0, attack=None, release=None, noise=None, threads=0)

The engine for streaming: process() vocodes one block of carrier and
modulator after another, keeping the filters and followers from block to
block, and gives the engine's raw output (before any peak match), so that
the blocks together are bit for bit one vocode(..., raw=True) over the
whole signal, however the signal is cut.

sample_rate 8000 to 192000 Hz (an integer, or a float that holds one).
channels: the carrier's, 1 or 2.  The
controls are vocode()'s engine controls, with the same ranges and
defaults; the whole-signal options (mix, level, loudness) need the whole
signal and live in vocode().

One object may be shared between threads: its calls take turns.  The GIL
is released while a block is vocoded.  Ctrl-C ends a long block in the
main thread with the state as it was before it; a signal handler that
calls the object during one of its calls raises RuntimeError.)";

const char kProcessDoc[] = R"(process(carrier_block, modulator_block)

Vocodes the next block and returns the engine's output for it: float32,
of carrier_block's shape.  carrier_block: (n,) or (n, 1) for one channel,
(n, channels) otherwise; modulator_block: (n,) or (n, 1), as many frames.
float64 is rounded to float32.  Raises ValueError for blocks of different
lengths, a channel count other than the object's, or samples that are not
finite; the state is then left as it was, as it is when Ctrl-C ends a
long block.)";

class StreamingVocoder {
public:
    StreamingVocoder(py::handle sampleRate, py::handle channels, py::handle bands,
                     py::handle filters, py::handle reaction, py::handle shift, py::handle attack,
                     py::handle release, py::handle noise, py::handle threadCount)
        : controls_(engine_controls(bands, filters, reaction, shift, attack, release, noise)),
          sampleRate_(sample_rate_argument(sampleRate)),
          channels_(count_argument(channels, "channels", 1, VOCODER_MAX_CHANNELS,
                                   "The allowed range is between 1 and 2 (inclusive).")),
          threadCount_(thread_argument(threadCount)), state_(std::make_unique<VocoderState>()),
          threads_(threadCount_)
    {
        if (!set_up_engine(*state_, controls_, sampleRate_, channels_))
            throw py::value_error("The engine refused its set-up.");
    }

    py::array_t<float> process(py::handle carrierValue, py::handle modulatorValue)
    {
        const Signal carrier = signal_argument(carrierValue, "carrier_block");
        const Signal modulator = signal_argument(modulatorValue, "modulator_block");
        if (carrier.channels != channels_)
            throw py::value_error("carrier_block has " + std::to_string(carrier.channels) +
                                  " channels; this Vocoder was made for " +
                                  std::to_string(channels_) + ".");
        check_channels(modulator, "modulator", 1);
        if (carrier.frames != modulator.frames)
            throw py::value_error("carrier_block has " + std::to_string(carrier.frames) +
                                  " frames and modulator_block " +
                                  std::to_string(modulator.frames) +
                                  "; the blocks must be equally long.");
        const uint64_t frames = carrier.frames;
        py::array_t<float> result = carrier.twoDimensional
                                        ? py::array_t<float>({static_cast<py::ssize_t>(frames),
                                                              static_cast<py::ssize_t>(channels_)})
                                        : py::array_t<float>(static_cast<py::ssize_t>(frames));
        float *out = result.mutable_data();
        SignalCheck check;
        {
            py::gil_scoped_release unlocked;
            check_finite(carrier, frames, "carrier_block");
            check_finite(modulator, frames, "modulator_block");
            const Turn turn(*this);
            // A block of several steps may be interrupted between them: the
            // state is then put back as it was before the block.
            std::unique_ptr<VocoderState> before;
            if (frames > engine_step_frames(*state_))
                before = std::make_unique<VocoderState>(*state_);
            try {
                vocode_in_steps(check, threads_, state_.get(), carrier.data(), modulator.data(),
                                out, frames);
            } catch (...) {
                if (before)
                    *state_ = *before;
                throw;
            }
        }
        return result;
    }

    // Back to the state of a new object: every filter history and follower
    // cleared, the noise generators reseeded.
    void reset()
    {
        py::gil_scoped_release unlocked;
        const Turn turn(*this);
        vocoder_reset(state_.get());
    }

    uint32_t sample_rate() const { return sampleRate_; }
    uint32_t channels() const { return channels_; }
    const EngineControls &controls() const { return controls_; }
    unsigned thread_count() const { return threadCount_; }

private:
    // One call at a time.  The checks between a long block's steps run
    // signal handlers (Python code) in the calling thread: one that called
    // this object again would wait for that call for ever, and is refused.
    class Turn {
    public:
        explicit Turn(StreamingVocoder &v) : v_(v)
        {
            if (v_.turnThread_.load() == std::this_thread::get_id())
                throw std::runtime_error("This Vocoder is in the middle of a call in this "
                                         "thread; a signal handler cannot call it.");
            v_.mutex_.lock();
            v_.turnThread_ = std::this_thread::get_id();
        }
        ~Turn()
        {
            v_.turnThread_ = std::thread::id();
            v_.mutex_.unlock();
        }
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;

    private:
        StreamingVocoder &v_;
    };

    EngineControls controls_;
    uint32_t sampleRate_;
    uint32_t channels_;
    unsigned threadCount_;
    std::unique_ptr<VocoderState> state_;  // large: three banks at full capacity
    vocoder::ThreadedVocoder threads_;     // serves one caller at a time: under mutex_
    std::mutex mutex_;
    std::atomic<std::thread::id> turnThread_{};  // the thread whose call holds mutex_
};

py::object optional_value(const std::optional<double> &value)
{
    return value ? py::object(py::float_(*value)) : py::object(py::none());
}

void bind_streaming(py::module_ &module)
{
    py::options options;
    options.disable_function_signatures();
    py::class_<StreamingVocoder>(module, "Vocoder", kClassDoc)
        .def(py::init<py::handle, py::handle, py::handle, py::handle, py::handle, py::handle,
                      py::handle, py::handle, py::handle, py::handle>(),
             py::arg("sample_rate"), py::arg("channels") = 1, py::kw_only(), py::arg("bands") = 24,
             py::arg("filters") = 4, py::arg("reaction") = 0.03, py::arg("shift") = 1.0,
             py::arg("attack") = py::none(), py::arg("release") = py::none(),
             py::arg("noise") = py::none(), py::arg("threads") = 0)
        .def("process", &StreamingVocoder::process, py::arg("carrier_block"),
             py::arg("modulator_block"), kProcessDoc)
        .def("reset", &StreamingVocoder::reset,
             "reset()\n\nClears every filter history and follower and reseeds the noise, as in "
             "a new object;\nthe controls stay.")
        .def_property_readonly("sample_rate", &StreamingVocoder::sample_rate)
        .def_property_readonly("channels", &StreamingVocoder::channels)
        .def_property_readonly("bands",
                               [](const StreamingVocoder &v) { return v.controls().bandCount; })
        .def_property_readonly(
            "filters", [](const StreamingVocoder &v) { return v.controls().filtersPerBand; })
        .def_property_readonly("reaction",
                               [](const StreamingVocoder &v) { return v.controls().reactionTime; })
        .def_property_readonly("shift",
                               [](const StreamingVocoder &v) { return v.controls().formantShift; })
        .def_property_readonly(
            "attack",
            [](const StreamingVocoder &v) { return optional_value(v.controls().attackTime); })
        .def_property_readonly(
            "release",
            [](const StreamingVocoder &v) { return optional_value(v.controls().releaseTime); })
        .def_property_readonly(
            "noise",
            [](const StreamingVocoder &v) { return optional_value(v.controls().noiseAmount); })
        .def_property_readonly("threads", &StreamingVocoder::thread_count);
}

const ModulePart kPart("streaming", bind_streaming);

}  // namespace

}  // namespace vocoder_python
