// A small LV2 host on lilv for the tests: finds a plugin in the staged
// bundle's folder (VOCODER_LV2_STAGE, never the LV2_PATH of the environment),
// runs it over whole signals in blocks of a chosen size, and sets controls by
// symbol.
#ifndef PLUGIN_TESTS_LILV_HOST_H
#define PLUGIN_TESTS_LILV_HOST_H

#include <lilv/lilv.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lilv_host {

using Signal = std::vector<float>;
using Controls = std::map<std::string, float>;

// A MIDI message at a frame of the whole signal.
struct TimedMessage {
    uint64_t frame;
    std::vector<uint8_t> bytes;
};

// One lilv world over the staged bundle's folder (loaded once per process).
LilvWorld *world();
// Null when no plugin with this URI is staged.
const LilvPlugin *find_plugin(const std::string &uri);

// An instance with every port connected: audio ports to buffers of the block
// size, control ports to values starting at the plugin's defaults, an atom
// input port to a sequence that holds each block's MIDI messages (see
// set_notes; empty otherwise).  The plugin is given a URID map.
class Instance {
public:
    // `ok()` is false when the plugin is missing or refuses the rate.  With
    // `inPlace`, output k shares input k's buffer, as hosts may connect them.
    Instance(const std::string &uri, double sampleRate, uint32_t maxBlock, bool inPlace = false);
    ~Instance();
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    bool ok() const { return instance_ != nullptr; }
    unsigned audio_inputs() const { return unsigned(inputs_.size()); }
    unsigned audio_outputs() const { return unsigned(outputs_.size()); }
    // False when the plugin has no control port of that symbol.
    bool set(const std::string &symbol, float value);
    // The value at a control port (a meter's as the plugin last wrote it);
    // NaN when there is none.
    float get(const std::string &symbol) const;

    // Runs the whole signals (inputs in port order, all of one length) in
    // blocks of `block` frames; `beforeBlock(frame)` may change controls.
    std::vector<Signal> run(const std::vector<Signal> &inputs, uint32_t block,
                            const std::function<void(uint64_t)> &beforeBlock = {});

    // The same with block sizes taken from `sizes` in turn (each at most
    // the block size), from the first again after the last.
    std::vector<Signal> run_sizes(const std::vector<Signal> &inputs,
                                  const std::vector<uint32_t> &sizes);

    // One block of `frames` (at most the block size) over the port buffers
    // as they stand; nothing else is done around the plugin's run.
    void run_block(uint32_t frames);
    float *input_buffer(unsigned k) { return inputs_[k].data(); }

    // The messages that the next run() or run_sizes() sends, each in the
    // block that holds its frame (in the order given; frames rising).
    void set_notes(std::vector<TimedMessage> notes)
    {
        notes_ = std::move(notes);
        nextNote_ = 0;
    }
    // For run_block: the next of those messages with frames begin .. end-1
    // go into the sequence the next run_block() sends (and then clears).
    // Allocates nothing.
    void fill_notes(uint64_t begin, uint64_t end) { fill_sequence(begin, end); }
    bool has_note_port() const { return !sequence_.empty(); }

private:
    // Block k of the walk has blockSize(k) frames.
    std::vector<Signal> run_blocks(const std::vector<Signal> &inputs,
                                   const std::function<uint32_t(size_t)> &blockSize,
                                   const std::function<void(uint64_t)> &beforeBlock);

    LilvInstance *instance_ = nullptr;
    uint32_t maxBlock_;
    bool inPlace_;
    std::vector<std::vector<float>> inputs_;
    std::vector<std::vector<float>> outputs_;
    std::map<std::string, float> controlValues_;  // stable addresses for the control ports
    // Fills the sequence with the messages of frames begin .. end-1.
    void fill_sequence(uint64_t begin, uint64_t end);
    void clear_sequence();
    std::vector<uint64_t> sequence_;  // 8-byte aligned, as atoms are
    std::vector<TimedMessage> notes_;
    size_t nextNote_ = 0;
    uint32_t sequenceType_ = 0;  // the URIDs, mapped once: a look-up allocates
    uint32_t midiType_ = 0;
};

}  // namespace lilv_host

#endif
