// Small offline hosts of our own for the plugin's CLAP and VST3 builds, on the
// interface headers the DISTRHO Plugin Framework ships.  Both load the stereo
// plugin from a given file, feed it whole signals in blocks of chosen sizes
// (carrier left, carrier right, modulator: the channels of its input buses
// in order), set parameters by their names between blocks, and save and
// restore its state, so that one set of tests runs over either format.
#ifndef PLUGIN_TESTS_FORMAT_HOSTS_H
#define PLUGIN_TESTS_FORMAT_HOSTS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace format_hosts {

using Signal = std::vector<float>;

// A three-byte MIDI message at a frame of the whole signal.
struct Note {
    uint64_t frame;
    uint8_t bytes[3];
};

struct ParameterInfo {
    std::string name;
    double minimum;
    double maximum;
    double defaultValue;
    bool integer;  // stepped in whole numbers
    bool toggle;   // two states
    bool bypass;   // the host's own bypass
};

class Host {
public:
    explicit Host(uint32_t maxBlock)
        : maxBlock_(maxBlock), in_(3, Signal(maxBlock)), out_(2, Signal(maxBlock))
    {
    }
    virtual ~Host() = default;

    // Empty when the plugin is loaded, activated and processing; otherwise
    // what failed.
    const std::string &error() const { return error_; }

    // The channel count of each input bus and each output bus, in order.
    const std::vector<uint32_t> &input_buses() const { return inputBuses_; }
    const std::vector<uint32_t> &output_buses() const { return outputBuses_; }

    // The plugin's own parameters in their order (none of the format's
    // internal ones).
    virtual std::vector<ParameterInfo> parameters() = 0;

    // Sets the parameter named `name` to the plain value `value` as the
    // format carries it, in force from the next block on; returns the value
    // the plugin will hold (the format's own rounding applied), or NaN when
    // there is no parameter of that name.
    virtual float set(const std::string &name, double value) = 0;
    // The plain value the plugin reports; NaN for no such parameter.
    virtual double get(const std::string &name) = 0;

    // Runs the whole signals (carrier left, carrier right, modulator) with
    // block sizes taken from `sizes` in turn; `beforeBlock(frame)` may set
    // parameters before the block that starts at `frame`.
    std::vector<Signal> run_sizes(const std::vector<Signal> &inputs,
                                  const std::vector<uint32_t> &sizes,
                                  const std::function<void(uint64_t)> &beforeBlock = {});

    // Whether the build has a note input; the messages that run_sizes()
    // sends from then on, each in the block that holds its frame (frames
    // rising).
    virtual bool takes_notes() const { return false; }
    void set_notes(std::vector<Note> notes) { notes_ = std::move(notes); }

    // One call of `frames` (at most the block size) over the host's buffers
    // as they stand, with the parameters set since the last call; nothing
    // else is done around the plugin's call.
    virtual void process_block(uint32_t frames) = 0;
    float *input_buffer(unsigned channel) { return in_[channel].data(); }
    const float *output_buffer(unsigned channel) const { return out_[channel].data(); }

    // The state as the format saves it, and loaded again; false on failure.
    virtual bool save_state(std::vector<char> &state) = 0;
    virtual bool load_state(const std::vector<char> &state) = 0;

    // The format's presets (programs); 0 when it offers none.
    virtual unsigned preset_count() = 0;
    virtual std::string preset_name(unsigned index) = 0;
    virtual bool load_preset(unsigned index) = 0;

protected:
    // A message at `offset` into the next block.
    virtual void add_midi(uint32_t, const uint8_t *) {}

    std::vector<Note> notes_;
    uint32_t maxBlock_;
    std::vector<Signal> in_;   // carrier left, carrier right, modulator
    std::vector<Signal> out_;  // output left, right
    std::string error_;
    std::vector<uint32_t> inputBuses_;
    std::vector<uint32_t> outputBuses_;
};

// A new instance of the plugin in `path` at `sampleRate`, for blocks of at
// most `maxBlock` frames.  Never null; error() says why it cannot run.
std::unique_ptr<Host> open_clap(const std::string &path, double sampleRate, uint32_t maxBlock);
std::unique_ptr<Host> open_vst3(const std::string &path, double sampleRate, uint32_t maxBlock);

}  // namespace format_hosts

#endif
