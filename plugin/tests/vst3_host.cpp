// The VST3 host of format_hosts.h on the framework's own interface headers
// (travesty): the module opened once per process and kept open, one
// component (processor and edit controller in one, as the plugin builds it
// without a UI) a Host.  The host-side objects the interfaces take (a byte
// stream, parameter changes) are written here as plain structs whose first
// member points at their table of functions, as the interfaces lay them out.
#include "format_hosts.h"

#include "travesty/audio_processor.h"
#include "travesty/bstream.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/factory.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace format_hosts {
namespace {

// Returned by set and get for a name that is not in ids_.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Host objects live on the test's stack or in the Host: counting references
// is not needed, and no other interface is offered.
v3_result V3_API no_interface(void *, const v3_tuid, void **obj)
{
    *obj = nullptr;
    return V3_NO_INTERFACE;
}
// Stands for both the add and the release entry of the tables below, so no count ever reaches zero
// and the plugin's releases destroy nothing.
uint32_t V3_API one_reference(void *)
{
    return 1;
}

// Stops at the first zero or after 128 units, the full length of a v3_str_128, so a title that
// fills its array needs no terminator.
std::string utf8_of(const int16_t *text)
{
    std::string out;
    for (size_t i = 0; i < 128 && text[i] != 0; ++i)
        out += char(text[i]);  // the plugin's names are ASCII
    return out;
}

// A byte stream over a vector: written to by get_state, read by set_state,
// every byte asked for while there are bytes (the framework's reader
// misreads a state given to it a few bytes at a time).
struct Stream {
    struct Table {
        v3_funknown unknown;
        v3_bstream stream;
    };
    // Has to stay the first member: object() hands out the struct's own address, and the plugin
    // reads the table pointer from there. The same address comes back as self and is cast to
    // Stream again.
    const Table *table;
    // Belongs to the caller and has to outlive the stream.
    std::vector<char> *data;
    // Stays between 0 and the vector's size: read advances by what it copied, write by what it
    // inserted, and seek clamps. The copy and the insertion below rely on it.
    int64_t position;

    static v3_result V3_API read(void *self, void *buffer, int32_t size, int32_t *done)
    {
        auto &s = *static_cast<Stream *>(self);
        // Cut to what is left: with 10 bytes, position 8 and a request for 4, n is 2. At the end n
        // is 0 and the result is still V3_OK, so a reader learns of the end from *done alone.
        const int64_t n = std::min<int64_t>(size, int64_t(s.data->size()) - s.position);
        std::memcpy(buffer, s.data->data() + s.position, size_t(n));
        s.position += n;
        if (done != nullptr)
            *done = int32_t(n);
        return V3_OK;
    }
    static v3_result V3_API write(void *self, void *buffer, int32_t size, int32_t *done)
    {
        auto &s = *static_cast<Stream *>(self);
        const char *bytes = static_cast<const char *>(buffer);
        // In save_state the vector starts empty and the position at 0, so writes that follow one
        // another without a seek append.
        s.data->insert(s.data->begin() + s.position, bytes, bytes + size);
        s.position += size;
        if (done != nullptr)
            *done = size;
        return V3_OK;
    }
    static v3_result V3_API seek(void *self, int64_t position, int32_t mode, int64_t *result)
    {
        auto &s = *static_cast<Stream *>(self);
        // A mode other than the first two counts from the end. With 10 bytes, an offset of -4 from
        // the end gives position 6, and 20 from the start is held at 10.
        const int64_t base = mode == V3_SEEK_SET   ? 0
                             : mode == V3_SEEK_CUR ? s.position
                                                   : int64_t(s.data->size());
        s.position = std::clamp<int64_t>(base + position, 0, int64_t(s.data->size()));
        if (result != nullptr)
            *result = s.position;
        return V3_OK;
    }
    static v3_result V3_API tell(void *self, int64_t *position)
    {
        *position = static_cast<Stream *>(self)->position;
        return V3_OK;
    }
    // The initialisers are positional, so the functions have to stand in the order in which the
    // interface structs declare their entries.
    static constexpr Table kTable = {{no_interface, one_reference, one_reference},
                                     {read, write, seek, tell}};

    explicit Stream(std::vector<char> &bytes) : table(&kTable), data(&bytes), position(0) {}
    v3_bstream **object() { return reinterpret_cast<v3_bstream **>(this); }
};

// One parameter's value at a block's first frame.
struct Queue {
    struct Table {
        v3_funknown unknown;
        v3_param_value_queue queue;
    };
    const Table *table;
    v3_param_id id;
    double value;

    static v3_param_id V3_API get_param_id(void *self) { return static_cast<Queue *>(self)->id; }
    // One point a queue, at offset 0, so a change holds from the start of the block; get_point
    // refuses any other index.
    static int32_t V3_API get_point_count(void *) { return 1; }
    static v3_result V3_API get_point(void *self, int32_t index, int32_t *offset, double *value)
    {
        if (index != 0)
            return V3_INVALID_ARG;
        *offset = 0;
        *value = static_cast<Queue *>(self)->value;
        return V3_OK;
    }
    // Input queues are filled by the host side alone, through Changes::set.
    static v3_result V3_API add_point(void *, int32_t, double, int32_t *) { return V3_INVALID_ARG; }
    static constexpr Table kTable = {{no_interface, one_reference, one_reference},
                                     {get_param_id, get_point_count, get_point, add_point}};
};

// The parameter changes of one block, given to the plugin.
struct Changes {
    struct Table {
        v3_funknown unknown;
        v3_param_changes changes;
    };
    const Table *table;
    // get_param_data gives out addresses inside this vector, so it must not grow or be cleared
    // while process runs. set adds to it between blocks, and process_block clears it after the
    // call.
    std::vector<Queue> queues;

    static int32_t V3_API get_param_count(void *self)
    {
        return int32_t(static_cast<Changes *>(self)->queues.size());
    }
    static v3_param_value_queue **V3_API get_param_data(void *self, int32_t index)
    {
        auto &queues = static_cast<Changes *>(self)->queues;
        // A Queue starts with its table pointer, so its address serves as the interface object. An
        // index outside the list gives null.
        return index >= 0 && size_t(index) < queues.size()
                   ? reinterpret_cast<v3_param_value_queue **>(&queues[size_t(index)])
                   : nullptr;
    }
    // The plugin cannot add to its input changes: the answer is no queue.
    static v3_param_value_queue **V3_API add_param_data(void *, v3_param_id *, int32_t *index)
    {
        *index = 0;
        return nullptr;
    }
    static constexpr Table kTable = {{no_interface, one_reference, one_reference},
                                     {get_param_count, get_param_data, add_param_data}};

    Changes() : table(&kTable) {}
    v3_param_changes **object() { return reinterpret_cast<v3_param_changes **>(this); }
    void set(v3_param_id id, double value)
    {
        // One queue a parameter: setting id 5 to 0.2 and then to 0.7 before a block leaves a
        // single queue with 0.7, so only the last value reaches the processor.
        for (auto &q : queues)
            if (q.id == id) {
                q.value = value;
                return;
            }
        queues.push_back({&Queue::kTable, id, value});
    }
};

// The parameter changes a block sends out (the meters, which the framework
// reports as changes of output parameters), kept as a host keeps them: room
// for a fixed number of parameters and points, set up before processing,
// emptied before every block.
struct OutputChanges {
    static constexpr int32_t kParameters = 64;
    static constexpr int32_t kPoints = 16;
    struct Point {
        int32_t offset;
        double value;
    };
    struct OutputQueue {
        struct Table {
            v3_funknown unknown;
            v3_param_value_queue queue;
        };
        const Table *table;
        v3_param_id id;
        // Points in use; the entries of points from here on are left over or zero, and get_point
        // refuses them.
        int32_t count;
        Point points[kPoints];

        static v3_param_id V3_API get_param_id(void *self)
        {
            return static_cast<OutputQueue *>(self)->id;
        }
        static int32_t V3_API get_point_count(void *self)
        {
            return static_cast<OutputQueue *>(self)->count;
        }
        static v3_result V3_API get_point(void *self, int32_t index, int32_t *offset, double *value)
        {
            const auto &q = *static_cast<OutputQueue *>(self);
            if (index < 0 || index >= q.count)
                return V3_INVALID_ARG;
            *offset = q.points[index].offset;
            *value = q.points[index].value;
            return V3_OK;
        }
        static v3_result V3_API add_point(void *self, int32_t offset, double value, int32_t *index)
        {
            auto &q = *static_cast<OutputQueue *>(self);
            // A full queue turns the point down and keeps the 16 it has.
            if (q.count == kPoints)
                return V3_INVALID_ARG;
            // Points stay in the order they arrive; the offset is stored as given, neither sorted
            // nor checked. The index reported is the one before the count goes up, so the first
            // point is 0.
            q.points[q.count] = {offset, value};
            if (index != nullptr)
                *index = q.count;
            ++q.count;
            return V3_OK;
        }
        static constexpr Table kTable = {{no_interface, one_reference, one_reference},
                                         {get_param_id, get_point_count, get_point, add_point}};
    };
    struct Table {
        v3_funknown unknown;
        v3_param_changes changes;
    };
    const Table *table;
    // Queues in use, from the front of the array. Setting it to 0 is all process_block does to
    // empty the list.
    int32_t count = 0;
    // A fixed array inside the object, so taking in changes during process allocates nothing and a
    // queue's address stays valid as others are added.
    OutputQueue queues[kParameters];

    static int32_t V3_API get_param_count(void *self)
    {
        return static_cast<OutputChanges *>(self)->count;
    }
    static v3_param_value_queue **V3_API get_param_data(void *self, int32_t index)
    {
        auto &c = *static_cast<OutputChanges *>(self);
        return index >= 0 && index < c.count
                   ? reinterpret_cast<v3_param_value_queue **>(&c.queues[index])
                   : nullptr;
    }
    static v3_param_value_queue **V3_API add_param_data(void *self, v3_param_id *id, int32_t *index)
    {
        auto &c = *static_cast<OutputChanges *>(self);
        int32_t at = 0;
        // Looks for the parameter's queue first, so each id has one: adding ids 7, 9 and 7 gives
        // indices 0, 1 and 0.
        while (at < c.count && c.queues[at].id != *id)
            ++at;
        if (at == c.count) {
            // With all 64 queues taken, a new parameter gets null, while one already listed still
            // gets its queue.
            if (c.count == kParameters)
                return nullptr;
            c.queues[at].id = *id;
            // The slot may hold points from an earlier block, since emptying the list resets only
            // the list's own count. Without this line they would show up under the new id.
            c.queues[at].count = 0;
            ++c.count;
        }
        if (index != nullptr)
            *index = at;
        return reinterpret_cast<v3_param_value_queue **>(&c.queues[at]);
    }
    static constexpr Table kTable = {{no_interface, one_reference, one_reference},
                                     {get_param_count, get_param_data, add_param_data}};

    OutputChanges() : table(&kTable)
    {
        // Every slot gets its table here, once; add_param_data fills in only the id and the count.
        for (auto &q : queues)
            q = {&OutputQueue::kTable, 0, 0, {}};
    }
    v3_param_changes **object() { return reinterpret_cast<v3_param_changes **>(this); }
};

uint32_t total(const std::vector<uint32_t> &channels)
{
    uint32_t sum = 0;
    for (const uint32_t c : channels)
        sum += c;
    return sum;
}

// Gives the factory kept for this path, or loads the module and keeps its factory. On failure it
// returns null with the reason in error and keeps nothing, so a later call tries again. No path
// here unloads a module.
v3_plugin_factory **factory_of(const std::string &path, std::string &error)
{
    // Kept for the process's life, as the module is.
    static auto &factories = *new std::map<std::string, v3_plugin_factory **>;
    const auto found = factories.find(path);
    if (found != factories.end())
        return found->second;
    // RTLD_NOW resolves every function when the module loads, so a missing symbol is reported here
    // and not in the middle of a test. RTLD_LOCAL keeps the module's symbols from serving modules
    // loaded later.
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        error = std::string("dlopen: ") + dlerror();
        return nullptr;
    }
    using Entry = bool (*)(void *);
    using GetFactory = const void *(*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(module, "ModuleEntry"));
    const auto getFactory = reinterpret_cast<GetFactory>(dlsym(module, "GetPluginFactory"));
    // The order matters: ModuleEntry runs only once both functions are known to exist, and the
    // factory is asked for only after it has returned true.
    if (entry == nullptr || getFactory == nullptr || !entry(module)) {
        error = "no ModuleEntry or GetPluginFactory in " + path;
        return nullptr;
    }
    auto **factory = static_cast<v3_plugin_factory **>(const_cast<void *>(getFactory()));
    factories[path] = factory;
    return factory;
}

class Vst3Host : public Host {
public:
    // Each step needs the ones before it. The first that fails leaves its reason in error_ and
    // returns, and the destructor then undoes only what was reached, going by the pointers and by
    // initialized_ and active_.
    Vst3Host(const std::string &path, double sampleRate, uint32_t maxBlock) : Host(maxBlock)
    {
        v3_plugin_factory **factory = factory_of(path, error_);
        if (factory == nullptr)
            return;
        v3_class_info info{};
        bool found = false;
        // Stops at the first match before another call can overwrite info, whose class_id is used
        // below.
        for (int32_t i = 0, n = v3_cpp_obj(factory)->num_classes(factory); i < n && !found; ++i)
            found = v3_cpp_obj(factory)->get_class_info(factory, i, &info) == V3_OK &&
                    std::strcmp(info.category, "Audio Module Class") == 0;
        if (!found) {
            error_ = "the factory lists no audio module";
            return;
        }
        if (v3_cpp_obj(factory)->create_instance(factory, info.class_id, v3_component_iid,
                                                 reinterpret_cast<void **>(&component_)) != V3_OK ||
            component_ == nullptr) {
            error_ = "create_instance failed";
            return;
        }
        // The component interface extends the plugin base, so the same object pointer serves for
        // both.
        auto **base = reinterpret_cast<v3_plugin_base **>(component_);
        if (v3_cpp_obj(base)->initialize(base, nullptr) != V3_OK) {
            error_ = "initialize failed";
            return;
        }
        // Set only after success, so that the destructor calls terminate only on a component that
        // was initialised.
        initialized_ = true;
        // Each interface found brings a reference of its own, which the destructor gives back.
        // Failure shows as a pointer still null.
        v3_cpp_obj_query_interface(component_, v3_audio_processor_iid, &processor_);
        v3_cpp_obj_query_interface(component_, v3_edit_controller_iid, &controller_);
        if (processor_ == nullptr || controller_ == nullptr) {
            error_ = "no audio processor or edit controller";
            return;
        }
        auto &comp = *v3_cpp_obj(component_);
        // Indexed by direction, V3_INPUT or V3_OUTPUT.
        std::vector<v3_speaker_arrangement> arrangements[2];
        for (const int32_t direction : {V3_INPUT, V3_OUTPUT}) {
            auto &channels = direction == V3_INPUT ? inputBuses_ : outputBuses_;
            for (int32_t bus = 0, n = comp.get_bus_count(component_, V3_AUDIO, direction); bus < n;
                 ++bus) {
                v3_bus_info bus_info{};
                comp.get_bus_info(component_, V3_AUDIO, direction, bus, &bus_info);
                channels.push_back(uint32_t(bus_info.channel_count));
                // One bit a channel from the lowest up: 1 channel gives 1, 2 channels give 3.
                arrangements[direction].push_back(
                    (v3_speaker_arrangement(1) << bus_info.channel_count) - 1);
                // A host routing a side chain turns its bus on.
                comp.activate_bus(component_, V3_AUDIO, direction, bus, true);
            }
        }
        if (total(inputBuses_) != 3 || total(outputBuses_) != 2) {
            error_ = "not three input channels and two output channels";
            return;
        }
        // The addresses are taken once and used for every block, so the buffers in in_ and out_
        // must not be resized afterwards.
        for (auto &b : in_)
            inPointers_.push_back(b.data());
        for (auto &b : out_)
            outPointers_.push_back(b.data());
        // The buses hold addresses inside inPointers_, which is why it is filled completely first:
        // a later push_back could move it. ch moves on by the channels of the bus just done, so
        // buses of 2 and 1 channels start at pointers 0 and 2.
        for (uint32_t ch = 0, bus = 0; bus < inputBuses_.size(); ch += inputBuses_[bus++])
            audioIn_.push_back({int32_t(inputBuses_[bus]), 0, {&inPointers_[ch]}});
        for (uint32_t ch = 0, bus = 0; bus < outputBuses_.size(); ch += outputBuses_[bus++])
            audioOut_.push_back({int32_t(outputBuses_[bus]), 0, {&outPointers_[ch]}});
        auto &proc = *v3_cpp_obj(processor_);
        proc.set_bus_arrangements(
            processor_, arrangements[V3_INPUT].data(), int32_t(arrangements[V3_INPUT].size()),
            arrangements[V3_OUTPUT].data(), int32_t(arrangements[V3_OUTPUT].size()));
        // Comes before set_active, as the interface demands: the setup may change only while the
        // component is inactive. maxBlock is the most frames a later process_block may ask for.
        v3_process_setup setup{V3_OFFLINE, V3_SAMPLE_32, int32_t(maxBlock), sampleRate};
        if (proc.setup_processing(processor_, &setup) != V3_OK ||
            comp.set_active(component_, true) != V3_OK) {
            error_ = "setup_processing or set_active failed";
            return;
        }
        active_ = true;
        proc.set_processing(processor_, true);
        read_parameters();
    }

    ~Vst3Host() override
    {
        // Undoes the constructor backwards: processing stops before the component goes inactive,
        // the two queried interfaces are released before terminate, and the component's own
        // reference goes last.
        if (active_) {
            v3_cpp_obj(processor_)->set_processing(processor_, false);
            v3_cpp_obj(component_)->set_active(component_, false);
        }
        if (controller_ != nullptr)
            v3_cpp_obj_unref(controller_);
        if (processor_ != nullptr)
            v3_cpp_obj_unref(processor_);
        if (component_ != nullptr) {
            if (initialized_) {
                auto **base = reinterpret_cast<v3_plugin_base **>(component_);
                v3_cpp_obj(base)->terminate(base);
            }
            v3_cpp_obj_unref(component_);
        }
    }

    std::vector<ParameterInfo> parameters() override { return parameters_; }

    float set(const std::string &name, double value) override
    {
        // An unknown name changes nothing and gives NaN.
        const auto found = ids_.find(name);
        if (found == ids_.end())
            return float(kNaN);
        auto &ctrl = *v3_cpp_obj(controller_);
        const double normalized =
            ctrl.plain_parameter_to_normalised(controller_, found->second, value);
        // As a host does: the controller's value, and the same change to the
        // processor at the next block's first frame.
        ctrl.set_parameter_normalised(controller_, found->second, normalized);
        pending_.set(found->second, normalized);
        // The plugin's own mapping from the normalised value, rounded to
        // the float it holds.
        return float(ctrl.normalised_parameter_to_plain(controller_, found->second, normalized));
    }

    double get(const std::string &name) override
    {
        const auto found = ids_.find(name);
        if (found == ids_.end())
            return kNaN;
        // Read from the controller, so a value just set shows at once, before any block has
        // carried it to the processor.
        auto &ctrl = *v3_cpp_obj(controller_);
        return ctrl.normalised_parameter_to_plain(
            controller_, found->second, ctrl.get_parameter_normalised(controller_, found->second));
    }

    void process_block(uint32_t frames) override
    {
        // Zeroed, so that the fields not filled in below reach the plugin as null or 0.
        v3_process_data data{};
        data.process_mode = V3_OFFLINE;
        data.symbolic_sample_size = V3_SAMPLE_32;
        data.nframes = int32_t(frames);
        data.num_input_buses = int32_t(audioIn_.size());
        data.num_output_buses = int32_t(audioOut_.size());
        data.inputs = audioIn_.data();
        data.outputs = audioOut_.data();
        data.input_params = pending_.object();
        sent_.count = 0;
        data.output_params = sent_.object();
        v3_cpp_obj(processor_)->process(processor_, &data);
        // Only after the call, as the plugin reads the queues during it. Without this every change
        // would be sent again with each block.
        pending_.queues.clear();
    }

    bool save_state(std::vector<char> &state) override
    {
        // Leaves no bytes of an earlier state behind the new one.
        state.clear();
        Stream stream(state);
        return v3_cpp_obj(component_)->get_state(component_, stream.object()) == V3_OK;
    }

    bool load_state(const std::vector<char> &state) override
    {
        // A copy, as Stream works on a vector it may change.
        std::vector<char> bytes = state;
        Stream stream(bytes);
        if (v3_cpp_obj(component_)->set_state(component_, stream.object()) != V3_OK)
            return false;
        // A host gives the controller the component's state too.
        Stream again(bytes);
        // Needs the second stream because the first stands wherever the component stopped reading.
        return v3_cpp_obj(controller_)->set_component_state(controller_, again.object()) == V3_OK;
    }

    // Step counts are one less than the number of values: 4 steps are 5 presets. Without a program
    // parameter there are none.
    unsigned preset_count() override { return programId_ ? programSteps_ + 1 : 0; }

    std::string preset_name(unsigned index) override
    {
        // programId_ is dereferenced unchecked here and in load_preset, so both may be called only
        // when preset_count is above 0.
        v3_str_128 text{};
        auto &ctrl = *v3_cpp_obj(controller_);
        ctrl.get_parameter_string_for_value(controller_, *programId_, program_normalized(index),
                                            text);
        return utf8_of(text);
    }

    // Through the controller, as a host's program list does.
    bool load_preset(unsigned index) override
    {
        auto &ctrl = *v3_cpp_obj(controller_);
        // Nothing goes into pending_, unlike in set.
        return ctrl.set_parameter_normalised(controller_, *programId_, program_normalized(index)) ==
               V3_OK;
    }

private:
    double program_normalized(unsigned index) const
    {
        // With 4 steps, index 3 gives 0.75. A single program has 0 steps, where the division would
        // give NaN.
        return programSteps_ == 0 ? 0.0 : double(index) / programSteps_;
    }

    void read_parameters()
    {
        auto &ctrl = *v3_cpp_obj(controller_);
        for (int32_t i = 0, n = ctrl.get_parameter_count(controller_); i < n; ++i) {
            v3_param_info info{};
            if (ctrl.get_parameter_info(controller_, i, &info) != V3_OK)
                continue;
            // Tested before the hidden flag, so a hidden program parameter is still found. It
            // serves the preset methods and stays out of the list.
            if (info.flags & V3_PARAM_PROGRAM_CHANGE) {
                programId_ = std::make_unique<v3_param_id>(info.param_id);
                programSteps_ = unsigned(info.step_count);
                continue;
            }
            // Left out of ids_ as well, so set and get answer NaN for it.
            if (info.flags & V3_PARAM_IS_HIDDEN)
                continue;
            const std::string name = utf8_of(info.title);
            ids_[name] = info.param_id;
            // The range and the default come from the plugin's own mapping of 0, 1 and the
            // normalised default. A step count of 0 means continuous, 1 a switch, more a stepped
            // value.
            parameters_.push_back(
                {name, ctrl.normalised_parameter_to_plain(controller_, info.param_id, 0.0),
                 ctrl.normalised_parameter_to_plain(controller_, info.param_id, 1.0),
                 ctrl.normalised_parameter_to_plain(controller_, info.param_id,
                                                    info.default_normalised_value),
                 info.step_count > 0, info.step_count == 1,
                 (info.flags & V3_PARAM_IS_BYPASS) != 0});
        }
    }

    // audioIn_ and audioOut_ point into these.
    std::vector<float *> inPointers_, outPointers_;
    std::vector<v3_audio_bus_buffers> audioIn_, audioOut_;
    OutputChanges sent_;
    v3_component **component_ = nullptr;
    v3_audio_processor **processor_ = nullptr;
    v3_edit_controller **controller_ = nullptr;
    bool initialized_ = false;
    bool active_ = false;
    std::vector<ParameterInfo> parameters_;
    std::map<std::string, v3_param_id> ids_;
    // Null when the plugin has no program parameter; an id of 0 could be a real one.
    std::unique_ptr<v3_param_id> programId_;
    unsigned programSteps_ = 0;
    Changes pending_;
};

}  // namespace

// Returns a host even when opening failed; the reason is then in its error_.
std::unique_ptr<Host> open_vst3(const std::string &path, double sampleRate, uint32_t maxBlock)
{
    return std::make_unique<Vst3Host>(path, sampleRate, maxBlock);
}

}  // namespace format_hosts
