/*
 * Pairs request pads sink_N and src_N into streams: each sink pad's chain hands every buffer
 * straight on to its partner src pad, keeping a reference to it and to the parent buffer taken out
 * of its parent-buffer meta. gst_vuq_nv_copy_sync_pad_sync releases such a pair after waiting for
 * the CUDA copy on the buffer's first memory: for all streams at once when every stream holds one,
 * otherwise per stream when its next buffer arrives. End of stream, flush, stopping and pad
 * release also release what is held. The element's lock guards all held state; pushes, events and
 * pad activation run outside it.
 */
#include "gstvuqnvcopysync.h"

#include <vuqnv/cuda_compat.h>

#include <vuq_gst/pad_names.hpp>
#include <vuq_gst/plugin.hpp>

#define GST_USE_UNSTABLE_API
#include <gst/cuda/gstcudamemory.h>

#include <string>
#include <vector>

GST_DEBUG_CATEGORY_STATIC(gst_vuq_nv_copy_sync_debug);
#define GST_CAT_DEFAULT gst_vuq_nv_copy_sync_debug

extern "C" {
// Both request templates create pads of this GstPad subclass, whose fields carry the per-stream
// state; the element itself is a plain GstElement with no base-class streaming.
G_DEFINE_TYPE(GstVUQNvCopySyncPad, gst_vuq_nv_copy_sync_pad, GST_TYPE_PAD)
G_DEFINE_TYPE(GstVUQNvCopySync, gst_vuq_nv_copy_sync, GST_TYPE_ELEMENT)
}

namespace {

using ReservedNumbers = vuq_gst::pad_names::ReservedNumbers;

GstVUQNvCopySync* self_of(gpointer object) { return GST_VUQ_NV_COPY_SYNC(object); }
GstVUQNvCopySyncPad* pad_of(gpointer pad) { return GST_VUQ_NV_COPY_SYNC_PAD(pad); }
// reserved_numbers is an untyped pointer to the ReservedNumbers that gst_vuq_nv_copy_sync_init
// creates and gst_vuq_nv_copy_sync_finalize deletes; callers hold the element's lock.
ReservedNumbers& reserved_of(GstVUQNvCopySync* self) {
    return *static_cast<ReservedNumbers*>(self->reserved_numbers);
}

// Drops whatever the pad still holds without the CUDA wait of gst_vuq_nv_copy_sync_pad_sync;
// release_pad runs that wait on the pad before it goes.
void gst_vuq_nv_copy_sync_pad_finalize(GObject* object) {
    GstVUQNvCopySyncPad* pad = pad_of(object);
    gst_clear_buffer(&pad->buffer);
    gst_clear_buffer(&pad->parent_buffer);
    G_OBJECT_CLASS(gst_vuq_nv_copy_sync_pad_parent_class)->finalize(object);
}

// Example with two streams A and B, counters 0 and 0: A delivers and is held (A=1), B holds
// nothing, so A waits; B delivers (B=1), every stream now holds one and both are released. If A
// instead delivers again first, its previous buffer is released, the counters 2 and 0 differ and
// out_of_sync turns TRUE, so from then on each stream only releases its own previous buffer.
GstFlowReturn gst_vuq_nv_copy_sync_chain(GstPad* pad, GstObject* parent, GstBuffer* buffer) {
    GstVUQNvCopySync* self = self_of(parent);
    GstVUQNvCopySyncPad* sink = pad_of(pad);
    // The parent-buffer meta comes off the buffer, which a buffer that others hold too cannot
    // give: it gets a copy of its own (the memory stays shared).
    buffer = gst_buffer_make_writable(buffer);
    GST_DEBUG_OBJECT(self, "%s input Buffer{#%" G_GUINT64_FORMAT " pts:%" G_GUINT64_FORMAT "}",
                     GST_PAD_NAME(pad), sink->counter + 1, GST_BUFFER_PTS(buffer));

    // All streams' threads reach this function, and one pad's held buffer is read by the others
    // through the stream list.
    g_mutex_lock(&self->lock);
    if (self->synchronise_always) {
        // Nothing is held in this mode; should a buffer be, it goes first.
        gst_vuq_nv_copy_sync_pad_sync(self, sink);
        gst_vuq_nv_copy_sync_pad_add_buffer(sink, buffer);
        gst_vuq_nv_copy_sync_pad_sync(self, sink);
    } else {
        gboolean behind = FALSE;
        if (sink->buffer != nullptr) {
            // This stream delivered again before the others.
            GST_DEBUG_OBJECT(self, "%s Pad has already a buffer", GST_PAD_NAME(pad));
            gst_vuq_nv_copy_sync_pad_sync(self, sink);
            gst_vuq_nv_copy_sync_pad_add_buffer(sink, buffer);
            // The counters are compared only when a stream delivers twice in a row; within chain
            // this is the only place that can turn out_of_sync back to FALSE.
            self->out_of_sync = gst_vuq_nv_copy_sync_streams_out_of_sync(self);
            GST_DEBUG_OBJECT(self, "streams_out_of_sync:%d", self->out_of_sync);
            behind = self->out_of_sync;
        } else {
            gst_vuq_nv_copy_sync_pad_add_buffer(sink, buffer);
            // A first delivery keeps the last verdict: once out of sync, the streams release
            // together again only after a repeated delivery finds equal counters, or after the
            // PAUSED to READY change.
            behind = self->out_of_sync;
        }
        if (!behind) {
            // The all-streams release needs a held buffer on every listed sink pad, so a stream
            // that has not delivered keeps the others' frames held until one of them delivers
            // again.
            if (gst_vuq_nv_copy_sync_streams_syncable(self)) {
                GST_DEBUG_OBJECT(self, "Streams deliver buffer synchronously, all streams have "
                                       "delivered buffers");
                gst_vuq_nv_copy_sync_streams_sync(self);
            } else {
                GST_DEBUG_OBJECT(self,
                                 "Streams deliver buffer synchronously, wait for other streams");
            }
        }
    }
    g_mutex_unlock(&self->lock);

    // The push takes the caller's reference; the pad's own reference from add_buffer keeps the
    // buffer alive while it is held. Pushing after the unlock lets the other streams go on while
    // downstream works.
    const GstFlowReturn result = gst_pad_push(sink->partner, buffer);
    // Downstream takes no more from this stream, so everything held is released and each later
    // buffer of any stream is released right after it arrives.
    if (result == GST_FLOW_EOS) {
        GST_DEBUG_OBJECT(self, "Received downstream EOS, synchronize always");
        g_mutex_lock(&self->lock);
        self->synchronise_always = TRUE;
        gst_vuq_nv_copy_sync_streams_sync(self);
        g_mutex_unlock(&self->lock);
    }
    return result;
}

gboolean gst_vuq_nv_copy_sync_sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    GstVUQNvCopySync* self = self_of(parent);
    GST_DEBUG_OBJECT(self, "Got sink event %s", GST_EVENT_TYPE_NAME(event));
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_STOP:
        // A flush ends the held frames too: nothing would release them otherwise.
        g_mutex_lock(&self->lock);
        self->synchronise_always = FALSE;
        gst_vuq_nv_copy_sync_streams_sync(self);
        g_mutex_unlock(&self->lock);
        break;
    // This stream sends nothing more that would complete a set, so the same switch as for a
    // downstream EOS is made for all streams.
    case GST_EVENT_EOS:
        g_mutex_lock(&self->lock);
        self->synchronise_always = TRUE;
        gst_vuq_nv_copy_sync_streams_sync(self);
        g_mutex_unlock(&self->lock);
        break;
    default: break;
    }
    // Events go on through the partner src pad, which takes the event's reference; the held state
    // has already changed when the event leaves.
    return gst_pad_push_event(pad_of(pad)->partner, event);
}

// Events from downstream travel upstream through the partner sink pad unchanged.
gboolean gst_vuq_nv_copy_sync_src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    GST_DEBUG_OBJECT(parent, "Got src event %s", GST_EVENT_TYPE_NAME(event));
    return gst_pad_push_event(pad_of(pad)->partner, event);
}

// Queries pass through: a sink pad's is answered by what is downstream of its src pad, a src
// pad's by what is upstream of its sink pad.
gboolean gst_vuq_nv_copy_sync_sink_query(GstPad* pad, GstObject* parent, GstQuery* query) {
    GST_DEBUG_OBJECT(parent, "Got sink query %s", GST_QUERY_TYPE_NAME(query));
    return gst_pad_peer_query(pad_of(pad)->partner, query);
}

gboolean gst_vuq_nv_copy_sync_src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
    GST_DEBUG_OBJECT(parent, "Got src query %s", GST_QUERY_TYPE_NAME(query));
    return gst_pad_peer_query(pad_of(pad)->partner, query);
}

// The pad is created floating, of the pad subclass, with the element's template of that name; the
// caller sinks it before adding it.
GstPad* make_pad(GstElement* element, const char* templ_name, GstPadDirection direction,
                 const std::string& name) {
    GstPadTemplate* templ =
        gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(element), templ_name);
    return GST_PAD(g_object_new(GST_TYPE_VUQ_NV_COPY_SYNC_PAD, "name", name.c_str(), "direction",
                                direction, "template", templ, nullptr));
}

// Numbers in the names of the listed sink pads; names that do not parse to a number are skipped.
// Called with the lock held.
std::vector<std::uint64_t> taken_numbers(GstVUQNvCopySync* self) {
    std::vector<std::uint64_t> taken;
    for (GList* l = self->streams; l != nullptr; l = l->next) {
        if (auto number = vuq_gst::pad_names::requested_number(GST_PAD_NAME(l->data))) {
            taken.push_back(*number);
        }
    }
    return taken;
}

// A request on either template makes a pair and returns its sink pad.
GstPad* gst_vuq_nv_copy_sync_request_new_pad(GstElement* element, GstPadTemplate*,
                                             const gchar* name, const GstCaps*) {
    // A number in the requested name is used as given, and a clash is caught by the search for
    // existing pads below; otherwise the lowest free number is reserved until the pair is in the
    // stream list, so a concurrent request cannot pick it meanwhile.
    GstVUQNvCopySync* self = self_of(element);
    std::uint64_t id = 0;
    bool reserved = false;
    if (const auto requested = vuq_gst::pad_names::requested_number(name)) {
        id = *requested;
        GST_LOG_OBJECT(self, "name : %s (id %" G_GUINT64_FORMAT ")", name, id);
    } else {
        // The lowest number no pair has: a count of the streams may be taken already.
        g_mutex_lock(&self->lock);
        id = reserved_of(self).reserve_lowest(taken_numbers(self));
        g_mutex_unlock(&self->lock);
        reserved = true;
    }
    const std::string number = std::to_string(id);
    // Only a number this call reserved is given back; one taken from the name was never reserved.
    auto unreserve = [self, id, reserved] {
        if (!reserved) return;
        g_mutex_lock(&self->lock);
        reserved_of(self).release(id);
        g_mutex_unlock(&self->lock);
    };

    // A pad of either name means the stream exists: for example a request for sink_2 while src_2
    // exists returns null.
    GstPad* existing = gst_element_get_static_pad(element, ("sink_" + number).c_str());
    if (existing == nullptr) existing = gst_element_get_static_pad(element, ("src_" + number).c_str());
    if (existing != nullptr) {
        GST_WARNING_OBJECT(self, "Pads exist already for stream %s", number.c_str());
        gst_object_unref(existing);
        unreserve();
        return nullptr;
    }

    GstPad* sink = make_pad(element, "sink_%u", GST_PAD_SINK, "sink_" + number);
    gst_pad_set_chain_function(sink, gst_vuq_nv_copy_sync_chain);
    gst_pad_set_event_function(sink, gst_vuq_nv_copy_sync_sink_event);
    gst_pad_set_query_function(sink, gst_vuq_nv_copy_sync_sink_query);
    GstPad* src = make_pad(element, "src_%u", GST_PAD_SRC, "src_" + number);
    gst_pad_set_event_function(src, gst_vuq_nv_copy_sync_src_event);
    gst_pad_set_query_function(src, gst_vuq_nv_copy_sync_src_query);
    pad_of(sink)->partner = src;
    pad_of(src)->partner = sink;

    // Pads are added without the element's lock: adding emits signals whose handlers may come
    // back to the element.
    gst_object_ref_sink(sink);
    gst_object_ref_sink(src);
    // ref_sink made the floating references ours, so after a failed add the unrefs below still
    // free the pads; a successful add takes the element's own reference.
    if (!gst_element_add_pad(element, sink)) {
        GST_WARNING_OBJECT(self, "Cannot add pad %s", GST_PAD_NAME(sink));
        gst_object_unref(sink);
        gst_object_unref(src);
        unreserve();
        return nullptr;
    }
    if (!gst_element_add_pad(element, src)) {
        GST_WARNING_OBJECT(self, "Cannot add pad %s", GST_PAD_NAME(src));
        // The sink pad is taken back out so that no half pair stays on the element.
        gst_element_remove_pad(element, sink);
        gst_object_unref(sink);
        gst_object_unref(src);
        unreserve();
        return nullptr;
    }
    // The element's reference keeps the src pad; the partner pointers hold no references.
    gst_object_unref(src);
    g_mutex_lock(&self->lock);
    // The list keeps the sink pad's reference.
    self->streams = g_list_append(self->streams, sink);
    // The number now shows in a listed sink pad's name, so taken_numbers covers it and the
    // reservation can go.
    if (reserved) reserved_of(self).release(id);
    g_mutex_unlock(&self->lock);
    vuq_gst::pad_names::activate_if_running(element, sink);
    vuq_gst::pad_names::activate_if_running(element, src);
    return sink;
}

// Either pad of a pair may be given; the pair is found through the sink list, directly or by
// partner, and an unknown pad is ignored. The stream leaves the list before its held buffers are
// released, so the all-streams checks stop counting it.
void gst_vuq_nv_copy_sync_release_pad(GstElement* element, GstPad* pad) {
    GstVUQNvCopySync* self = self_of(element);
    g_mutex_lock(&self->lock);
    GList* found = g_list_find(self->streams, pad);
    if (found == nullptr) {
        for (GList* l = self->streams; l != nullptr; l = l->next) {
            if (pad_of(l->data)->partner == pad) {
                found = l;
                break;
            }
        }
    }
    if (found == nullptr) {
        g_mutex_unlock(&self->lock);
        return;
    }
    GstPad* sink = GST_PAD(found->data);
    GstPad* src = pad_of(sink)->partner;
    self->streams = g_list_delete_link(self->streams, found);
    // What the stream holds goes now, its copy done first.
    gst_vuq_nv_copy_sync_pad_sync(self, pad_of(sink));
    g_mutex_unlock(&self->lock);

    // Deactivation waits for the stream's thread, which takes the lock in chain: so without it.
    gst_pad_set_active(src, FALSE);
    gst_pad_set_active(sink, FALSE);
    // Removing a pad drops the element's reference; the unref after it drops the one the stream
    // list held.
    gst_element_remove_pad(element, src);
    gst_element_remove_pad(element, sink);
    gst_object_unref(sink);
}

// Streaming starts holding buffers again on READY to PAUSED; on PAUSED to READY, after the parent
// has stopped the streams, all held buffers are released and the out_of_sync verdict is cleared.
GstStateChangeReturn gst_vuq_nv_copy_sync_change_state(GstElement* element,
                                                       GstStateChange transition) {
    GstVUQNvCopySync* self = self_of(element);
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        g_mutex_lock(&self->lock);
        self->synchronise_always = FALSE;
        g_mutex_unlock(&self->lock);
    }
    const GstStateChangeReturn result =
        GST_ELEMENT_CLASS(gst_vuq_nv_copy_sync_parent_class)->change_state(element, transition);
    if (result == GST_STATE_CHANGE_FAILURE) {
        GST_WARNING_OBJECT(self, "parent failed state change");
        return result;
    }
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
        // Stopped streams send nothing more that would release what is held.
        g_mutex_lock(&self->lock);
        gst_vuq_nv_copy_sync_streams_sync(self);
        self->out_of_sync = FALSE;
        g_mutex_unlock(&self->lock);
    }
    return result;
}

// Pads still listed lose the list's reference; the reservation table and the lock go after them.
void gst_vuq_nv_copy_sync_finalize(GObject* object) {
    GstVUQNvCopySync* self = self_of(object);
    // Pads are released before the element goes; whatever is left still goes with it.
    g_list_free_full(self->streams, gst_object_unref);
    self->streams = nullptr;
    delete &reserved_of(self);
    g_mutex_clear(&self->lock);
    G_OBJECT_CLASS(gst_vuq_nv_copy_sync_parent_class)->finalize(object);
}

} // namespace

extern "C" {

static void gst_vuq_nv_copy_sync_pad_class_init(GstVUQNvCopySyncPadClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = gst_vuq_nv_copy_sync_pad_finalize;
}

static void gst_vuq_nv_copy_sync_pad_init(GstVUQNvCopySyncPad*) {}

static void gst_vuq_nv_copy_sync_class_init(GstVUQNvCopySyncClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    object_class->finalize = gst_vuq_nv_copy_sync_finalize;
    element_class->request_new_pad = gst_vuq_nv_copy_sync_request_new_pad;
    element_class->release_pad = gst_vuq_nv_copy_sync_release_pad;
    element_class->change_state = gst_vuq_nv_copy_sync_change_state;

    gst_element_class_set_static_metadata(
        element_class, "VUQ NvFBC copy sync", "Filter/Video",
        "Release the memory copied by vuqnvcopyasync, required for NvFBC grabber with "
        "no_copy=true.",
        vuq_gst::plugin::AUTHOR);
    // The src template first, then the sink template, both of the pad type.
    GstCaps* any = gst_caps_new_any();
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new_with_gtype("src_%u", GST_PAD_SRC, GST_PAD_REQUEST, any,
                                                       GST_TYPE_VUQ_NV_COPY_SYNC_PAD));
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new_with_gtype("sink_%u", GST_PAD_SINK, GST_PAD_REQUEST,
                                                       any, GST_TYPE_VUQ_NV_COPY_SYNC_PAD));
    // The templates keep their own references to the caps.
    gst_caps_unref(any);
}

// streams, the flags and the pad fields start zeroed, as GObject instances do.
static void gst_vuq_nv_copy_sync_init(GstVUQNvCopySync* self) {
    g_mutex_init(&self->lock);
    self->reserved_numbers = new ReservedNumbers();
}

// The debug category is set up only once, even if registration runs again.
gboolean gst_vuq_nv_copy_sync_register(GstPlugin* plugin) {
    if (gst_vuq_nv_copy_sync_debug == nullptr) {
        GST_DEBUG_CATEGORY_INIT(gst_vuq_nv_copy_sync_debug, "vuqnvcopysync", 0,
                                "vuqnvcopysync element debug");
    }
    if (!gst_element_register(plugin, "vuqnvcopysync", GST_RANK_NONE,
                              GST_TYPE_VUQ_NV_COPY_SYNC)) {
        GST_WARNING("Failed to register vuqnvcopysync element");
        return FALSE;
    }
    return TRUE;
}

// The parent-buffer meta is removed so that downstream's buffer no longer keeps the parent; the
// pad keeps it instead until pad_sync. A buffer without the meta leaves parent_buffer untouched,
// which every caller has emptied by a pad_sync or found empty.
void gst_vuq_nv_copy_sync_pad_add_buffer(GstVUQNvCopySyncPad* pad, GstBuffer* buffer) {
    if (GstParentBufferMeta* meta = gst_buffer_get_parent_buffer_meta(buffer)) {
        gst_buffer_replace(&pad->parent_buffer, meta->buffer);
        gst_buffer_remove_meta(buffer, reinterpret_cast<GstMeta*>(meta));
    }
    gst_buffer_replace(&pad->buffer, buffer);
    pad->counter += 1;
}

// Only the first memory is checked, and only CUDA memory is waited on; the parent buffer goes
// after the wait, the buffer last.
void gst_vuq_nv_copy_sync_pad_sync(GstVUQNvCopySync* self, GstVUQNvCopySyncPad* pad) {
    if (pad->buffer == nullptr) return;
    if (pad->parent_buffer != nullptr) {
        // The copy may still be reading the parent: it must have run before the parent goes.
        GstMemory* memory =
            gst_buffer_n_memory(pad->buffer) > 0 ? gst_buffer_peek_memory(pad->buffer, 0) : nullptr;
        if (memory != nullptr && gst_is_cuda_memory(memory)) vuq_cuda_memory_sync(memory);
        gst_clear_buffer(&pad->parent_buffer);
    }
    GST_DEBUG_OBJECT(self, "%s sync Buffer{#%" G_GUINT64_FORMAT " pts:%" G_GUINT64_FORMAT "}",
                     GST_PAD_NAME(pad), pad->counter, GST_BUFFER_PTS(pad->buffer));
    gst_clear_buffer(&pad->buffer);
}

void gst_vuq_nv_copy_sync_streams_sync(GstVUQNvCopySync* self) {
    for (GList* l = self->streams; l != nullptr; l = l->next) {
        gst_vuq_nv_copy_sync_pad_sync(self, pad_of(l->data));
    }
}

gboolean gst_vuq_nv_copy_sync_streams_syncable(GstVUQNvCopySync* self) {
    for (GList* l = self->streams; l != nullptr; l = l->next) {
        if (pad_of(l->data)->buffer == nullptr) return FALSE;
    }
    return TRUE;
}

// Example: counters 3, 3 and 2 give TRUE at the third stream; 3, 3 and 3 give FALSE.
gboolean gst_vuq_nv_copy_sync_streams_out_of_sync(GstVUQNvCopySync* self) {
    if (self->streams == nullptr) return FALSE;
    const guint64 first = pad_of(self->streams->data)->counter;
    for (GList* l = self->streams->next; l != nullptr; l = l->next) {
        if (pad_of(l->data)->counter != first) return TRUE;
    }
    return FALSE;
}
}
