// Split-sink pads: every pad counts the buffers it forwards, and key-unit requests that leave
// the "video" pad are replayed on every "video_aux_%u" pad when that pad reaches the same
// frame, so all video streams of a file start with a key frame at the same frame. The "video"
// pad also asks for a key unit itself when its stream has gone too long without one.

#include "splitsink_private.hpp"

#include <gst/video/video.h>

#include <cstring>
#include <new>

#define GST_CAT_DEFAULT vuq_split_sink_debug

G_DEFINE_TYPE(GstVuqSplitSinkPadSink, gst_vuq_split_sink_pad_sink, GST_TYPE_GHOST_PAD)

static void gst_vuq_split_sink_pad_sink_finalize(GObject* object) {
    auto* self = GST_VUQ_SPLIT_SINK_PAD_SINK(object);
    for (const PendingKeyUnit& pending : *self->pending_key_units) {
        gst_event_unref(pending.event);
    }
    delete self->pending_key_units;
    g_mutex_clear(&self->lock);
    G_OBJECT_CLASS(gst_vuq_split_sink_pad_sink_parent_class)->finalize(object);
}

static void gst_vuq_split_sink_pad_sink_class_init(GstVuqSplitSinkPadSinkClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = gst_vuq_split_sink_pad_sink_finalize;
}

static void gst_vuq_split_sink_pad_sink_init(GstVuqSplitSinkPadSink* self) {
    g_mutex_init(&self->lock);
    self->pending_key_units = new std::vector<PendingKeyUnit>();
    self->cur_fpn = 0;
    self->asks_key_units = false;
    self->last_key_running_time = GST_CLOCK_TIME_NONE;
    self->last_request_running_time = GST_CLOCK_TIME_NONE;
    self->key_unit_count = 0;
}

namespace vuqsplitsink {

namespace {

// Sends the request upstream from the pad; called with the pad's lock held. The result is
// of no use to the callers: a refused request only costs the alignment of one cut.
void push_event_intern(GstVuqSplitSinkPadSink* pad, GstEvent* event, guint64 fpn,
                       guint64 cur_fpn) {
    GST_TRACE_OBJECT(pad, "Push force-key-unit %" GST_PTR_FORMAT " fpn %" G_GUINT64_FORMAT
                          " cur_fpn %" G_GUINT64_FORMAT,
                     event, fpn, cur_fpn);
    gst_pad_push_event(GST_PAD(pad), event);
}

void register_key_unit(GstVuqSplitSinkPadSink* pad, GstEvent* event, guint64 fpn) {
    g_mutex_lock(&pad->lock);
    if (pad->cur_fpn < fpn) {
        pad->pending_key_units->push_back({event, fpn});
    } else {
        push_event_intern(pad, event, fpn, pad->cur_fpn);
    }
    g_mutex_unlock(&pad->lock);
}

guint64 frame_count(GstVuqSplitSinkPadSink* pad) {
    g_mutex_lock(&pad->lock);
    const guint64 n = pad->cur_fpn;
    g_mutex_unlock(&pad->lock);
    return n;
}

bool is_aux_video_pad(GstPad* pad) {
    if (!GST_IS_VUQ_SPLIT_SINK_PAD_SINK(pad)) {
        return false;
    }
    GstPadTemplate* templ = gst_pad_get_pad_template(pad);
    if (templ == nullptr) {
        return false;
    }
    const bool aux = std::strcmp(GST_PAD_TEMPLATE_NAME_TEMPLATE(templ), "video_aux_%u") == 0;
    gst_object_unref(templ);
    return aux;
}

// Stream headers that an encoder (Vorbis, FLAC, Speex) pushes without a time before its first
// frame, when the caps carry the same headers ("streamheader"), as the muxer reads them there for
// every file. Passed on, they start a file without a time: splitmuxsink refuses a stream that
// begins so ("Queued GOP time is negative"), and matroskamux, which counts the file's time from
// its first buffer, writes a broken duration.
bool is_untimed_stream_header(GstPad* pad, GstBuffer* buffer) {
    if (!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_HEADER) || GST_BUFFER_PTS_IS_VALID(buffer) ||
        GST_BUFFER_DTS_IS_VALID(buffer)) {
        return false;
    }
    GstCaps* caps = gst_pad_get_current_caps(pad);
    const bool in_caps = caps != nullptr && !gst_caps_is_empty(caps) &&
                         gst_structure_has_field(gst_caps_get_structure(caps, 0), "streamheader");
    if (caps != nullptr) {
        gst_caps_unref(caps);
    }
    return in_caps;
}

// The running time of the buffer in the pad's segment (decoding time first, as it grows with
// every frame); GST_CLOCK_TIME_NONE when it has none.
GstClockTime running_time_of(GstPad* pad, GstBuffer* buffer) {
    const GstClockTime time = GST_BUFFER_DTS_OR_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(time)) {
        return GST_CLOCK_TIME_NONE;
    }
    GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (event == nullptr) {
        return GST_CLOCK_TIME_NONE;
    }
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    const GstClockTime running_time = segment->format == GST_FORMAT_TIME
                                          ? gst_segment_to_running_time(segment, GST_FORMAT_TIME, time)
                                          : GST_CLOCK_TIME_NONE;
    gst_event_unref(event);
    return running_time;
}

// Notes a buffer of the "video" pad; called with the pad's lock held. Returns the key-unit
// request to send when the stream has gone key_unit_interval of running time without a key
// frame and without a request, nullptr otherwise. Encoders that place key frames rarely or
// never (VP8 with its automatic key frames off, long GOPs) would otherwise leave the inner
// element holding the whole recording, unwritten. The request has no running time: the next
// frame is to be a key frame. Without all headers: the file goes on, it does not start anew.
GstEvent* note_video_buffer(GstVuqSplitSinkPadSink* self, GstBuffer* buffer) {
    const GstClockTime running_time = running_time_of(GST_PAD(self), buffer);
    if (!GST_CLOCK_TIME_IS_VALID(running_time)) {
        return nullptr;
    }
    if (!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT) ||
        !GST_CLOCK_TIME_IS_VALID(self->last_key_running_time) || running_time < self->last_key_running_time) {
        self->last_key_running_time = running_time;
        self->last_request_running_time = GST_CLOCK_TIME_NONE;
        return nullptr;
    }
    const GstClockTime since = GST_CLOCK_TIME_IS_VALID(self->last_request_running_time)
                                   ? self->last_request_running_time
                                   : self->last_key_running_time;
    if (running_time < since + key_unit_interval) {
        return nullptr;
    }
    self->last_request_running_time = running_time;
    self->key_unit_count += 1;
    GST_DEBUG_OBJECT(self, "No key frame since %" GST_TIME_FORMAT ", asking for one at %" GST_TIME_FORMAT,
                     GST_TIME_ARGS(self->last_key_running_time), GST_TIME_ARGS(running_time));
    return gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, FALSE, self->key_unit_count);
}

} // namespace

GstFlowReturn pad_chain(GstPad* pad, GstObject* parent, GstBuffer* buffer) {
    auto* self = GST_VUQ_SPLIT_SINK_PAD_SINK(pad);
    if (is_untimed_stream_header(pad, buffer)) {
        GST_DEBUG_OBJECT(pad, "Dropping a stream header without time; the muxer takes it from the caps");
        gst_buffer_unref(buffer);
        return GST_FLOW_OK;
    }
    g_mutex_lock(&self->lock);
    self->cur_fpn += 1;
    GstEvent* request = self->asks_key_units ? note_video_buffer(self, buffer) : nullptr;
    auto& pending = *self->pending_key_units;
    if (!pending.empty()) {
        std::vector<PendingKeyUnit> waiting;
        for (const PendingKeyUnit& entry : pending) {
            if (entry.fpn <= self->cur_fpn) {
                push_event_intern(self, entry.event, entry.fpn, self->cur_fpn);
            } else {
                waiting.push_back(entry);
            }
        }
        pending = std::move(waiting);
    }
    g_mutex_unlock(&self->lock);
    if (request != nullptr) {
        // Sent like the inner element's own requests, so the probe on this pad copies it to the
        // auxiliary video pads; it takes this pad's lock, which is why it is sent only now.
        gst_pad_push_event(pad, request);
    }
    return gst_proxy_pad_chain_default(pad, parent, buffer);
}

GstPadProbeReturn video_pad_probe(GstPad* pad, GstPadProbeInfo* info, gpointer) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event == nullptr || !gst_video_event_is_force_key_unit(event)) {
        return GST_PAD_PROBE_OK;
    }
    GstClockTime running_time = GST_CLOCK_TIME_NONE;
    gboolean all_headers = FALSE;
    guint count = 0;
    if (!gst_video_event_parse_upstream_force_key_unit(event, &running_time, &all_headers,
                                                       &count)) {
        GST_WARNING_OBJECT(pad, "Invalid force-key-unit event received from downstream: %" GST_PTR_FORMAT,
                           event);
        return GST_PAD_PROBE_OK;
    }
    const guint64 n = frame_count(GST_VUQ_SPLIT_SINK_PAD_SINK(pad));
    GstObject* parent = gst_pad_get_parent(pad);
    GST_TRACE_OBJECT(pad, "Register force-key-unit %" GST_TIME_FORMAT " %d %u %" GST_PTR_FORMAT
                          " cur_fpn %" G_GUINT64_FORMAT,
                     GST_TIME_ARGS(running_time), all_headers, count, parent, n);
    if (parent != nullptr && GST_IS_VUQ_SPLIT_SINK(parent)) {
        GList* pads = copy_pads(GST_ELEMENT(parent), false);
        for (GList* l = pads; l != nullptr; l = l->next) {
            auto* other = GST_PAD(l->data);
            if (is_aux_video_pad(other)) {
                register_key_unit(GST_VUQ_SPLIT_SINK_PAD_SINK(other), gst_event_ref(event), n);
            }
        }
        g_list_free_full(pads, gst_object_unref);
    }
    if (parent != nullptr) {
        gst_object_unref(parent);
    }
    return GST_PAD_PROBE_OK;
}

} // namespace vuqsplitsink
