// The CLAP host of format_hosts.h: the plugin file opened once per process
// and kept open, one clap_plugin a Host.
#include "format_hosts.h"

#include "clap/entry.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/plugin-factory.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace format_hosts {
namespace {

// The answer for an unknown parameter; it compares unequal to everything, itself included.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The entry of each plugin file, initialised once and never closed (a
// module's static state may outlive its last instance).
const clap_plugin_entry_t *entry_of(const std::string &path, std::string &error)
{
    static auto &entries = *new std::map<std::string, const clap_plugin_entry_t *>;
    auto found = entries.find(path);
    if (found != entries.end())
        return found->second;
    // RTLD_NOW makes an unresolved symbol fail here with a message rather than at some later call;
    // RTLD_LOCAL keeps the plugin's symbols out of other modules' lookups.
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        error = std::string("dlopen: ") + dlerror();
        return nullptr;
    }
    const auto *entry = static_cast<const clap_plugin_entry_t *>(dlsym(module, "clap_entry"));
    // The version is tested before init() is called through the entry, since it vouches for the
    // layout. Only an entry that passes is stored, so a failed path is tried afresh next time.
    if (entry == nullptr || !clap_version_is_compatible(entry->clap_version) ||
        !entry->init(path.c_str())) {
        error = "no usable clap_entry in " + path;
        return nullptr;
    }
    entries[path] = entry;
    return entry;
}

// The events of one block: parameter values at its first frame, then MIDI
// messages at their frames.
struct EventList {
    std::vector<clap_event_param_value_t> events;
    std::vector<clap_event_midi_t> midi;
    // Holds this object's own address, so a copied or moved list would still hand out the old
    // one's events; ClapHost keeps it as a member and clears it instead of replacing it.
    clap_input_events_t in{this, size, get};

    static uint32_t size(const clap_input_events_t *list)
    {
        const auto &l = *static_cast<const EventList *>(list->ctx);
        return uint32_t(l.events.size() + l.midi.size());
    }
    // CLAP wants events in order of time: the values all sit at frame 0, so giving them first
    // keeps that as long as messages are added with rising offsets. Nothing here sorts. The
    // pointers hold until process_block() clears the vectors.
    static const clap_event_header_t *get(const clap_input_events_t *list, uint32_t index)
    {
        const auto &l = *static_cast<const EventList *>(list->ctx);
        if (index < l.events.size())
            return &l.events[index].header;
        // With 2 values and 3 messages, index 3 becomes message 1 and index 5 becomes 3, past the
        // end, which answers null.
        index -= uint32_t(l.events.size());
        return index < l.midi.size() ? &l.midi[index].header : nullptr;
    }
};

// True tells the plugin that its event was taken, though it is dropped.
bool drop_event(const clap_output_events_t *, const clap_event_header_t *)
{
    return true;
}
const clap_output_events_t kNoOutputEvents = {nullptr, drop_event};

uint32_t total(const std::vector<uint32_t> &channels)
{
    uint32_t sum = 0;
    for (const uint32_t c : channels)
        sum += c;
    return sum;
}

const void *host_extension(const clap_host_t *, const char *)
{
    return nullptr;
}
void host_request(const clap_host_t *) {}

// Holds one plugin instance, made ready wholly in the constructor. A step that fails leaves its
// reason in error_ and returns; the other methods use the plugin and its extensions unchecked, so
// they are for a host whose constructor ran to the end. set() and add_midi() queue events that the
// next process_block() delivers.
class ClapHost : public Host {
public:
    ClapHost(const std::string &path, double sampleRate, uint32_t maxBlock) : Host(maxBlock)
    {
        // Filled before create_plugin(), which receives its address; as a member it lives until
        // after destroy().
        host_.clap_version = CLAP_VERSION;
        host_.host_data = this;
        host_.name = "vocoder tests";
        host_.vendor = "vocoder";
        host_.url = "";
        host_.version = "1";
        host_.get_extension = host_extension;
        host_.request_restart = host_request;
        host_.request_process = host_request;
        host_.request_callback = host_request;

        const clap_plugin_entry_t *entry = entry_of(path, error_);
        if (entry == nullptr)
            return;
        const auto *factory =
            static_cast<const clap_plugin_factory_t *>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
        if (factory == nullptr || factory->get_plugin_count(factory) != 1) {
            error_ = "the plugin factory does not list one plugin";
            return;
        }
        const clap_plugin_descriptor_t *descriptor = factory->get_plugin_descriptor(factory, 0);
        plugin_ = factory->create_plugin(factory, &host_, descriptor->id);
        // CLAP allows get_extension() only after init(). plugin_ is already set when init() fails,
        // so the destructor still destroys it.
        if (plugin_ == nullptr || !plugin_->init(plugin_)) {
            error_ = "create_plugin or init failed";
            return;
        }
        params_ = static_cast<const clap_plugin_params_t *>(
            plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
        state_ = static_cast<const clap_plugin_state_t *>(
            plugin_->get_extension(plugin_, CLAP_EXT_STATE));
        ports_ = static_cast<const clap_plugin_audio_ports_t *>(
            plugin_->get_extension(plugin_, CLAP_EXT_AUDIO_PORTS));
        if (params_ == nullptr || state_ == nullptr || ports_ == nullptr) {
            error_ = "no params, state or audio-ports extension";
            return;
        }
        for (const bool input : {true, false}) {
            auto &channels = input ? inputBuses_ : outputBuses_;
            for (uint32_t i = 0, n = ports_->count(plugin_, input); i < n; ++i) {
                clap_audio_port_info_t info{};
                ports_->get(plugin_, i, input, &info);
                channels.push_back(info.channel_count);
            }
        }
        // Counted over all buses, so inputs split 2 + 1 pass as well as one bus of 3.
        if (total(inputBuses_) != 3 || total(outputBuses_) != 2) {
            error_ = "not three input channels and two output channels";
            return;
        }
        for (auto &b : in_)
            inPointers_.push_back(b.data());
        for (auto &b : out_)
            outPointers_.push_back(b.data());
        // The pointer arrays are complete by now; a push_back after this could move them and leave
        // these addresses dangling. ch is the bus's first channel: buses of 2 and 1 start at 0 and
        // 2.
        for (uint32_t ch = 0, bus = 0; bus < inputBuses_.size(); ch += inputBuses_[bus++])
            audioIn_.push_back({&inPointers_[ch], nullptr, inputBuses_[bus], 0, 0});
        for (uint32_t ch = 0, bus = 0; bus < outputBuses_.size(); ch += outputBuses_[bus++])
            audioOut_.push_back({&outPointers_[ch], nullptr, outputBuses_[bus], 0, 0});
        // Promises blocks of 1 to maxBlock frames, which callers of process_block() have to keep
        // to.
        if (!plugin_->activate(plugin_, sampleRate, 1, maxBlock) ||
            !plugin_->start_processing(plugin_)) {
            error_ = "activate or start_processing failed";
            return;
        }
        processing_ = true;
    }

    ~ClapHost() override
    {
        if (plugin_ == nullptr)
            return;
        if (processing_) {
            plugin_->stop_processing(plugin_);
            plugin_->deactivate(plugin_);
        }
        plugin_->destroy(plugin_);
    }

    // Besides listing, this fills ids_, which id_of() needs. A parameter whose get_info() fails is
    // in neither, and of two with one name the later id wins.
    std::vector<ParameterInfo> parameters() override
    {
        std::vector<ParameterInfo> list;
        for (uint32_t i = 0, n = params_->count(plugin_); i < n; ++i) {
            clap_param_info_t info{};
            if (!params_->get_info(plugin_, i, &info))
                continue;
            const bool stepped = (info.flags & CLAP_PARAM_IS_STEPPED) != 0;
            list.push_back({info.name, info.min_value, info.max_value, info.default_value, stepped,
                            stepped && info.min_value == 0 && info.max_value == 1,
                            (info.flags & CLAP_PARAM_IS_BYPASS) != 0});
            ids_[info.name] = info.id;
        }
        return list;
    }

    // Queues the value for the first frame of the next block; until process_block() runs, the
    // plugin has not been given it, and get() asks the plugin. NaN means no such parameter, and
    // nothing is queued.
    float set(const std::string &name, double value) override
    {
        const clap_id id = id_of(name);
        if (id == CLAP_INVALID_ID)
            return float(kNaN);
        clap_event_param_value_t event{};
        event.header = {sizeof event, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        event.param_id = id;
        // In CLAP -1 matches any note, port, channel and key, so the value is for the parameter as
        // a whole.
        event.note_id = -1;
        event.port_index = -1;
        event.channel = -1;
        event.key = -1;
        event.value = value;
        pending_.events.push_back(event);
        return float(value);
    }

    double get(const std::string &name) override
    {
        const clap_id id = id_of(name);
        double value = kNaN;
        if (id == CLAP_INVALID_ID || !params_->get_value(plugin_, id, &value))
            return kNaN;
        return value;
    }

    void process_block(uint32_t frames) override
    {
        clap_process_t process{};
        process.steady_time = steadyTime_;
        process.frames_count = frames;
        process.audio_inputs = audioIn_.data();
        process.audio_outputs = audioOut_.data();
        process.audio_inputs_count = uint32_t(audioIn_.size());
        process.audio_outputs_count = uint32_t(audioOut_.size());
        process.in_events = &pending_.in;
        process.out_events = &kNoOutputEvents;
        plugin_->process(plugin_, &process);
        // Cleared once delivered, or the next block would send the same events again.
        pending_.events.clear();
        pending_.midi.clear();
        steadyTime_ += frames;
    }

    bool save_state(std::vector<char> &state) override
    {
        state.clear();
        clap_ostream_t stream{&state, write};
        return state_->save(plugin_, &stream);
    }

    bool load_state(const std::vector<char> &state) override
    {
        // A new Reader starts at the first byte; it and the stream live just for this call.
        Reader reader{&state, 0};
        clap_istream_t stream{&reader, read};
        return state_->load(plugin_, &stream);
    }

    bool takes_notes() const override { return true; }

    unsigned preset_count() override { return 0; }
    std::string preset_name(unsigned) override { return {}; }
    bool load_preset(unsigned) override { return false; }

protected:
    void add_midi(uint32_t offset, const uint8_t *bytes) override
    {
        clap_event_midi_t event{};
        event.header = {sizeof event, offset, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
        event.port_index = 0;
        // Three bytes are copied whatever the message, so bytes must point to at least that many.
        std::memcpy(event.data, bytes, 3);
        pending_.midi.push_back(event);
    }

private:
    struct Reader {
        const std::vector<char> *data;
        size_t position;
    };
    static int64_t write(const clap_ostream_t *stream, const void *buffer, uint64_t size)
    {
        auto &state = *static_cast<std::vector<char> *>(stream->ctx);
        const char *bytes = static_cast<const char *>(buffer);
        state.insert(state.end(), bytes, bytes + size);
        return int64_t(size);
    }
    // Every byte asked for while there are bytes: the framework's reader
    // misreads a state given to it a few bytes at a time.
    static int64_t read(const clap_istream_t *stream, void *buffer, uint64_t size)
    {
        auto &reader = *static_cast<Reader *>(stream->ctx);
        // position never passes the size, so the subtraction cannot wrap. With 10 bytes and
        // position 8, a request for 16 gets 2 and the next one 0, which in CLAP means the end.
        const size_t n = std::min<size_t>(size, reader.data->size() - reader.position);
        std::memcpy(buffer, reader.data->data() + reader.position, n);
        reader.position += n;
        return int64_t(n);
    }

    clap_id id_of(const std::string &name)
    {
        // The first lookup fetches the list, so set() and get() work without an earlier call to
        // parameters().
        if (ids_.empty())
            parameters();
        const auto found = ids_.find(name);
        return found == ids_.end() ? CLAP_INVALID_ID : found->second;
    }

    clap_host_t host_{};
    std::vector<float *> inPointers_, outPointers_;
    std::vector<clap_audio_buffer_t> audioIn_, audioOut_;
    int64_t steadyTime_ = 0;
    const clap_plugin_t *plugin_ = nullptr;
    const clap_plugin_params_t *params_ = nullptr;
    const clap_plugin_state_t *state_ = nullptr;
    const clap_plugin_audio_ports_t *ports_ = nullptr;
    bool processing_ = false;
    std::map<std::string, clap_id> ids_;
    EventList pending_;
};

}  // namespace

std::unique_ptr<Host> open_clap(const std::string &path, double sampleRate, uint32_t maxBlock)
{
    // Never null: a host that failed to open is returned as well, with the reason in its error_.
    return std::make_unique<ClapHost>(path, sampleRate, maxBlock);
}

}  // namespace format_hosts
