// The stream synchroniser: a bin whose streams advance in lock-step. Each stream is a pair
// of request ghost pads around an element of its own (the sink pad's "element" property);
// a buffer goes on into its stream's element only once every stream has one waiting.
//
// Threads: each sink pad's upstream streaming thread runs the chain (holding the pad's
// stream lock, also while it waits); the application requests and releases pads, sets the
// property and changes the state. Lock order: the state lock, then one pad's sync lock or
// settings lock; a pad's sync and settings locks are never held together.

#include "vuqstreamsync.hpp"

#include <vuq_gst/failure.hpp>
#include <vuq_gst/pad_names.hpp>
#include <vuq_gst/plugin.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

GST_DEBUG_CATEGORY_STATIC(vuq_stream_sync_debug);
#define GST_CAT_DEFAULT vuq_stream_sync_debug

namespace {

constexpr const char* ELEMENT_PROPERTY = "element";

enum class Wake {
    None,
    Go,     // the cycle is complete: pass the buffer on
    Cancel, // the stream flushes or leaves: drop the buffer and return the given flow
};

struct SinkPadState {
    // Settings lock: the stream's element, and the one the start put into the bin.
    std::mutex settings_lock;
    GstElement* element = nullptr;
    GstElement* inserted = nullptr;

    // Sync lock: the cycle barrier. `ended` and `flushing` are also written with the state
    // lock held, so that the walk over the pairs sees them consistently.
    std::mutex sync_lock;
    std::condition_variable wake_up;
    bool waiting = false;
    Wake wake = Wake::None;
    GstFlowReturn cancel_flow = GST_FLOW_FLUSHING;
    // Upstream ended this stream: later cycles go on without it until it flushes or starts
    // a new stream.
    bool ended = false;
    // Flushing, inactive or released: a buffer that slipped in is refused instead of waiting.
    bool flushing = false;

    ~SinkPadState() {
        gst_clear_object(&element);
        gst_clear_object(&inserted);
    }
};

struct Pair {
    GstPad* sink; // owned reference
    GstPad* src;  // owned reference
    std::uint64_t number = 0; // the N of "sink_N" and "src_N"
};

struct ElementState {
    std::mutex lock;
    std::vector<Pair> pairs;
    // Numbers given to requests whose pads are being made, so that two requests at once never
    // take the same one.
    vuq_gst::pad_names::ReservedNumbers reserved_numbers;
    std::uint64_t cycle = 0;
    bool started = false;
    vuq_gst::failure::FailedFlag failed;

    ~ElementState() {
        for (Pair& pair : pairs) {
            gst_object_unref(pair.sink);
            gst_object_unref(pair.src);
        }
    }

    Pair* find(GstPad* pad) {
        auto it = std::find_if(pairs.begin(), pairs.end(), [pad](const Pair& pair) {
            return pair.sink == pad || pair.src == pad;
        });
        return it == pairs.end() ? nullptr : &*it;
    }
};

} // namespace

struct _GstVuqStreamSync {
    GstBin parent;
    ElementState* state;
};

struct _GstVuqStreamSyncPadSink {
    GstGhostPad parent;
    SinkPadState* state;
};

struct _GstVuqStreamSyncPadSrc {
    GstGhostPad parent;
};

G_DEFINE_TYPE(GstVuqStreamSyncPadSink, gst_vuq_stream_sync_pad_sink, GST_TYPE_GHOST_PAD)
G_DEFINE_TYPE(GstVuqStreamSyncPadSrc, gst_vuq_stream_sync_pad_src, GST_TYPE_GHOST_PAD)
G_DEFINE_TYPE(GstVuqStreamSync, gst_vuq_stream_sync, GST_TYPE_BIN)

namespace {

enum { PROP_0, PROP_ELEMENT };

std::string describe(GstElement* element) {
    return element != nullptr ? "'" + std::string(GST_OBJECT_NAME(element)) + "'"
                              : std::string("(none)");
}

void pad_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    if (id != PROP_ELEMENT) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    SinkPadState& state = *GST_VUQ_STREAM_SYNC_PAD_SINK(object)->state;
    auto* element = static_cast<GstElement*>(g_value_get_object(value));
    std::lock_guard settings_lock(state.settings_lock);
    GST_INFO_OBJECT(object, "Changing %s from %s to %s", ELEMENT_PROPERTY,
                    describe(state.element).c_str(), describe(element).c_str());
    // A newly made element is floating: the pad takes that reference.
    GstElement* old = std::exchange(
        state.element,
        element != nullptr ? GST_ELEMENT(gst_object_ref_sink(element)) : nullptr);
    gst_clear_object(&old);
}

void pad_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    if (id != PROP_ELEMENT) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    SinkPadState& state = *GST_VUQ_STREAM_SYNC_PAD_SINK(object)->state;
    std::lock_guard settings_lock(state.settings_lock);
    g_value_set_object(value, state.element);
}

} // namespace

static void gst_vuq_stream_sync_pad_sink_init(GstVuqStreamSyncPadSink* self) {
    self->state = new SinkPadState();
}

static void gst_vuq_stream_sync_pad_sink_finalize(GObject* object) {
    delete GST_VUQ_STREAM_SYNC_PAD_SINK(object)->state;
    G_OBJECT_CLASS(gst_vuq_stream_sync_pad_sink_parent_class)->finalize(object);
}

static void gst_vuq_stream_sync_pad_sink_class_init(GstVuqStreamSyncPadSinkClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    object_class->finalize = gst_vuq_stream_sync_pad_sink_finalize;
    object_class->set_property = pad_set_property;
    object_class->get_property = pad_get_property;
    g_object_class_install_property(
        object_class, PROP_ELEMENT,
        g_param_spec_object(ELEMENT_PROPERTY, "Stream Element",
                            "The element that must be synchronized between the other streams",
                            GST_TYPE_ELEMENT,
                            GParamFlags(G_PARAM_READWRITE | GST_PARAM_MUTABLE_READY |
                                        G_PARAM_STATIC_STRINGS)));
}

static void gst_vuq_stream_sync_pad_src_init(GstVuqStreamSyncPadSrc*) {}

static void gst_vuq_stream_sync_pad_src_class_init(GstVuqStreamSyncPadSrcClass*) {}

namespace {

SinkPadState& pad_state(GstPad* sink_pad) {
    return *GST_VUQ_STREAM_SYNC_PAD_SINK(sink_pad)->state;
}

// The name of the element that a sink pad's stream runs through, for the debug messages.
std::string stream_element_name(GstPad* sink_pad) {
    GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(sink_pad));
    if (target == nullptr) {
        return "(no element)";
    }
    GstObject* parent = gst_pad_get_parent(target);
    std::string name = parent != nullptr ? GST_OBJECT_NAME(parent) : "(no element)";
    gst_clear_object(&parent);
    gst_object_unref(target);
    return name;
}

// Lets every blocked stream pass: the cycle is complete. The waiting flags are cleared here,
// so that a stream arriving before a woken one has resumed does not count it as waiting.
// Called with the state lock held.
void complete_cycle(ElementState& state, GstPad* trigger) {
    GST_DEBUG_OBJECT(trigger, "SinkPad %s->%s #%" G_GUINT64_FORMAT ": sync",
                     GST_PAD_NAME(trigger), stream_element_name(trigger).c_str(), state.cycle);
    for (Pair& pair : state.pairs) {
        SinkPadState& other = pad_state(pair.sink);
        std::lock_guard sync_lock(other.sync_lock);
        if (other.waiting) {
            other.waiting = false;
            other.wake = Wake::Go;
            other.wake_up.notify_one();
        }
    }
    ++state.cycle;
}

// Completes the cycle when every stream that still takes part is blocked; used after a
// stream ended or left, so that the others do not wait for it for ever.
void complete_cycle_if_all_waiting(ElementState& state, GstPad* trigger) {
    bool any_waiting = false;
    for (Pair& pair : state.pairs) {
        SinkPadState& other = pad_state(pair.sink);
        std::lock_guard sync_lock(other.sync_lock);
        if (other.ended) {
            continue;
        }
        if (!other.waiting) {
            return;
        }
        any_waiting = true;
    }
    if (any_waiting) {
        complete_cycle(state, trigger);
    }
}

// Releases the stream of a sink pad from the barrier with FLUSHING and refuses its buffers
// until it resumes. Called with the state lock held.
void cut_stream(GstPad* sink_pad) {
    SinkPadState& state = pad_state(sink_pad);
    std::lock_guard sync_lock(state.sync_lock);
    state.flushing = true;
    if (state.waiting) {
        state.waiting = false;
        state.wake = Wake::Cancel;
        state.cancel_flow = GST_FLOW_FLUSHING;
        state.wake_up.notify_one();
    }
}

void resume_stream(GstVuqStreamSync* self, GstPad* sink_pad) {
    std::lock_guard state_lock(self->state->lock);
    SinkPadState& state = pad_state(sink_pad);
    std::lock_guard sync_lock(state.sync_lock);
    state.flushing = false;
    state.ended = false;
}

GstFlowReturn sink_chain(GstPad* pad, GstObject* parent, GstBuffer* buffer) {
    auto* self = GST_VUQ_STREAM_SYNC(parent);
    if (VUQ_FAILED(self->state->failed, GST_ELEMENT(self))) {
        gst_buffer_unref(buffer);
        return GST_FLOW_ERROR;
    }
    ElementState& state = *self->state;
    SinkPadState& own = pad_state(pad);

    std::unique_lock state_lock(state.lock);
    bool refused = state.find(pad) == nullptr;
    if (!refused) {
        std::lock_guard sync_lock(own.sync_lock);
        refused = own.flushing;
    }
    if (refused) {
        state_lock.unlock();
        gst_buffer_unref(buffer);
        return GST_FLOW_FLUSHING;
    }

    bool must_wait = false;
    for (Pair& pair : state.pairs) {
        if (pair.sink == pad) {
            continue;
        }
        SinkPadState& other = pad_state(pair.sink);
        std::lock_guard sync_lock(other.sync_lock);
        if (!other.ended && !other.waiting) {
            must_wait = true;
            break;
        }
    }

    if (must_wait) {
        std::unique_lock sync_lock(own.sync_lock);
        own.waiting = true;
        own.wake = Wake::None;
        GST_DEBUG_OBJECT(pad, "SinkPad %s->%s #%" G_GUINT64_FORMAT ": waiting",
                         GST_PAD_NAME(pad), stream_element_name(pad).c_str(), state.cycle);
        state_lock.unlock();
        own.wake_up.wait(sync_lock, [&own] { return own.wake != Wake::None; });
        const Wake wake = std::exchange(own.wake, Wake::None);
        own.waiting = false;
        if (wake == Wake::Cancel) {
            const GstFlowReturn flow = own.cancel_flow;
            sync_lock.unlock();
            gst_buffer_unref(buffer);
            return flow;
        }
    } else {
        complete_cycle(state, pad);
        state_lock.unlock();
    }
    return gst_proxy_pad_chain_default(pad, parent, buffer);
}

gboolean sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    auto* self = GST_VUQ_STREAM_SYNC(parent);
    if (VUQ_FAILED(self->state->failed, GST_ELEMENT(self))) {
        gst_event_unref(event);
        return FALSE;
    }
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_EOS: {
        std::lock_guard state_lock(self->state->lock);
        {
            SinkPadState& state = pad_state(pad);
            std::lock_guard sync_lock(state.sync_lock);
            state.ended = true;
        }
        complete_cycle_if_all_waiting(*self->state, pad);
        break;
    }
    case GST_EVENT_FLUSH_START: {
        std::lock_guard state_lock(self->state->lock);
        cut_stream(pad);
        break;
    }
    case GST_EVENT_FLUSH_STOP:
    case GST_EVENT_STREAM_START:
        resume_stream(self, pad);
        break;
    default:
        break;
    }
    return gst_pad_event_default(pad, parent, event);
}

// Deactivation waits for the pad's streaming thread to leave the chain, so a stream blocked
// in the barrier is released first.
gboolean sink_activate_mode(GstPad* pad, GstObject* parent, GstPadMode mode, gboolean active) {
    if (auto* self = parent != nullptr ? GST_VUQ_STREAM_SYNC(parent) : nullptr) {
        if (active) {
            resume_stream(self, pad);
        } else {
            std::lock_guard state_lock(self->state->lock);
            cut_stream(pad);
        }
    }
    return gst_ghost_pad_activate_mode_default(pad, parent, mode, active);
}

// The internal pad of a src ghost pad: its parent is the ghost pad, whose parent is the bin.
GstFlowReturn src_internal_chain(GstPad* pad, GstObject* parent, GstBuffer* buffer) {
    GstObject* bin = parent != nullptr ? GST_OBJECT_PARENT(parent) : nullptr;
    auto* self = bin != nullptr && GST_IS_VUQ_STREAM_SYNC(bin) ? GST_VUQ_STREAM_SYNC(bin)
                                                                : nullptr;
    if (self != nullptr && VUQ_FAILED(self->state->failed, GST_ELEMENT(self))) {
        gst_buffer_unref(buffer);
        return GST_FLOW_ERROR;
    }
    return gst_proxy_pad_chain_default(pad, parent, buffer);
}

GstPad* make_ghost_pad(GstElement* element, GType type, const char* templ_name,
                       GstPadDirection direction, const std::string& name) {
    GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(element),
                                                               templ_name);
    auto* pad = GST_PAD(g_object_new(type, "name", name.c_str(), "direction", direction,
                                     "template", templ, nullptr));
    return GST_PAD(gst_object_ref_sink(pad));
}

GstPad* request_new_pad(GstElement* element, GstPadTemplate*, const gchar* name,
                        const GstCaps*) {
    auto* self = GST_VUQ_STREAM_SYNC(element);
    ElementState& state = *self->state;
    if (VUQ_FAILED(self->state->failed, GST_ELEMENT(self))) {
        return nullptr;
    }
    std::uint64_t number = 0;
    bool reserved = false;
    if (const auto requested = vuq_gst::pad_names::requested_number(name)) {
        number = *requested;
    } else {
        std::lock_guard state_lock(state.lock);
        std::vector<std::uint64_t> taken;
        for (const Pair& pair : state.pairs) {
            taken.push_back(pair.number);
        }
        number = state.reserved_numbers.reserve_lowest(std::move(taken));
        reserved = true;
    }
    auto unreserve = [&state, number, reserved] {
        if (reserved) {
            state.reserved_numbers.release(number);
        }
    };
    const std::string suffix = std::to_string(number);

    GstPad* sink = make_ghost_pad(element, GST_TYPE_VUQ_STREAM_SYNC_PAD_SINK, "sink_%u",
                                  GST_PAD_SINK, "sink_" + suffix);
    gst_pad_set_chain_function(sink, sink_chain);
    gst_pad_set_event_function(sink, sink_event);
    gst_pad_set_activatemode_function(sink, sink_activate_mode);
    GstPad* src = make_ghost_pad(element, GST_TYPE_VUQ_STREAM_SYNC_PAD_SRC, "src_%u",
                                 GST_PAD_SRC, "src_" + suffix);
    GstPad* internal = GST_PAD(gst_proxy_pad_get_internal(GST_PROXY_PAD(src)));
    gst_pad_set_chain_function(internal, src_internal_chain);
    gst_object_unref(internal);

    std::string failure;
    if (GstPad* existing = gst_element_get_static_pad(element, GST_PAD_NAME(sink))) {
        // GStreamer would refuse the second pad of that name with a critical warning.
        gst_object_unref(existing);
        failure = "Pad " + std::string(GST_PAD_NAME(sink)) + " exists already";
    } else if (!gst_element_add_pad(element, sink)) {
        failure = "Cannot add pad " + std::string(GST_PAD_NAME(sink));
    } else if (!gst_element_add_pad(element, src)) {
        failure = "Cannot add pad " + std::string(GST_PAD_NAME(src));
    } else if (!vuq_gst::pad_names::activate_if_running(element, sink)) {
        failure = "Cannot activate pad " + std::string(GST_PAD_NAME(sink));
    } else if (!vuq_gst::pad_names::activate_if_running(element, src)) {
        failure = "Cannot activate pad " + std::string(GST_PAD_NAME(src));
    }
    if (!failure.empty()) {
        {
            std::lock_guard state_lock(state.lock);
            unreserve();
        }
        VUQ_PANIC(self->state->failed, GST_ELEMENT(self), failure);
        gst_object_unref(sink);
        gst_object_unref(src);
        return nullptr;
    }
    {
        std::lock_guard state_lock(state.lock);
        unreserve();
        state.pairs.push_back(Pair{sink, src, number});
    }
    return sink;
}

void release_pad(GstElement* element, GstPad* pad) {
    auto* self = GST_VUQ_STREAM_SYNC(element);
    ElementState& state = *self->state;
    if (VUQ_FAILED(self->state->failed, GST_ELEMENT(self))) {
        return;
    }
    GST_DEBUG_OBJECT(element, "Release pad %s", GST_PAD_NAME(pad));
    Pair released;
    {
        std::lock_guard state_lock(state.lock);
        Pair* pair = state.find(pad);
        if (pair == nullptr) {
            return;
        }
        released = *pair;
        cut_stream(released.sink);
        state.pairs.erase(state.pairs.begin() + (pair - state.pairs.data()));
        // The others may have been waiting only for the stream that left.
        complete_cycle_if_all_waiting(state, released.sink);
    }
    // Deactivation waits for the pad's streaming thread, so the state lock is not held.
    std::string failure;
    if (!gst_pad_set_active(released.sink, FALSE) || !gst_pad_set_active(released.src, FALSE)) {
        failure = "Cannot deactivate the pads of " + std::string(GST_PAD_NAME(released.sink));
    } else if (!gst_element_remove_pad(element, released.sink) ||
               !gst_element_remove_pad(element, released.src)) {
        failure = "Cannot remove the pads of " + std::string(GST_PAD_NAME(released.sink));
    }
    if (!failure.empty()) {
        VUQ_PANIC(self->state->failed, GST_ELEMENT(self), failure);
    }
    gst_object_unref(released.sink);
    gst_object_unref(released.src);
}

// Takes every stream element that the start put into the bin out again and clears the
// pads' targets. Called with the state lock held.
void tear_down(GstVuqStreamSync* self) {
    ElementState& state = *self->state;
    for (Pair& pair : state.pairs) {
        SinkPadState& pad = pad_state(pair.sink);
        {
            std::lock_guard settings_lock(pad.settings_lock);
            if (pad.inserted != nullptr) {
                if (GST_OBJECT_PARENT(pad.inserted) == GST_OBJECT(self)) {
                    gst_bin_remove(GST_BIN(self), pad.inserted);
                }
                gst_clear_object(&pad.inserted);
            }
        }
        gst_ghost_pad_set_target(GST_GHOST_PAD(pair.sink), nullptr);
        gst_ghost_pad_set_target(GST_GHOST_PAD(pair.src), nullptr);
    }
    state.started = false;
}

std::string place(std::source_location where = std::source_location::current()) {
    std::string_view file = where.file_name();
    if (const auto slash = file.rfind('/'); slash != std::string_view::npos) {
        file.remove_prefix(slash + 1);
    }
    return std::string(file) + ":" + std::to_string(where.line());
}

// The only pad of an element in one direction, or nothing with the number it has.
GstPad* only_pad(GstElement* element, GstPadDirection direction, guint16& count) {
    GST_OBJECT_LOCK(element);
    GList* pads = direction == GST_PAD_SINK ? element->sinkpads : element->srcpads;
    count = direction == GST_PAD_SINK ? element->numsinkpads : element->numsrcpads;
    GstPad* pad = count == 1 ? GST_PAD(gst_object_ref(pads->data)) : nullptr;
    GST_OBJECT_UNLOCK(element);
    return pad;
}

// Wires one stream: its element into the bin and the pair's ghost pads onto its pads.
// Returns the failure text, or nothing. Called with the state and settings locks held.
std::optional<std::string> wire_stream(GstVuqStreamSync* self, const Pair& pair,
                                       SinkPadState& pad, bool& impossible) {
    GstElement* element = pad.element;
    if (element == nullptr) {
        return "Property '" + std::string(ELEMENT_PROPERTY) + "' for stream '" +
            GST_PAD_NAME(pair.sink) + "' not set";
    }
    const std::string name = GST_OBJECT_NAME(element);
    if (!gst_bin_add(GST_BIN(self), element)) {
        impossible = true;
        return "Cannot add element '" + name + "' to the bin";
    }
    pad.inserted = GST_ELEMENT(gst_object_ref(element));
    guint16 sink_count = 0;
    guint16 src_count = 0;
    GstPad* sink = only_pad(element, GST_PAD_SINK, sink_count);
    GstPad* src = only_pad(element, GST_PAD_SRC, src_count);
    std::optional<std::string> failure;
    if (sink == nullptr) {
        failure = "Element '" + name + "' sink pads count " + std::to_string(sink_count);
    } else if (src == nullptr) {
        failure = "Element '" + name + "' src pads count " + std::to_string(src_count);
    } else if (!gst_ghost_pad_set_target(GST_GHOST_PAD(pair.sink), sink)) {
        failure = "Cannot link sink pad with element '" + name +
            "': Failed to set target at " + place();
    } else if (!gst_ghost_pad_set_target(GST_GHOST_PAD(pair.src), src)) {
        failure = "Cannot link element '" + name + "' to src pad: Failed to set target at " +
            place();
    } else if (!gst_element_sync_state_with_parent(element)) {
        failure = "Cannot sync element '" + name +
            "' state: Failed to sync state with parent at " + place();
    }
    gst_clear_object(&sink);
    gst_clear_object(&src);
    return failure;
}

// Wires every stream. A failure leaves nothing wired, so that a later start can begin
// afresh. Called with the state lock held.
bool start(GstVuqStreamSync* self) {
    ElementState& state = *self->state;
    for (const Pair& pair : state.pairs) {
        SinkPadState& pad = pad_state(pair.sink);
        bool impossible = false;
        std::optional<std::string> failure;
        {
            std::lock_guard settings_lock(pad.settings_lock);
            failure = wire_stream(self, pair, pad, impossible);
        }
        if (!failure) {
            continue;
        }
        if (impossible) {
            VUQ_PANIC(self->state->failed, GST_ELEMENT(self), *failure);
        } else {
            GST_ERROR_OBJECT(self, "%s", failure->c_str());
            gst_element_message_full(GST_ELEMENT(self), GST_MESSAGE_ERROR, GST_CORE_ERROR,
                                     GST_CORE_ERROR_STATE_CHANGE, g_strdup(failure->c_str()),
                                     nullptr, __FILE__, G_STRFUNC, __LINE__);
        }
        tear_down(self);
        return false;
    }
    state.started = true;
    return true;
}

GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
    auto* self = GST_VUQ_STREAM_SYNC(element);
    ElementState& state = *self->state;
    if (VUQ_FAILED(self->state->failed, GST_ELEMENT(self))) {
        // Deactivating the pads on the way down releases the streams blocked in the cycle.
        return vuq_gst::failure::failed_state_change(
            element, transition, GST_ELEMENT_CLASS(gst_vuq_stream_sync_parent_class));
    }
    if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
        std::lock_guard state_lock(state.lock);
        state.cycle = 0;
        if (!state.started && !start(self)) {
            return GST_STATE_CHANGE_FAILURE;
        }
    }
    const GstStateChangeReturn result =
        GST_ELEMENT_CLASS(gst_vuq_stream_sync_parent_class)->change_state(element, transition);
    if (result == GST_STATE_CHANGE_FAILURE) {
        return result;
    }
    // Back in NULL the streams are unwired, so that the next start wires every pair again,
    // including pairs requested since and elements changed since.
    if (transition == GST_STATE_CHANGE_READY_TO_NULL ||
        transition == GST_STATE_CHANGE_NULL_TO_NULL) {
        std::lock_guard state_lock(state.lock);
        tear_down(self);
    }
    return result;
}

} // namespace

static void gst_vuq_stream_sync_init(GstVuqStreamSync* self) {
    self->state = new ElementState();
}

static void gst_vuq_stream_sync_finalize(GObject* object) {
    delete GST_VUQ_STREAM_SYNC(object)->state;
    G_OBJECT_CLASS(gst_vuq_stream_sync_parent_class)->finalize(object);
}

static void gst_vuq_stream_sync_class_init(GstVuqStreamSyncClass* klass) {
    GST_DEBUG_CATEGORY_INIT(vuq_stream_sync_debug, "vuqstreamsync", 0, "VUQ stream sync");

    G_OBJECT_CLASS(klass)->finalize = gst_vuq_stream_sync_finalize;
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element_class, "VUQ Stream Sync", "VUQ/Filter",
                                          "Sync multiple streams",
                                          vuq_gst::plugin::AUTHOR);
    vuq_gst::pad_names::add_pair_templates(element_class, GST_TYPE_VUQ_STREAM_SYNC_PAD_SINK,
                                           GST_TYPE_VUQ_STREAM_SYNC_PAD_SRC);
    element_class->request_new_pad = request_new_pad;
    element_class->release_pad = release_pad;
    element_class->change_state = change_state;
}
