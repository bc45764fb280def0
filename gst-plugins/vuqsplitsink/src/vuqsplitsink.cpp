/*
 * Wraps splitmuxsink in a bin whose request pads are ghost pads of the split sink's own pad type,
 * each targeting a request pad of the inner element. The location, max-size-time and muxer
 * properties go through to the inner element under state_lock, while current-location is read from
 * the first sink inside it with a string "location" property. Handlers on the inner element reach
 * the split sink through weak references: muxer-added keeps the newest muxer, and
 * format-location-full names each file. Entering PAUSED checks and stores the location pattern,
 * leaving it strips the inner pads, and the key-unit clock waits follow every change before the
 * children move. Once the failed flag is set, pad requests and releases do nothing and state
 * changes take the failure path.
 */
#include "vuqsplitsink/vuqsplitsink.hpp"

#include "splitsink_private.hpp"
#include "vuqsplitsink/location.hpp"

#include <vuq_gst/failure.hpp>
#include <vuq_gst/plugin.hpp>

#include <cstring>
#include <new>
#include <string>

GST_DEBUG_CATEGORY(vuq_split_sink_debug);
#define GST_CAT_DEFAULT vuq_split_sink_debug

G_DEFINE_TYPE(GstVuqSplitSink, gst_vuq_split_sink, GST_TYPE_BIN)

namespace vuqsplitsink {

namespace {

// PROP_0 holds the place of id 0, which GObject does not allow for a property.
enum {
    PROP_0,
    PROP_LOCATION,
    PROP_CURRENT_LOCATION,
    PROP_MAX_SIZE_TIME,
    PROP_MUXER,
};

// SIGNAL_COUNT is the number of signals and sizes the array below.
enum { SIGNAL_NEXT_FILE, SIGNAL_NEW_LOCATION, SIGNAL_MUXER_READY, SIGNAL_COUNT };

// Filled in by class_init; emit_new_location and emit_muxer_ready index it.
guint signals[SIGNAL_COUNT];

// max-size-time is set in minutes here but in nanoseconds on the inner element; for example, 10
// minutes becomes 600,000,000,000.
constexpr guint64 nanos_per_minute = 60ULL * 1'000'000'000ULL;

// Every template is a request pad with ANY caps. request_new_pad passes its name template
// unchanged to the inner element, so these names have to be ones the inner element offers.
GstStaticPadTemplate audio_template =
    GST_STATIC_PAD_TEMPLATE("audio_%u", GST_PAD_SINK, GST_PAD_REQUEST, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate caption_template =
    GST_STATIC_PAD_TEMPLATE("caption_%u", GST_PAD_SINK, GST_PAD_REQUEST, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate subtitle_template =
    GST_STATIC_PAD_TEMPLATE("subtitle_%u", GST_PAD_SINK, GST_PAD_REQUEST, GST_STATIC_CAPS_ANY);
// request_new_pad matches the literal name "video" to give this pad its key-unit duties; the
// auxiliary pads are recognised in the pad code by the name template "video_aux_%u".
GstStaticPadTemplate video_template =
    GST_STATIC_PAD_TEMPLATE("video", GST_PAD_SINK, GST_PAD_REQUEST, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate video_aux_template =
    GST_STATIC_PAD_TEMPLATE("video_aux_%u", GST_PAD_SINK, GST_PAD_REQUEST, GST_STATIC_CAPS_ANY);

// Holds state_lock for the scope. A GMutex is not recursive, so code that already holds it
// (get_property, for instance, holds it throughout) must not call anything that takes it again.
class StateLock {
public:
    explicit StateLock(GstVuqSplitSink* self) : mutex_(&self->state_lock) { g_mutex_lock(mutex_); }
    ~StateLock() { g_mutex_unlock(mutex_); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    GMutex* mutex_;
};

// The handlers on the inner element resolve the split sink through a weak reference: the inner
// element is the split sink's child and must not keep its parent alive.
GWeakRef* new_weak_ref(gpointer object) {
    // Allocated with g_new0, so free_weak_ref releases it with g_free. Each signal connection gets
    // a reference of its own.
    auto* ref = g_new0(GWeakRef, 1);
    g_weak_ref_init(ref, object);
    return ref;
}

// Destroy notify of the signal connections; it runs once, when the handler is disconnected or the
// inner element goes away.
void free_weak_ref(gpointer data, GClosure*) {
    auto* ref = static_cast<GWeakRef*>(data);
    g_weak_ref_clear(ref);
    g_free(ref);
}

// g_weak_ref_get returns a strong reference, which is dropped at the end. The previous muxer's
// reference is released before the new one is kept, and finalize releases the last one.
void on_muxer_added(GstElement*, GstElement* muxer, gpointer data) {
    auto* self = static_cast<GstVuqSplitSink*>(g_weak_ref_get(static_cast<GWeakRef*>(data)));
    if (self == nullptr) {
        g_debug("Split sink is gone, ignoring muxer-added");
        return;
    }
    g_mutex_lock(&self->muxer_lock);
    if (self->latest_muxer != nullptr) {
        gst_object_unref(self->latest_muxer);
    }
    self->latest_muxer = GST_ELEMENT(gst_object_ref(muxer));
    g_mutex_unlock(&self->muxer_lock);
    g_object_unref(self);
}

// Returns a newly allocated copy of the path for the signal's caller to own, or nullptr once the
// split sink is gone.
gchar* on_format_location_full(GstElement* inner, guint, GstSample* sample, gpointer data) {
    auto* self = static_cast<GstVuqSplitSink*>(g_weak_ref_get(static_cast<GWeakRef*>(data)));
    if (self == nullptr) {
        g_debug("Split sink is gone, no location for the next file");
        return nullptr;
    }
    const std::string path = format_location(self, inner, sample);
    g_object_unref(self);
    return g_strdup(path.c_str());
}

// The inner element's file sink writes what the muxer hands it at once. Left to its default it
// gathers the muxer's output until it has 64 KB or the muxer goes back to finish a cluster, which
// the muxer does when the next cluster begins, at the next key frame; and the inner element hands
// a stretch to the muxer only once the key frame after it has come. So the file lagged two
// key-frame intervals behind the recording (or longer, where a screen that changes little makes a
// few kilobytes a second), all of it lost when the process is killed. Nothing of the split sink
// itself is touched here.
void on_sink_added(GstElement*, GstElement* sink, gpointer) {
    // Only sinks whose "buffer-mode" property is an enum that knows the nick "unbuffered" are
    // changed; any other sink is left as it is.
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "buffer-mode");
    if (spec != nullptr && G_IS_PARAM_SPEC_ENUM(spec) &&
        g_enum_get_value_by_nick(G_PARAM_SPEC_ENUM(spec)->enum_class, "unbuffered") != nullptr) {
        gst_util_set_object_arg(G_OBJECT(sink), "buffer-mode", "unbuffered");
        GST_DEBUG_OBJECT(sink, "Writing unbuffered");
    }
}

// Class handler of the "next-file" action signal. It asks the inner element to split via
// "split-after", under state_lock, so it is serialised with property access, pad requests and
// state changes.
void next_file(GstVuqSplitSink* self) {
    StateLock lock(self);
    g_signal_emit_by_name(self->inner_sink, "split-after");
}

// Used only in log messages; any other value reads "Unknown".
const char* transition_name(GstStateChange transition) {
    switch (transition) {
    case GST_STATE_CHANGE_NULL_TO_READY:
        return "NullToReady";
    case GST_STATE_CHANGE_READY_TO_PAUSED:
        return "ReadyToPaused";
    case GST_STATE_CHANGE_PAUSED_TO_PLAYING:
        return "PausedToPlaying";
    case GST_STATE_CHANGE_PLAYING_TO_PAUSED:
        return "PlayingToPaused";
    case GST_STATE_CHANGE_PAUSED_TO_READY:
        return "PausedToReady";
    case GST_STATE_CHANGE_READY_TO_NULL:
        return "ReadyToNull";
    case GST_STATE_CHANGE_NULL_TO_NULL:
        return "NullToNull";
    case GST_STATE_CHANGE_READY_TO_READY:
        return "ReadyToReady";
    case GST_STATE_CHANGE_PAUSED_TO_PAUSED:
        return "PausedToPaused";
    case GST_STATE_CHANGE_PLAYING_TO_PLAYING:
        return "PlayingToPlaying";
    default:
        return "Unknown";
    }
}

// Returns the location of the first sink inside the inner bin with a string "location" property,
// as a new string the caller owns, or nullptr when the inner element is no bin or has no such
// sink.
gchar* current_location(GstElement* inner) {
    if (!GST_IS_BIN(inner)) {
        return nullptr;
    }
    gchar* location = nullptr;
    bool found = false;
    GstIterator* it = gst_bin_iterate_sinks(GST_BIN(inner));
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done && !found) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK: {
            auto* sink = GST_ELEMENT(g_value_get_object(&item));
            GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "location");
            if (spec != nullptr && spec->value_type == G_TYPE_STRING) {
                g_object_get(sink, "location", &location, nullptr);
                found = true;
            }
            // Drops the reference item holds before the iterator fills it again.
            g_value_reset(&item);
            break;
        }
        // The bin's sink list changed during the walk; iteration starts over, and found is still
        // false at this point.
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(it);
            break;
        default:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return location;
}

// Each case logs before taking state_lock, then forwards the value to the inner element under it.
void set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    auto* self = GST_VUQ_SPLIT_SINK(object);
    switch (id) {
    case PROP_LOCATION: {
        const gchar* location = g_value_get_string(value);
        GST_INFO_OBJECT(self, "Changing %s to %s", spec->name,
                        location != nullptr ? location : "(unset)");
        StateLock lock(self);
        g_object_set(self->inner_sink, "location", location, nullptr);
        break;
    }
    case PROP_MAX_SIZE_TIME: {
        // The limit is G_MAXUINT64 / 60,000,000,000, about 307,445,734 minutes. Checking it before
        // multiplying keeps the product from wrapping, and 0 stays 0, which the property describes
        // as no limit.
        const guint64 minutes = g_value_get_uint64(value);
        // Beyond this no nanosecond count fits 64 bits; the longest span stands in for it.
        guint64 nanos = G_MAXUINT64;
        if (minutes <= G_MAXUINT64 / nanos_per_minute) {
            nanos = minutes * nanos_per_minute;
        } else {
            GST_WARNING_OBJECT(self, "%" G_GUINT64_FORMAT " minutes per file is out of range, "
                                     "using the longest span",
                               minutes);
        }
        GST_INFO_OBJECT(self, "Changing %s to %" GST_TIME_FORMAT, spec->name, GST_TIME_ARGS(nanos));
        StateLock lock(self);
        g_object_set(self->inner_sink, "max-size-time", nanos, nullptr);
        break;
    }
    // The old muxer is read only for the log message; g_object_get hands back a reference, which
    // is released. A null muxer is passed on as it is.
    case PROP_MUXER: {
        auto* muxer = static_cast<GstElement*>(g_value_get_object(value));
        StateLock lock(self);
        GstElement* old = nullptr;
        g_object_get(self->inner_sink, "muxer", &old, nullptr);
        GST_INFO_OBJECT(self, "Changing %s from %" GST_PTR_FORMAT " to %" GST_PTR_FORMAT,
                        spec->name, old, muxer);
        if (old != nullptr) {
            gst_object_unref(old);
        }
        g_object_set(self->inner_sink, "muxer", muxer, nullptr);
        break;
    }
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        break;
    }
}

// state_lock is held for the whole call. The location falls back to the default pattern when the
// inner element has none, and the muxer's reference from g_object_get goes straight into the
// value.
void get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    auto* self = GST_VUQ_SPLIT_SINK(object);
    StateLock lock(self);
    switch (id) {
    case PROP_LOCATION:
        g_value_set_string(value, read_location(self->inner_sink).c_str());
        break;
    case PROP_CURRENT_LOCATION:
        g_value_take_string(value, current_location(self->inner_sink));
        break;
    case PROP_MAX_SIZE_TIME: {
        guint64 nanos = 0;
        g_object_get(self->inner_sink, "max-size-time", &nanos, nullptr);
        g_value_set_uint64(value, nanos);
        break;
    }
    case PROP_MUXER: {
        GstElement* muxer = nullptr;
        g_object_get(self->inner_sink, "muxer", &muxer, nullptr);
        g_value_take_object(value, muxer);
        break;
    }
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        break;
    }
}

// Chains up first. init leaves inner_sink null when the factory failed; in that case the element
// is marked failed and no handler is connected.
void constructed(GObject* object) {
    G_OBJECT_CLASS(gst_vuq_split_sink_parent_class)->constructed(object);
    auto* self = GST_VUQ_SPLIT_SINK(object);
    if (self->inner_sink == nullptr) {
        VUQ_PANIC(self->failed, GST_ELEMENT(self),
                  "Cannot create element of factory name 'splitmuxsink'");
        return;
    }
    {
        StateLock lock(self);
        // The bin takes a reference of its own, since the one from init was sunk; init's reference
        // stays the split sink's, and finalize releases it.
        if (!gst_bin_add(GST_BIN(self), self->inner_sink)) {
            VUQ_PANIC(self->failed, GST_ELEMENT(self), "Failed to add element");
            return;
        }
    }
    // Each of the two connections gets its own weak reference, freed by free_weak_ref with the
    // connection. on_sink_added needs no data, as it touches only the sink it is given.
    g_signal_connect_data(self->inner_sink, "muxer-added", G_CALLBACK(on_muxer_added),
                          new_weak_ref(self), free_weak_ref, G_CONNECT_AFTER);
    g_signal_connect_data(self->inner_sink, "format-location-full",
                          G_CALLBACK(on_format_location_full), new_weak_ref(self), free_weak_ref,
                          G_CONNECT_AFTER);
    g_signal_connect(self->inner_sink, "sink-added", G_CALLBACK(on_sink_added), nullptr);
}

// Releases the latest muxer, the split sink's own reference on the inner element, and the
// heap-allocated path set and pattern, before clearing the mutexes and chaining up.
void finalize(GObject* object) {
    auto* self = GST_VUQ_SPLIT_SINK(object);
    if (self->latest_muxer != nullptr) {
        gst_object_unref(self->latest_muxer);
    }
    if (self->inner_sink != nullptr) {
        gst_object_unref(self->inner_sink);
    }
    delete self->announced_paths;
    delete self->started_pattern;
    g_mutex_clear(&self->state_lock);
    g_mutex_clear(&self->muxer_lock);
    g_mutex_clear(&self->names_lock);
    G_OBJECT_CLASS(gst_vuq_split_sink_parent_class)->finalize(object);
}

// Ghost pad of the split sink's pad type around the inner element's pad, named like it.
GstPad* make_ghost_pad(GstVuqSplitSink* self, GstPadTemplate* templ, GstPad* target) {
    // A template and target that point different ways would give a ghost pad that cannot link.
    if (GST_PAD_TEMPLATE_DIRECTION(templ) != GST_PAD_DIRECTION(target)) {
        VUQ_PANIC(self->failed, GST_ELEMENT(self),
                  "Template and target have different directions");
        return nullptr;
    }
    gchar* name = gst_pad_get_name(target);
    // The ghost takes the inner pad's name, such as audio_0, rather than any name the caller asked
    // for.
    auto* ghost = GST_PAD(g_object_new(GST_TYPE_VUQ_SPLIT_SINK_PAD_SINK, "name", name, "direction",
                                       GST_PAD_TEMPLATE_DIRECTION(templ), "template", templ,
                                       nullptr));
    g_free(name);
    if (!gst_ghost_pad_set_target(GST_GHOST_PAD(ghost), target)) {
        // The new pad is still floating, so it is sunk and released to destroy it.
        gst_object_unref(gst_object_ref_sink(ghost));
        VUQ_PANIC(self->failed, GST_ELEMENT(self), "Failed to set target");
        return nullptr;
    }
    return ghost;
}

// state_lock is held from the inner request to the end, including adding and activating the ghost.
// If the ghost cannot be made, the inner pad is released again so the inner element keeps no
// unused request pad.
GstPad* request_new_pad(GstElement* element, GstPadTemplate* templ, const gchar*, const GstCaps*) {
    auto* self = GST_VUQ_SPLIT_SINK(element);
    if (VUQ_FAILED(self->failed, GST_ELEMENT(self))) {
        return nullptr;
    }
    const gchar* name_template = GST_PAD_TEMPLATE_NAME_TEMPLATE(templ);
    GST_DEBUG_OBJECT(self, "Request new pad %s", name_template);
    StateLock lock(self);
    GstPad* target = gst_element_request_pad_simple(self->inner_sink, name_template);
    if (target == nullptr) {
        const std::string reason =
            std::string("Inner element gave no pad for template '") + name_template + "'";
        VUQ_PANIC(self->failed, GST_ELEMENT(self), reason);
        return nullptr;
    }
    GstPad* ghost = make_ghost_pad(self, templ, target);
    if (ghost == nullptr) {
        gst_element_release_request_pad(self->inner_sink, target);
        gst_object_unref(target);
        return nullptr;
    }
    // The ghost pad now holds the target, so this reference to it is no longer needed.
    gst_object_unref(target);
    // Every pad counts its buffers in pad_chain; the auxiliary video pads rely on that count to
    // replay pending key-unit requests at the right frame.
    gst_pad_set_chain_function(ghost, pad_chain);
    // Only the "video" pad asks for key units. Its upstream probe copies force-key-unit requests
    // to the auxiliary video pads, and its downstream and flush probe drops the clock wait on a
    // flush or EOS. Both are added before the pad joins the element.
    if (std::strcmp(name_template, "video") == 0) {
        GST_VUQ_SPLIT_SINK_PAD_SINK(ghost)->asks_key_units = true;
        gst_pad_add_probe(ghost, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, video_pad_probe, nullptr,
                          nullptr);
        gst_pad_add_probe(ghost,
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                       GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                          video_pad_stream_probe, nullptr, nullptr);
    }
    if (!gst_element_add_pad(element, ghost)) {
        VUQ_PANIC(self->failed, GST_ELEMENT(self), "Failed to add pad");
        return nullptr;
    }
    if (!gst_pad_set_active(ghost, TRUE)) {
        VUQ_PANIC(self->failed, GST_ELEMENT(self), "Failed to activate pad");
        return nullptr;
    }
    return ghost;
}

// The clock wait is cancelled first, so no request leaves a pad that is going away. state_lock is
// held only while the inner pad is released.
void release_pad(GstElement* element, GstPad* pad) {
    auto* self = GST_VUQ_SPLIT_SINK(element);
    if (VUQ_FAILED(self->failed, GST_ELEMENT(self))) {
        return;
    }
    GST_DEBUG_OBJECT(self, "Release pad %s", GST_PAD_NAME(pad));
    if (GST_IS_VUQ_SPLIT_SINK_PAD_SINK(pad)) {
        cancel_key_unit_wait(GST_VUQ_SPLIT_SINK_PAD_SINK(pad));
    }
    if (GST_IS_GHOST_PAD(pad)) {
        GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(pad));
        if (target != nullptr) {
            StateLock lock(self);
            gst_element_release_request_pad(self->inner_sink, target);
            gst_object_unref(target);
        }
    }
    if (!gst_pad_set_active(pad, FALSE)) {
        VUQ_PANIC(self->failed, GST_ELEMENT(self), "Failed to activate pad");
        return;
    }
    if (!gst_element_remove_pad(element, pad)) {
        VUQ_PANIC(self->failed, GST_ELEMENT(self), "Failed to remove pad");
    }
}

// The inner element is stripped of its pads on the way down, so that it holds no stream of
// the finished recording; the split sink's own pads stay, without targets.
bool strip_inner_pads(GstVuqSplitSink* self) {
    StateLock lock(self);
    GList* pads = copy_pads(self->inner_sink, true);
    bool ok = true;
    for (GList* l = pads; l != nullptr && ok; l = l->next) {
        if (!gst_element_remove_pad(self->inner_sink, GST_PAD(l->data))) {
            VUQ_PANIC(self->failed, GST_ELEMENT(self), "Failed to remove pad");
            ok = false;
        }
    }
    g_list_free_full(pads, gst_object_unref);
    return ok;
}

// Checks run first, then the key-unit waits follow the transition, then the children change.
GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
    auto* self = GST_VUQ_SPLIT_SINK(element);
    auto* parent_class = GST_ELEMENT_CLASS(gst_vuq_split_sink_parent_class);
    // A failed element still lets the pipeline stop: its children are taken down with it, so
    // that none of them is disposed while it runs.
    auto failure_value = [&] {
        return vuq_gst::failure::failed_state_change(element, transition, parent_class);
    };
    if (VUQ_FAILED(self->failed, GST_ELEMENT(self))) {
        return failure_value();
    }
    GST_DEBUG_OBJECT(self, "Changing state %s", transition_name(transition));
    // The pattern is read under state_lock, which is released before the check. An empty or
    // malformed pattern fails the change; otherwise it is stored under names_lock as
    // started_pattern.
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        std::string pattern;
        {
            StateLock lock(self);
            pattern = read_location(self->inner_sink);
        }
        if (pattern.empty()) {
            GST_ERROR_OBJECT(self, "Location pattern is empty");
            GST_ELEMENT_ERROR(self, RESOURCE, OPEN_WRITE, ("Location pattern is empty"), (nullptr));
            return GST_STATE_CHANGE_FAILURE;
        }
        // A pattern that cannot be read records nothing, rather than into a file nobody asked for.
        if (auto checked = location::check_pattern(pattern); !checked) {
            const std::string reason = checked.error().full_text();
            GST_ERROR_OBJECT(self, "Malformed location pattern '%s': %s", pattern.c_str(), reason.c_str());
            GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS,
                              ("Malformed location pattern \"%s\": %s", pattern.c_str(), reason.c_str()), (nullptr));
            return GST_STATE_CHANGE_FAILURE;
        }
        g_mutex_lock(&self->names_lock);
        *self->started_pattern = pattern;
        g_mutex_unlock(&self->names_lock);
    } else if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
        GST_INFO_OBJECT(self, "Reset");
        if (!strip_inner_pads(self)) {
            return failure_value();
        }
    }
    // Called before the children change. playing_clock counts an element whose next state is
    // PLAYING as playing, so the wait can be set up here with the clock and base time the element
    // will play on.
    key_unit_waits_follow(element, transition);
    const GstStateChangeReturn result = parent_class->change_state(element, transition);
    // Also the "same state" changes (READY to READY) a bin passes on when it goes down after
    // a failed start.
    const bool going_down = GST_STATE_TRANSITION_NEXT(transition) <= GST_STATE_TRANSITION_CURRENT(transition);
    if (result == GST_STATE_CHANGE_FAILURE && going_down) {
        // A file sink that could not open its file fails again on the way down (it tries to open
        // the file to reach READY), which would leave the whole pipeline unable to stop. Taking
        // the inner sink straight to NULL lets the recording end and its elements be released.
        GST_WARNING_OBJECT(self, "Children refused %s, taking the inner sink to NULL", transition_name(transition));
        // The result of this call is not checked; the change is reported as a success either way.
        gst_element_set_state(self->inner_sink, GST_STATE_NULL);
        return GST_STATE_CHANGE_SUCCESS;
    }
    return result;
}

// The factory lookup only tests that splitmuxsink exists, and its reference is dropped at once.
// The pad type is registered together with the element.
vuq_base::Result<void> init(GstPlugin* plugin) {
    // The split sink is a bin around splitmuxsink: without it there is nothing to register.
    GstElementFactory* factory = gst_element_factory_find("splitmuxsink");
    if (factory == nullptr) {
        return vuq_base::fail(
            "Cannot find element factory 'splitmuxsink' to register vuqsplitsink");
    }
    gst_object_unref(factory);
    return vuq_gst::plugin::register_element(plugin, "vuqsplitsink", GST_TYPE_VUQ_SPLIT_SINK,
                                             {GST_TYPE_VUQ_SPLIT_SINK_PAD_SINK});
}

gboolean plugin_init(GstPlugin* plugin) {
    return vuq_gst::plugin::run_init(plugin, init);
}

// Built at compile time, so the descriptor exists before any registration call.
constinit const GstPluginDesc plugin_desc =
    vuq_gst::plugin::descriptor("vuqsplitsink", "gstvuqsplitsink", plugin_init);

} // namespace

// A function-local static runs its initialiser exactly once, even when several threads call at the
// same time.
void ensure_debug_category() {
    static const bool initialised = [] {
        GST_DEBUG_CATEGORY_INIT(vuq_split_sink_debug, "vuqsplitsink", 0,
                                "VUQ video stream compositor");
        return true;
    }();
    (void)initialised;
}

GList* copy_pads(GstElement* element, bool sink_pads_only) {
    GST_OBJECT_LOCK(element);
    GList* pads = nullptr;
    // Prepending and then reversing keeps the element's pad order at linear cost.
    for (GList* l = sink_pads_only ? element->sinkpads : element->pads; l != nullptr; l = l->next) {
        pads = g_list_prepend(pads, gst_object_ref(l->data));
    }
    GST_OBJECT_UNLOCK(element);
    return g_list_reverse(pads);
}

// Falls back to the default pattern only when the property is missing, not a string, or null. An
// empty string is returned as it is, and entering PAUSED rejects it.
std::string read_location(GstElement* inner) {
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(inner), "location");
    if (spec != nullptr && spec->value_type == G_TYPE_STRING) {
        gchar* value = nullptr;
        g_object_get(inner, "location", &value, nullptr);
        if (value != nullptr) {
            std::string pattern(value);
            g_free(value);
            return pattern;
        }
    }
    return std::string(location::default_pattern);
}

void emit_new_location(GstVuqSplitSink* self, const std::string& path) {
    g_signal_emit(self, signals[SIGNAL_NEW_LOCATION], 0, path.c_str());
}

void emit_muxer_ready(GstVuqSplitSink* self, GstElement* muxer) {
    g_signal_emit(self, signals[SIGNAL_MUXER_READY], 0, muxer);
}

// Registers the plugin from its descriptor for use without a plugin file.
vuq_base::Result<void> plugin_register_static() {
    return vuq_gst::plugin::register_static(plugin_desc);
}

} // namespace vuqsplitsink

static void gst_vuq_split_sink_class_init(GstVuqSplitSinkClass* klass) {
    using namespace vuqsplitsink;
    // Set up first, so that any logging from class and instance code has its category.
    ensure_debug_category();

    auto* object_class = G_OBJECT_CLASS(klass);
    object_class->constructed = constructed;
    object_class->set_property = set_property;
    object_class->get_property = get_property;
    object_class->finalize = finalize;

    // GST_PARAM_MUTABLE_READY marks these properties as changeable up to the READY state.
    const auto rw = static_cast<GParamFlags>(G_PARAM_READWRITE | GST_PARAM_MUTABLE_READY |
                                             G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        object_class, PROP_LOCATION,
        g_param_spec_string("location", "location",
                            "Format string pattern for the location of the files to write\n"
                            "{{HOME}} = user's home directory\n"
                            "{{VIDEO}} = user's video directory\n"
                            "{{HOSTNAME}} = system's host name\n"
                            "{{USERNAME}} = user's name\n",
                            location::default_pattern.data(), rw));
    g_object_class_install_property(
        object_class, PROP_CURRENT_LOCATION,
        g_param_spec_string("current-location", "current-location",
                            "Location of the current file to write", nullptr,
                            static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        object_class, PROP_MAX_SIZE_TIME,
        g_param_spec_uint64("max-size-time", "max-size-time",
                            "Maximum time span per file (in minutes, 0 for no limit)", 0,
                            G_MAXUINT64, 0, rw));
    g_object_class_install_property(
        object_class, PROP_MUXER,
        g_param_spec_object("muxer", "muxer", "The muxer element to use (NULL = default mp4mux)",
                            GST_TYPE_ELEMENT, rw));

    // An action signal: applications emit "next-file" on the element, and next_file runs as its
    // class handler.
    signals[SIGNAL_NEXT_FILE] = g_signal_new_class_handler(
        "next-file", G_TYPE_FROM_CLASS(klass),
        static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION), G_CALLBACK(next_file),
        nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
    signals[SIGNAL_NEW_LOCATION] =
        g_signal_new("new-location", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr,
                     nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_STRING);
    signals[SIGNAL_MUXER_READY] =
        g_signal_new("muxer-ready", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr,
                     nullptr, nullptr, G_TYPE_NONE, 1, GST_TYPE_ELEMENT);

    auto* element_class = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element_class, "VUQ Split Sink", "VUQ/File/Sink",
                                          "Split incoming streams into multiple files",
                                          vuq_gst::plugin::AUTHOR);
    // The pad gtype is given with each template, although request_new_pad creates its pads
    // explicitly with that type.
    for (GstStaticPadTemplate* templ : {&audio_template, &caption_template, &subtitle_template,
                                        &video_template, &video_aux_template}) {
        gst_element_class_add_static_pad_template_with_gtype(element_class, templ,
                                                             GST_TYPE_VUQ_SPLIT_SINK_PAD_SINK);
    }
    element_class->request_new_pad = request_new_pad;
    element_class->release_pad = release_pad;
    element_class->change_state = change_state;
}

static void gst_vuq_split_sink_init(GstVuqSplitSink* self) {
    g_mutex_init(&self->state_lock);
    g_mutex_init(&self->muxer_lock);
    g_mutex_init(&self->names_lock);
    self->latest_muxer = nullptr;
    self->announced_paths = new std::set<std::string>();
    self->started_pattern = new std::string();
    // GObject zeroes instance memory without running C++ constructors, so the flag is constructed
    // in place.
    new (&self->failed) vuq_gst::failure::FailedFlag();
    self->inner_sink = gst_element_factory_make("splitmuxsink", nullptr);
    if (self->inner_sink != nullptr) {
        // Sunk so that the split sink owns a plain reference; constructed adds the element to the
        // bin and finalize drops this reference.
        gst_object_ref_sink(self->inner_sink);
        // No time limit until max-size-time is set. With key-frame requests on, the inner element
        // asks upstream for a key frame at each split, and the "video" pad's probe copies those
        // requests to the auxiliary video pads.
        g_object_set(self->inner_sink, "max-size-time", static_cast<guint64>(0), nullptr);
        g_object_set(self->inner_sink, "send-keyframe-requests", TRUE, nullptr);
    }
}

extern "C" {

// Returns 1 when static registration succeeded and 0 otherwise.
int gst_plugin_vuqsplitsink_register(void) {
    return vuq_gst::plugin::register_static(vuqsplitsink::plugin_desc).has_value();
}

// Hands out the same descriptor that static registration uses.
const GstPluginDesc* gst_plugin_vuqsplitsink_get_desc(void) {
    return &vuqsplitsink::plugin_desc;
}

} // extern "C"
