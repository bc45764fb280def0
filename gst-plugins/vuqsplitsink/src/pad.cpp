// Split-sink pads: every pad counts the buffers it forwards, and key-unit requests that leave
// the "video" pad are replayed on every "video_aux_%u" pad when that pad reaches the same
// frame, so all video streams of a file start with a key frame at the same frame. The "video"
// pad also asks for a key unit itself when its stream has gone too long without one: when a
// frame comes, and on the pipeline clock when none does.
//
// The clock wait calls back on the clock's own thread. It holds only a weak reference to the
// pad, and the pad cancels it when it flushes, ends, stops playing, is released or finalised, so
// nothing of it outlives the pad. Lock order: the pad's lock, then the element's object lock.

#include "splitsink_private.hpp"

#include <gst/video/video.h>

#include <cstring>
#include <new>
#include <utility>

#define GST_CAT_DEFAULT vuq_split_sink_debug

G_DEFINE_TYPE(GstVuqSplitSinkPadSink, gst_vuq_split_sink_pad_sink, GST_TYPE_GHOST_PAD)

// Cancels a clock wait of the pad's and lets go of it; nothing without one.
static void unschedule(GstClockID wait) {
    if (wait != nullptr) {
        gst_clock_id_unschedule(wait);
        gst_clock_id_unref(wait);
    }
}

static void gst_vuq_split_sink_pad_sink_finalize(GObject* object) {
    auto* self = GST_VUQ_SPLIT_SINK_PAD_SINK(object);
    unschedule(self->key_unit_wait);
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
    self->key_unit_wait = nullptr;
    self->armed_due = GST_CLOCK_TIME_NONE;
    self->ended = false;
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

// The running time at which the "video" pad asks for a key unit unless a key frame comes first:
// key_unit_interval after the last key frame or the last request since; GST_CLOCK_TIME_NONE
// before the stream's first timed buffer. Called with the pad's lock held.
GstClockTime request_due(const GstVuqSplitSinkPadSink* self) {
    if (!GST_CLOCK_TIME_IS_VALID(self->last_key_running_time)) {
        return GST_CLOCK_TIME_NONE;
    }
    const GstClockTime since = GST_CLOCK_TIME_IS_VALID(self->last_request_running_time)
                                   ? self->last_request_running_time
                                   : self->last_key_running_time;
    return since + key_unit_interval;
}

// The key-unit request the "video" pad makes at `running_time`; called with the pad's lock held.
// The request has no running time: the next frame is to be a key frame. Without all headers: the
// file goes on, it does not start anew.
GstEvent* make_request(GstVuqSplitSinkPadSink* self, GstClockTime running_time) {
    self->last_request_running_time = running_time;
    self->key_unit_count += 1;
    GST_DEBUG_OBJECT(self, "No key frame since %" GST_TIME_FORMAT ", asking for one at %" GST_TIME_FORMAT,
                     GST_TIME_ARGS(self->last_key_running_time), GST_TIME_ARGS(running_time));
    return gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, FALSE, self->key_unit_count);
}

// Notes a buffer of the "video" pad; called with the pad's lock held. Returns the key-unit
// request to send when the stream has gone key_unit_interval of running time without a key
// frame and without a request, nullptr otherwise. Encoders that place key frames rarely or
// never (VP8 with its automatic key frames off, long GOPs) would otherwise leave the inner
// element holding the whole recording, unwritten.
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
    if (running_time < request_due(self)) {
        return nullptr;
    }
    return make_request(self, running_time);
}

gboolean on_key_unit_due(GstClock* clock, GstClockTime, GstClockID id, gpointer data);

// The element's clock (a new reference, or nullptr) and base time, when it plays or is about to;
// nothing while it does not. Before PLAYING the base time is not the one the running time will be
// reckoned from.
GstClock* playing_clock(GstElement* element, GstClockTime& base_time) {
    GstClock* clock = nullptr;
    GST_OBJECT_LOCK(element);
    const bool playing = GST_STATE_NEXT(element) == GST_STATE_PLAYING ||
                         (GST_STATE(element) == GST_STATE_PLAYING && GST_STATE_NEXT(element) == GST_STATE_VOID_PENDING);
    if (playing && element->clock != nullptr) {
        clock = GST_CLOCK(gst_object_ref(element->clock));
        base_time = element->base_time;
    }
    GST_OBJECT_UNLOCK(element);
    return clock;
}

void free_weak_ref(gpointer data) {
    auto* ref = static_cast<GWeakRef*>(data);
    g_weak_ref_clear(ref);
    delete ref;
}

// Sets the pad's clock wait up for the running time at which the next request is due, on the
// clock of `element` (the pad's parent); called with the pad's lock held. Returns the wait it
// replaces, which the caller unschedules once it has released the lock (unscheduling takes the
// clock's locks). When the element does not play or the stream has ended, no wait is set up.
GstClockID set_up_key_unit_wait(GstVuqSplitSinkPadSink* self, GstElement* element) {
    GstClockID replaced = std::exchange(self->key_unit_wait, nullptr);
    self->armed_due = request_due(self);
    GstClockTime base_time = 0;
    GstClock* clock = self->ended || !GST_CLOCK_TIME_IS_VALID(self->armed_due) ? nullptr
                                                                                : playing_clock(element, base_time);
    if (clock == nullptr) {
        return replaced;
    }
    GstClockID wait = gst_clock_new_single_shot_id(clock, base_time + self->armed_due);
    auto* ref = new GWeakRef;
    g_weak_ref_init(ref, self);
    const GstClockReturn result = gst_clock_id_wait_async(wait, on_key_unit_due, ref, free_weak_ref);
    if (result == GST_CLOCK_OK) {
        self->key_unit_wait = wait;
    } else {
        // A clock that cannot wait asynchronously does not take the reference either.
        GST_WARNING_OBJECT(self, "Cannot wait on %" GST_PTR_FORMAT " for the next key unit: %d", clock, result);
        if (result == GST_CLOCK_UNSUPPORTED || result == GST_CLOCK_BADTIME) {
            free_weak_ref(ref);
        }
        gst_clock_id_unref(wait);
    }
    gst_object_unref(clock);
    return replaced;
}

// Sets the clock wait of the "video" pad up anew (see set_up_key_unit_wait).
void arm_key_unit_wait(GstVuqSplitSinkPadSink* self, GstElement* element) {
    g_mutex_lock(&self->lock);
    GstClockID replaced = set_up_key_unit_wait(self, element);
    g_mutex_unlock(&self->lock);
    unschedule(replaced);
}

// What becomes of the stream of the "video" pad when its clock wait is dropped.
enum class StreamTurn {
    Pauses,  // the element stops playing, or the stream flushes: the wait is set up again later
    Ends,    // the stream has ended or the pad is released: no request until it starts again
    Starts,  // a stream starts, or the flushed one goes on in a new segment: timed anew
};

// Drops the pad's clock wait; a new one is set up by the next buffer or when the element plays.
void drop_key_unit_wait(GstVuqSplitSinkPadSink* self, StreamTurn turn) {
    g_mutex_lock(&self->lock);
    GstClockID wait = std::exchange(self->key_unit_wait, nullptr);
    self->armed_due = GST_CLOCK_TIME_NONE;
    if (turn == StreamTurn::Ends) {
        self->ended = true;
    } else if (turn == StreamTurn::Starts) {
        self->ended = false;
        self->last_key_running_time = GST_CLOCK_TIME_NONE;
        self->last_request_running_time = GST_CLOCK_TIME_NONE;
    }
    g_mutex_unlock(&self->lock);
    unschedule(wait);
}

// The clock reached the running time of a due request without a key frame or a request having
// come first (they set up a new wait): a still stream sends no frame that could ask. The request
// goes out as one made for a frame, and the next is due key_unit_interval later.
gboolean on_key_unit_due(GstClock* clock, GstClockTime, GstClockID id, gpointer data) {
    auto* self = static_cast<GstVuqSplitSinkPadSink*>(g_weak_ref_get(static_cast<GWeakRef*>(data)));
    if (self == nullptr) {
        return TRUE;
    }
    GstObject* parent = gst_pad_get_parent(GST_PAD(self));
    GstEvent* request = nullptr;
    GstClockID fired = nullptr;
    g_mutex_lock(&self->lock);
    if (self->key_unit_wait == id && parent != nullptr && GST_IS_ELEMENT(parent)) {
        fired = std::exchange(self->key_unit_wait, nullptr);
        // Late on a busy clock thread: the request counts from when it is made.
        GstClockTime running_time = self->armed_due;
        const GstClockTime now = gst_clock_get_time(clock);
        const GstClockTime base_time = gst_element_get_base_time(GST_ELEMENT(parent));
        if (now > base_time && now - base_time > running_time) {
            running_time = now - base_time;
        }
        request = make_request(self, running_time);
        set_up_key_unit_wait(self, GST_ELEMENT(parent));
    }
    g_mutex_unlock(&self->lock);
    if (fired != nullptr) {
        gst_clock_id_unref(fired);
    }
    if (request != nullptr) {
        // Sent like the inner element's own requests, so the probe copies it to the auxiliary
        // video pads.
        gst_pad_push_event(GST_PAD(self), request);
    }
    if (parent != nullptr) {
        gst_object_unref(parent);
    }
    gst_object_unref(self);
    return TRUE;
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
    GstEvent* request = nullptr;
    GstClockID replaced = nullptr;
    if (self->asks_key_units) {
        request = note_video_buffer(self, buffer);
        // A key frame or a request moves the next request, and with it the clock wait.
        if (request_due(self) != self->armed_due && parent != nullptr && GST_IS_ELEMENT(parent)) {
            replaced = set_up_key_unit_wait(self, GST_ELEMENT(parent));
        }
    }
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
    unschedule(replaced);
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

GstPadProbeReturn video_pad_stream_probe(GstPad* pad, GstPadProbeInfo* info, gpointer) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    auto* self = GST_VUQ_SPLIT_SINK_PAD_SINK(pad);
    switch (event != nullptr ? GST_EVENT_TYPE(event) : GST_EVENT_UNKNOWN) {
    case GST_EVENT_FLUSH_START:
        drop_key_unit_wait(self, StreamTurn::Pauses);
        break;
    case GST_EVENT_FLUSH_STOP:
    case GST_EVENT_STREAM_START:
        drop_key_unit_wait(self, StreamTurn::Starts);
        break;
    case GST_EVENT_EOS:
        drop_key_unit_wait(self, StreamTurn::Ends);
        break;
    default:
        break;
    }
    return GST_PAD_PROBE_OK;
}

void key_unit_waits_follow(GstElement* element, GstStateChange transition) {
    if (transition != GST_STATE_CHANGE_PAUSED_TO_PLAYING && transition != GST_STATE_CHANGE_PLAYING_TO_PAUSED &&
        transition != GST_STATE_CHANGE_PAUSED_TO_READY) {
        return;
    }
    GList* pads = copy_pads(element, true);
    for (GList* l = pads; l != nullptr; l = l->next) {
        if (!GST_IS_VUQ_SPLIT_SINK_PAD_SINK(l->data) || !GST_VUQ_SPLIT_SINK_PAD_SINK(l->data)->asks_key_units) {
            continue;
        }
        auto* pad = GST_VUQ_SPLIT_SINK_PAD_SINK(l->data);
        if (transition == GST_STATE_CHANGE_PAUSED_TO_PLAYING) {
            arm_key_unit_wait(pad, element);
        } else {
            drop_key_unit_wait(pad, StreamTurn::Pauses);
        }
    }
    g_list_free_full(pads, gst_object_unref);
}

void cancel_key_unit_wait(GstVuqSplitSinkPadSink* pad) {
    drop_key_unit_wait(pad, StreamTurn::Ends);
}

} // namespace vuqsplitsink
