/*
 * Loads the staged LV2 bundle through lilv and runs its plugins over whole signals held in memory.
 * The constructor makes a buffer, a control value or an event sequence for each port it handles,
 * connects them and activates the plugin. From then on data passes only through that shared
 * memory: controls are written in place, audio is copied in and out around each block, and MIDI
 * goes through one reused sequence. The run functions use the instance unchecked, so callers must
 * see ok() return true first.
 */
#include "lilv_host.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace lilv_host {

LilvWorld *world()
{
    // Built on the first call and never freed, so plugin pointers obtained from it stay valid
    // until the process ends.
    static LilvWorld *const w = [] {
        LilvWorld *created = lilv_world_new();
        // The staged bundle's folder only, whatever LV2_PATH says: other
        // bundles on the machine may be broken or claim our URIs.
        LilvNode *path = lilv_new_string(created, VOCODER_LV2_STAGE);
        // The path must be set before lilv_world_load_all, which is what searches it. The world
        // keeps its own copy of the node.
        lilv_world_set_option(created, LILV_OPTION_LV2_PATH, path);
        lilv_node_free(path);
        lilv_world_load_all(created);
        return created;
    }();
    return w;
}

namespace {

// The process's URID map, for the plugins and this host.
LV2_URID map_uri(LV2_URID_Map_Handle, const char *uri)
{
    // Allocated and never deleted, so a look-up during static destruction still finds the table.
    static auto &table = *new std::map<std::string, LV2_URID>;
    const auto found = table.find(uri);
    if (found != table.end())
        return found->second;
    // Ids count up from 1, since LV2 reserves 0 for "no URID". The first URI gets 1, the second 2,
    // and a repeated URI gets its earlier id.
    const auto id = LV2_URID(table.size() + 1);
    table.emplace(uri, id);
    return id;
}

LV2_URID_Map kMap = {nullptr, map_uri};
const LV2_Feature kMapFeature = {LV2_URID__map, &kMap};
// The feature list ends with a null pointer, which is how the plugin finds its end.
const LV2_Feature *const kFeatures[] = {&kMapFeature, nullptr};

constexpr size_t kSequenceBytes = 1 << 16;

}  // namespace

const LilvPlugin *find_plugin(const std::string &uri)
{
    // The node is only the search key. The plugin found belongs to the world, so freeing the key
    // leaves the result valid.
    LilvNode *node = lilv_new_uri(world(), uri.c_str());
    const LilvPlugin *plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world()), node);
    lilv_node_free(node);
    return plugin;
}

Instance::Instance(const std::string &uri, double sampleRate, uint32_t maxBlock, bool inPlace)
    : maxBlock_(maxBlock), inPlace_(inPlace)
{
    const LilvPlugin *plugin = find_plugin(uri);
    if (plugin == nullptr)
        return;
    instance_ = lilv_plugin_instantiate(plugin, sampleRate, kFeatures);
    if (instance_ == nullptr)
        return;

    LilvNode *audio = lilv_new_uri(world(), LILV_URI_AUDIO_PORT);
    LilvNode *control = lilv_new_uri(world(), LILV_URI_CONTROL_PORT);
    LilvNode *input = lilv_new_uri(world(), LILV_URI_INPUT_PORT);
    LilvNode *atom = lilv_new_uri(world(), LV2_ATOM__AtomPort);
    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    std::vector<float> defaults(ports);
    // A port without a default gets NaN here, so a meter reads as NaN until the plugin first
    // writes it.
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    // Buffers first, then connections, so that no vector moves afterwards.
    for (uint32_t i = 0; i < ports; ++i) {
        const LilvPort *port = lilv_plugin_get_port_by_index(plugin, i);
        if (lilv_port_is_a(plugin, port, audio))
            (lilv_port_is_a(plugin, port, input) ? inputs_ : outputs_).emplace_back(maxBlock);
        else if (lilv_port_is_a(plugin, port, control))
            controlValues_[lilv_node_as_string(lilv_port_get_symbol(plugin, port))] = defaults[i];
        else if (lilv_port_is_a(plugin, port, atom) && lilv_port_is_a(plugin, port, input))
            sequence_.assign(kSequenceBytes / sizeof(uint64_t), 0);
    }
    // Mapped before clear_sequence(), which writes sequenceType_ into the atom's header.
    sequenceType_ = map_uri(nullptr, LV2_ATOM__Sequence);
    midiType_ = map_uri(nullptr, LV2_MIDI__MidiEvent);
    if (!sequence_.empty())
        clear_sequence();
    // Audio ports are numbered separately by direction, in port order. With ports carrier_left,
    // carrier_right, modulator, out_left, out_right, the inputs are 0 to 2 and the outputs 0 and
    // 1, so in place out_left shares carrier_left's buffer. This needs at least as many inputs as
    // outputs.
    size_t in = 0, out = 0;
    for (uint32_t i = 0; i < ports; ++i) {
        const LilvPort *port = lilv_plugin_get_port_by_index(plugin, i);
        if (lilv_port_is_a(plugin, port, audio)) {
            float *buffer;
            if (lilv_port_is_a(plugin, port, input))
                buffer = inputs_[in++].data();
            else if (inPlace_)
                buffer = inputs_[out++].data();
            else
                buffer = outputs_[out++].data();
            lilv_instance_connect_port(instance_, i, buffer);
        } else if (lilv_port_is_a(plugin, port, control)) {
            lilv_instance_connect_port(
                instance_, i,
                &controlValues_[lilv_node_as_string(lilv_port_get_symbol(plugin, port))]);
        } else if (lilv_port_is_a(plugin, port, atom) && lilv_port_is_a(plugin, port, input)) {
            lilv_instance_connect_port(instance_, i, sequence_.data());
        }
    }
    lilv_node_free(atom);
    lilv_node_free(audio);
    lilv_node_free(control);
    lilv_node_free(input);
    lilv_instance_activate(instance_);
}

Instance::~Instance()
{
    // Null when construction stopped early; otherwise the plugin was activated and must be
    // deactivated before it is freed.
    if (instance_ != nullptr) {
        lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }
}

bool Instance::set(const std::string &symbol, float value)
{
    const auto found = controlValues_.find(symbol);
    if (found == controlValues_.end())
        return false;
    // The port is connected to this very map element, so the plugin sees the value at its next
    // run.
    found->second = value;
    return true;
}

float Instance::get(const std::string &symbol) const
{
    const auto found = controlValues_.find(symbol);
    return found == controlValues_.end() ? NAN : found->second;
}

void Instance::run_block(uint32_t frames)
{
    lilv_instance_run(instance_, frames);
    if (!sequence_.empty())
        clear_sequence();
}

void Instance::clear_sequence()
{
    auto *seq = reinterpret_cast<LV2_Atom_Sequence *>(sequence_.data());
    seq->atom.type = sequenceType_;
    // An atom's size leaves out its own header, so an empty sequence has the size of the body's
    // two fields, 8 bytes. Events are added on top of that.
    seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
    seq->body.unit = 0;
    seq->body.pad = 0;
}

void Instance::fill_sequence(uint64_t begin, uint64_t end)
{
    if (sequence_.empty())
        return;
    clear_sequence();
    auto *seq = reinterpret_cast<LV2_Atom_Sequence *>(sequence_.data());
    const LV2_URID midi = midiType_;
    for (; nextNote_ < notes_.size() && notes_[nextNote_].frame < end; ++nextNote_) {
        const TimedMessage &m = notes_[nextNote_];
        // Each event takes whole multiples of 8 bytes: a 3-byte note message needs 16 for the
        // event header and 8 for the padded bytes, 24 in all. The next event therefore starts
        // aligned.
        const uint32_t need = sizeof(LV2_Atom_Event) + lv2_atom_pad_size(uint32_t(m.bytes.size()));
        // When the buffer is full, nextNote_ stays at this message, and the next fill starts with
        // it.
        if (sizeof(LV2_Atom) + seq->atom.size + need > kSequenceBytes)
            break;
        auto *event = reinterpret_cast<LV2_Atom_Event *>(reinterpret_cast<char *>(&seq->body) +
                                                         lv2_atom_pad_size(seq->atom.size));
        // Event times count from the start of the block: frame 1030 in a block from 1000 becomes
        // 30. A message left over from an earlier block goes at frame 0.
        event->time.frames = int64_t(m.frame < begin ? 0 : m.frame - begin);
        event->body.type = midi;
        event->body.size = uint32_t(m.bytes.size());
        std::memcpy(event + 1, m.bytes.data(), m.bytes.size());
        seq->atom.size += need;
    }
}

std::vector<Signal> Instance::run(const std::vector<Signal> &inputs, uint32_t block,
                                  const std::function<void(uint64_t)> &beforeBlock)
{
    return run_blocks(
        inputs, [&](size_t) { return block; }, beforeBlock);
}

std::vector<Signal> Instance::run_sizes(const std::vector<Signal> &inputs,
                                        const std::vector<uint32_t> &sizes)
{
    // The sizes repeat from the start when used up, so the list must not be empty.
    return run_blocks(inputs, [&](size_t k) { return sizes[k % sizes.size()]; }, {});
}

std::vector<Signal> Instance::run_blocks(const std::vector<Signal> &inputs,
                                         const std::function<uint32_t(size_t)> &blockSize,
                                         const std::function<void(uint64_t)> &beforeBlock)
{
    const size_t frames = inputs.empty() ? 0 : inputs[0].size();
    std::vector<Signal> result(outputs_.size(), Signal(frames));
    // Each run starts again at the first message, so a second run sends the same notes.
    nextNote_ = 0;
    for (size_t done = 0, walked = 0; done < frames; ++walked) {
        const uint32_t block = std::min(blockSize(walked), maxBlock_);
        // The last block is cut to what remains: 22050 frames in blocks of 1000 end with one of
        // 50. A block size of zero would never advance the loop.
        const auto n = uint32_t(std::min<size_t>(block, frames - done));
        // Called before the plugin runs, so controls changed here are in force for this block.
        if (beforeBlock)
            beforeBlock(done);
        for (size_t k = 0; k < inputs_.size(); ++k)
            std::copy_n(inputs[k].begin() + long(done), n, inputs_[k].begin());
        if (!sequence_.empty())
            fill_sequence(done, done + n);
        lilv_instance_run(instance_, n);
        if (!sequence_.empty())
            clear_sequence();
        // In place, the plugin has written its output over the input buffers, so the result is
        // read from there. They are refilled from the caller's signals before the next block.
        for (size_t k = 0; k < outputs_.size(); ++k)
            std::copy_n((inPlace_ ? inputs_[k] : outputs_[k]).begin(), n,
                        result[k].begin() + long(done));
        done += n;
    }
    return result;
}

}  // namespace lilv_host
