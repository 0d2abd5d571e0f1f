// vocoder.Vocoder: the engine for streaming, its state kept from block to
// block.
#include "python/arguments.h"
#include "python/interrupts.h"
#include "python/module_parts.h"
#include "python/signatures.h"

#include "controls/python_words.h"
#include "controls/vocoder_rows.h"

#include "run/whole_signal.h"
#include "sound/stream_controls.h"
#include "sound/wet_mix.h"
#include "threads/threaded_vocoder.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vocoder_python {

namespace {

// Vocoder's parameters: the rate and the carrier's channels, the keywords
// of the engine's rows, of threads and of the streaming output stage (the
// plugin's gain and make-up); in the order of the constructor's handles.
const Parameters &vocoder_parameters()
{
    static const Parameters parameters = [] {
        std::vector<PythonParameter> list = {
            {"sample_rate", std::nullopt}, {"channels", "1"}, {kKeywordOnly, std::nullopt}};
        for (const PythonParameter &row :
             parameters_of(vocoder_infos(), {"bands", "filters", "reaction", "shift", "attack",
                                             "release", "noise", "threads", "gain", "makeup"}))
            list.push_back(row);
        return Parameters("Vocoder", list,
                          {"sample_rate", "channels", kKeywordOnly, "bands", "filters", "reaction",
                           "shift", "attack", "release", "noise", "threads", "gain", "makeup"});
    }();
    return parameters;
}

const char kClassIntro[] =
    R"(The engine for streaming: process() vocodes one block of carrier and
modulator after another, keeping the filters and followers from block to
block, and gives the engine's raw output (before any peak match), so that
the blocks together are bit for bit one vocode(..., raw=True) over the
whole signal, however the signal is cut.

sample_rate 8000 to 192000 Hz (an integer, or a float that holds one).
channels: the carrier's, 1 or 2.  The
controls are vocode()'s engine controls, with the same ranges and
defaults; the whole-signal options (mix, level, loudness) need the whole
signal and live in vocode().)";

// The output stage's lines; ranges and defaults from its rows.
const ParameterHelp kOutputHelp[] = {
    {"gain",
     "output gain in dB on the engine's output, {range}, as the plugin's gain.  Default "
     "{default}.  makeup=True, gain=24 give the plugin's level (the raw output lies some 30 dB "
     "below the carrier's); the defaults give the raw output, bit for bit.",
     "gain"},
    {"makeup",
     "True: the plugin's make-up gain (vocoder_makeup_gain), a factor of the band layout that "
     "keeps the output about as loud whatever the bands, filters and shift.  Default {default}.",
     "makeup"},
};

const char kClassOutro[] =
    R"(The controls can be changed between blocks with set() or by setting the
attribute of the same name (v.bands = 32), with the plugin's crossfade and
ramps; see help(Vocoder.set).

One object may be shared between threads: its calls take turns.  The GIL
is released while a block is vocoded.  Ctrl-C ends a long block in the
main thread with the state as it was before it; a signal handler that
calls the object during one of its calls raises RuntimeError.)";

const ControlInfo *row_info(const char *name)
{
    const VocoderRow *row = vocoder_row(name);
    if (row == nullptr)
        throw std::logic_error(std::string("Vocoder reads a row that is not there: ") + name);
    return &row->info;
}

std::string class_doc()
{
    return vocoder_parameters().signature_line() + "\n\n" + kClassIntro + "\n\n" +
           parameter_block({std::begin(kOutputHelp), std::end(kOutputHelp)}, row_info) + "\n" +
           kClassOutro;
}

const char kProcessDoc[] = R"(process(carrier_block, modulator_block)

Vocodes the next block and returns the engine's output for it: float32,
of carrier_block's shape.  carrier_block: (n,) or (n, 1) for one channel,
(n, channels) otherwise; modulator_block: (n,) or (n, 1), as many frames.
float64 is rounded to float32.  Raises ValueError for blocks of different
lengths, a channel count other than the object's, or samples that are not
finite; the state is then left as it was, as it is when Ctrl-C ends a
long block.)";

double gain_argument(py::handle value)
{
    return row_real(value, *row_info("gain"));
}

uint32_t frames_of(double seconds, uint32_t sampleRate)
{
    return std::max<uint32_t>(1, uint32_t(std::lround(seconds * sampleRate)));
}

class StreamingVocoder {
public:
    StreamingVocoder(py::handle sampleRate, py::handle channels, py::handle bands,
                     py::handle filters, py::handle reaction, py::handle shift, py::handle attack,
                     py::handle release, py::handle noise, py::handle threadCount, py::handle gain,
                     py::handle makeup)
        : controls_(engine_controls(bands, filters, reaction, shift, attack, release, noise)),
          sampleRate_(sample_rate_argument(sampleRate)),
          channels_(count_argument(channels, "channels", 1, VOCODER_MAX_CHANNELS,
                                   "The allowed range is between 1 and 2 (inclusive).")),
          threadCount_(thread_argument(threadCount, *row_info("threads"))),
          makeupOn_(flag_argument(makeup, "makeup")), gainDb_(gain_argument(gain)),
          threads_(threadCount_),
          fadeFrames_(frames_of(stream_controls::kCrossfadeSeconds, sampleRate_)),
          rampFrames_(frames_of(stream_controls::kGainRampSeconds, sampleRate_)),
          fadeOutput_(size_t(fadeFrames_) * channels_)
    {
        for (auto &record : records_)
            record = std::make_unique<VocoderState>();
        if (!set_up_engine(active(), controls_, sampleRate_, channels_))
            throw py::value_error("The engine refused its set-up.");
        update_gain();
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
            // object is then put back as it was before the block.  During a
            // crossfade, whose end may set up another layout, always.
            std::unique_ptr<Snapshot> before;
            if (fading_ || frames > engine_step_frames(active()))
                before = std::make_unique<Snapshot>(*this);
            try {
                vocode_block(check, carrier.data(), modulator.data(), out, frames);
            } catch (...) {
                if (before)
                    before->restore(*this);
                throw;
            }
            apply_gain(out, frames);
            if (frames > 0)
                started_ = true;
        }
        return result;
    }

    // Back to the state of a new object with the controls in force: every
    // filter history and follower cleared, the noise generators reseeded,
    // any crossfade or gain ramp ended.
    void reset()
    {
        py::gil_scoped_release unlocked;
        const Turn turn(*this);
        if (layout_is_wanted(active()))
            vocoder_reset(&active());
        else
            set_up_engine(active(), controls_, sampleRate_, channels_);
        fading_ = false;
        fadePosition_ = 0;
        started_ = false;
        update_gain();
    }

    // New controls between blocks, each checked first.  A new band count or
    // filter count crossfades from the old bands to the new over the
    // plugin's crossfade (one asked for during a crossfade follows at its
    // end); the output gain and make-up ramp over the plugin's ramp; the
    // followers' times, the shift and the noise apply from the next frame.
    // Before the first block everything applies at once.
    void set(const EngineControls &wanted, bool makeupOn, double gainDb)
    {
        py::gil_scoped_release unlocked;
        const Turn turn(*this);
        const bool newLayout = wanted.bandCount != controls_.bandCount ||
                               wanted.filtersPerBand != controls_.filtersPerBand;
        controls_ = wanted;
        makeupOn_ = makeupOn;
        gainDb_ = gainDb;
        if (newLayout && !started_) {
            set_up_engine(active(), controls_, sampleRate_, channels_);
            fading_ = false;
        } else if (newLayout && !fading_) {
            start_crossfade();
        } else {
            apply_record_controls(active());
            if (fading_)
                apply_record_controls(spare());
        }
        update_gain();
    }

    uint32_t sample_rate() const { return sampleRate_; }
    uint32_t channels() const { return channels_; }
    unsigned thread_count() const { return threadCount_; }

    // The controls in force (those asked for last), read in turn.
    struct Controls {
        EngineControls engine;
        bool makeupOn;
        double gainDb;
    };
    Controls controls()
    {
        py::gil_scoped_release unlocked;
        const Turn turn(*this);
        return Controls{controls_, makeupOn_, gainDb_};
    }

private:
    VocoderState &active() { return *records_[active_]; }
    VocoderState &spare() { return *records_[active_ ^ 1]; }
    // The record heard once any crossfade is over.
    VocoderState &heard() { return fading_ ? spare() : active(); }

    bool layout_is_wanted(const VocoderState &state) const
    {
        return state.bandCount == controls_.bandCount &&
               state.filtersPerBand == controls_.filtersPerBand;
    }

    // The controls in force other than the layout, in set_up_engine's order.
    void apply_record_controls(VocoderState &state) const
    {
        vocoder_set_reaction_time(&state, float(controls_.reactionTime));
        if (controls_.attackTime)
            vocoder_set_attack_time(&state, float(*controls_.attackTime));
        if (controls_.releaseTime)
            vocoder_set_release_time(&state, float(*controls_.releaseTime));
        vocoder_set_noise_amount(&state, float(controls_.noiseAmount.value_or(0.0)));
        vocoder_set_formant_shift(&state, float(controls_.formantShift));
    }

    void start_crossfade()
    {
        set_up_engine(spare(), controls_, sampleRate_, channels_);
        fading_ = true;
        fadePosition_ = 0;
    }

    // The factor on the output: the gain in dB times the make-up of the
    // record heard once any crossfade is over (or 1), ramped once a block
    // has been heard.
    void update_gain()
    {
        const double makeup = makeupOn_ ? vocoder_makeup_gain(&heard()) : 1.0;
        const float target = stream_controls::vocoded_gain(float(gainDb_), makeup);
        if (started_)
            gain_.move_to(target, rampFrames_);
        else
            gain_.jump(target);
    }

    void vocode_block(SignalCheck &check, const float *carrier, const float *modulator, float *out,
                      uint64_t frames)
    {
        uint64_t done = 0;
        while (fading_ && done < frames) {
            const uint64_t n = std::min<uint64_t>(frames - done, fadeFrames_ - fadePosition_);
            const uint64_t at = done * channels_;
            vocode_in_steps(check, threads_, &active(), carrier + at, modulator + done, out + at,
                            n);
            vocode_in_steps(check, threads_, &spare(), carrier + at, modulator + done,
                            fadeOutput_.data(), n);
            for (uint64_t i = 0; i < n; ++i) {
                ++fadePosition_;
                const double fadeIn = double(fadePosition_) / fadeFrames_;
                for (uint32_t c = 0; c < channels_; ++c) {
                    float &sample = out[at + i * channels_ + c];
                    sample = stream_controls::crossfade_sample(
                        sample, fadeOutput_[i * channels_ + c], fadeIn);
                }
            }
            done += n;
            if (fadePosition_ == fadeFrames_) {
                active_ ^= 1;
                fading_ = false;
                // A layout asked for during the crossfade follows it.
                if (!layout_is_wanted(active())) {
                    start_crossfade();
                    update_gain();
                }
            }
        }
        vocode_in_steps(check, threads_, &active(), carrier + done * channels_, modulator + done,
                        out + done * channels_, frames - done);
    }

    // The plugin's product of the output gain and a sample, in double,
    // rounded once; a factor of 1 leaves the engine's output as it is.
    void apply_gain(float *out, uint64_t frames)
    {
        if (gain_.remaining == 0 && gain_.value == 1.0f)
            return;
        for (uint64_t i = 0; i < frames; ++i) {
            const float gain = gain_.next();
            for (uint32_t c = 0; c < channels_; ++c) {
                float &sample = out[i * channels_ + c];
                sample = wet_mix_sample(sample, 0.0f, gain, 1.0);
            }
        }
    }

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

    // What a block changes, to be put back when it is interrupted: the
    // records (the spare only while it fades in), the crossfade and the
    // ramp.
    struct Snapshot {
        explicit Snapshot(StreamingVocoder &v)
            : active(std::make_unique<VocoderState>(v.active())),
              spare(v.fading_ ? std::make_unique<VocoderState>(v.spare()) : nullptr),
              activeIndex(v.active_), fading(v.fading_), fadePosition(v.fadePosition_),
              gain(v.gain_)
        {
        }
        void restore(StreamingVocoder &v) const
        {
            v.active_ = activeIndex;
            v.active() = *active;
            if (spare)
                v.spare() = *spare;
            v.fading_ = fading;
            v.fadePosition_ = fadePosition;
            v.gain_ = gain;
        }
        std::unique_ptr<VocoderState> active;
        std::unique_ptr<VocoderState> spare;
        unsigned activeIndex;
        bool fading;
        uint32_t fadePosition;
        stream_controls::GainRamp gain;
    };

    EngineControls controls_;  // in force: asked for last
    uint32_t sampleRate_;
    uint32_t channels_;
    unsigned threadCount_;
    bool makeupOn_;
    double gainDb_;
    // Large: three banks at full capacity each.  records_[active_] is heard;
    // the other fades in after a change of layout.
    std::unique_ptr<VocoderState> records_[2];
    unsigned active_ = 0;
    bool fading_ = false;
    bool started_ = false;              // a block has been heard since the set-up or reset()
    vocoder::ThreadedVocoder threads_;  // serves one caller at a time: under mutex_
    uint32_t fadeFrames_;
    uint32_t rampFrames_;
    uint32_t fadePosition_ = 0;
    std::vector<float> fadeOutput_;  // the new record's output during a crossfade
    stream_controls::GainRamp gain_;
    std::mutex mutex_;
    std::atomic<std::thread::id> turnThread_{};  // the thread whose call holds mutex_
};

// Tests whether a value is present, not whether it is nonzero: noise=0.0 reads back as 0.0 and
// only an unset control as None. Both branches are wrapped in py::object because the conditional
// operator needs one common type.
py::object optional_value(const std::optional<double> &value)
{
    return value ? py::object(py::float_(*value)) : py::object(py::none());
}

// The names set() and the properties change, in the constructor's order.
const char *const kControlNames[] = {"bands",   "filters", "reaction", "shift", "attack",
                                     "release", "noise",   "makeup",   "gain"};

// The controls in force as Python values, by name.
py::dict control_values(StreamingVocoder &v)
{
    const StreamingVocoder::Controls c = v.controls();
    py::dict values;
    values["bands"] = c.engine.bandCount;
    values["filters"] = c.engine.filtersPerBand;
    values["reaction"] = c.engine.reactionTime;
    values["shift"] = c.engine.formantShift;
    values["attack"] = optional_value(c.engine.attackTime);
    values["release"] = optional_value(c.engine.releaseTime);
    values["noise"] = optional_value(c.engine.noiseAmount);
    values["makeup"] = c.makeupOn;
    values["gain"] = c.gainDb;
    return values;
}

// set(**controls): the controls in force with those given replaced, each
// read as the constructor reads it, all checked before any applies.
void set_controls(StreamingVocoder &v, const py::kwargs &given)
{
    py::dict values = control_values(v);
    for (auto item : given) {
        const std::string name = py::str(item.first);
        if (!values.contains(item.first))
            throw py::type_error("set() got an unexpected keyword argument '" + name + "'");
        values[item.first] = item.second;
    }
    const EngineControls engine =
        engine_controls(values["bands"], values["filters"], values["reaction"], values["shift"],
                        values["attack"], values["release"], values["noise"]);
    const bool makeupOn = flag_argument(values["makeup"], "makeup");
    const double gainDb = gain_argument(values["gain"]);
    v.set(engine, makeupOn, gainDb);
}

const char kSetDoc[] = R"(set(**controls)

Changes controls between blocks: any of bands, filters, reaction, shift,
attack, release, noise, makeup and gain, with the constructor's ranges and
messages; every value is checked before any applies.  A new band or
filter count crossfades from the old bands to the new over 5 ms (a second
one asked for meanwhile follows at the end of the first); the output gain
and make-up move over a ramp of 5 ms; the followers' times, the shift and
the noise apply from the next frame, as the plugin applies them.  Before
the first block, or after reset(), everything applies at once.  Setting
one of these attributes is set() with that keyword.)";

void bind_streaming(py::module_ &module)
{
    py::options options;
    options.disable_function_signatures();
    const Parameters &parameters = vocoder_parameters();
    static const std::string doc = class_doc();
    py::class_<StreamingVocoder> type(module, "Vocoder", doc.c_str());
    parameters.annotate<1, 1, 10>([&](auto &&...annotations) {
        type.def(py::init<py::handle, py::handle, py::handle, py::handle, py::handle, py::handle,
                          py::handle, py::handle, py::handle, py::handle, py::handle, py::handle>(),
                 annotations...);
    });
    expose_parameters(module, parameters);
    type.def("process", &StreamingVocoder::process, py::arg("carrier_block"),
             py::arg("modulator_block"), kProcessDoc)
        .def("reset", &StreamingVocoder::reset,
             "reset()\n\nClears every filter history and follower and reseeds the noise, as in "
             "a new object;\nthe controls stay.")
        .def("set", &set_controls, kSetDoc)
        .def_property_readonly("sample_rate", &StreamingVocoder::sample_rate)
        .def_property_readonly("channels", &StreamingVocoder::channels)
        .def_property_readonly("threads", &StreamingVocoder::thread_count);
    for (const char *name : kControlNames) {
        const std::string key = name;
        type.def_property(
            name, [key](StreamingVocoder &v) { return py::object(control_values(v)[key.c_str()]); },
            [key](StreamingVocoder &v, py::handle value) {
                py::kwargs given;
                given[key.c_str()] = value;
                set_controls(v, given);
            });
    }
}

// Constructed when the module's static objects are initialised, which hands bind_streaming over
// under its name. The unnamed namespace lets other parts use the name kPart too.
const ModulePart kPart("streaming", bind_streaming);

}  // namespace

}  // namespace vocoder_python
