// The compare synchroniser: several streams advance in rounds of one buffer each, and a
// round in which no stream's frame changed is held back instead of sent; the previous sent
// buffer of each stream then lasts until the next sent one.
//
// Threads: one streaming thread per sink pad runs the chain and the serialized events; the
// downstream threads send upstream events and queries; the application requests and
// releases pads and changes the state. Lock order: the element lock, then one sink pad lock
// at a time. No lock is held while buffers or events travel on.

#include "vuqcomparesync.hpp"

#include <vuq_gst/failure.hpp>
#include <vuq_gst/pad_names.hpp>
#include <vuq_gst/plugin.hpp>

#include <vuqcomparesync/compare_meta.hpp>

#include <gst/video/video.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

GST_DEBUG_CATEGORY_STATIC(vuq_compare_sync_debug);
#define GST_CAT_DEFAULT vuq_compare_sync_debug

namespace {

using vuq_gst::failure::FailedFlag;

// Why a stream blocked in the round barrier was woken.
enum class Wake {
    None,
    Round,  // its round was decided: send what became ready
    Cancel, // the stream is flushing, released or cut short: return the given flow
};

// The per-stream state of a sink pad, guarded by its own lock.
struct SinkInner {
    std::mutex lock;
    std::condition_variable round_signal; // wakes the pad's blocked streaming thread
    std::condition_variable round_ack;    // the woken thread acknowledges on it

    // Buffers decided for sending and not yet pushed; between rounds the last sent buffer,
    // whose duration is still open.
    std::deque<GstBuffer*> queue;
    // The newest buffer that a suppressed round kept back.
    GstBuffer* last_suppressed = nullptr;
    bool waiting = false;
    // Downstream answered a push with EOS; every later round ends with EOS.
    bool eos = false;

    Wake wake = Wake::None;
    GstFlowReturn wake_flow = GST_FLOW_OK;
    bool acked = false;

    void drop_held() {
        for (GstBuffer* buffer : queue) {
            gst_buffer_unref(buffer);
        }
        queue.clear();
        gst_clear_buffer(&last_suppressed);
    }

    ~SinkInner() { drop_held(); }
};

struct StreamPair {
    GstPad* sink_pad; // owned reference
    GstPad* src_pad;  // owned reference
    std::uint64_t number = 0; // the N of "sink_N" and "src_N"
    GstBuffer* round_buffer = nullptr;
    // Upstream ended this stream: later rounds go on without it until it flushes or starts
    // a new stream.
    bool ended = false;
    // Flushing or inactive: a buffer that slipped in is refused instead of waiting.
    bool flushing = false;
};

// An entry of the queue of forced key units: a running time, or none for "as soon as
// possible".
using KeyUnitTime = std::optional<GstClockTime>;

struct ElementState {
    std::mutex lock;
    std::vector<StreamPair> streams;
    // Numbers given to requests whose pads are being made, so that two requests at once never
    // take the same one.
    vuq_gst::pad_names::ReservedNumbers reserved_numbers;
    std::deque<KeyUnitTime> key_unit_times;
    std::uint64_t round = 0;
    GstSegment segment;
    bool force_push = false;
    FailedFlag failed;

    ElementState() { gst_segment_init(&segment, GST_FORMAT_TIME); }

    ~ElementState() {
        for (StreamPair& pair : streams) {
            gst_clear_buffer(&pair.round_buffer);
            gst_object_unref(pair.sink_pad);
            gst_object_unref(pair.src_pad);
        }
    }

    StreamPair* find(GstPad* pad) {
        auto it = std::find_if(streams.begin(), streams.end(), [pad](const StreamPair& pair) {
            return pair.sink_pad == pad || pair.src_pad == pad;
        });
        return it == streams.end() ? nullptr : &*it;
    }
};

} // namespace

struct _GstVuqCompareSync {
    GstElement parent;
    ElementState* state;
};

struct _GstVuqCompareSyncPadSink {
    GstPad parent;
    SinkInner* inner;
    GstPad* src_pad; // the pair's src pad, owned
};

struct _GstVuqCompareSyncPadSrc {
    GstPad parent;
    // The pair's sink pad, filled once after the sink pad exists; weak so that the two pads
    // of a pair do not keep each other alive.
    GWeakRef sink_pad;
};

G_DEFINE_TYPE(GstVuqCompareSyncPadSink, gst_vuq_compare_sync_pad_sink, GST_TYPE_PAD)
G_DEFINE_TYPE(GstVuqCompareSyncPadSrc, gst_vuq_compare_sync_pad_src, GST_TYPE_PAD)
G_DEFINE_TYPE(GstVuqCompareSync, gst_vuq_compare_sync, GST_TYPE_ELEMENT)

static void gst_vuq_compare_sync_pad_sink_init(GstVuqCompareSyncPadSink* self) {
    self->inner = new SinkInner();
    self->src_pad = nullptr;
}

static void gst_vuq_compare_sync_pad_sink_finalize(GObject* object) {
    auto* self = GST_VUQ_COMPARE_SYNC_PAD_SINK(object);
    delete self->inner;
    gst_clear_object(&self->src_pad);
    G_OBJECT_CLASS(gst_vuq_compare_sync_pad_sink_parent_class)->finalize(object);
}

static void gst_vuq_compare_sync_pad_sink_class_init(GstVuqCompareSyncPadSinkClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = gst_vuq_compare_sync_pad_sink_finalize;
}

static void gst_vuq_compare_sync_pad_src_init(GstVuqCompareSyncPadSrc* self) {
    g_weak_ref_init(&self->sink_pad, nullptr);
}

static void gst_vuq_compare_sync_pad_src_finalize(GObject* object) {
    g_weak_ref_clear(&GST_VUQ_COMPARE_SYNC_PAD_SRC(object)->sink_pad);
    G_OBJECT_CLASS(gst_vuq_compare_sync_pad_src_parent_class)->finalize(object);
}

static void gst_vuq_compare_sync_pad_src_class_init(GstVuqCompareSyncPadSrcClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = gst_vuq_compare_sync_pad_src_finalize;
}

namespace {

SinkInner& inner_of(GstPad* sink_pad) {
    return *GST_VUQ_COMPARE_SYNC_PAD_SINK(sink_pad)->inner;
}

const char* bool_text(bool value) {
    return value ? "true" : "false";
}

// Wakes the blocked stream of `inner` and returns once it has acknowledged; the stream holds
// its pad lock from waking until it has taken its ready buffers, so the caller goes on only
// after that. Called with the pad lock held (in `pad_lock`), which it releases.
void hand_over(SinkInner& inner, std::unique_lock<std::mutex>& pad_lock, Wake wake,
               GstFlowReturn flow) {
    inner.wake = wake;
    inner.wake_flow = flow;
    inner.round_signal.notify_one();
    inner.round_ack.wait(pad_lock, [&inner] { return inner.acked; });
    inner.acked = false;
    pad_lock.unlock();
}

// Orders a key-unit request into the queue: times ascending without duplicates, requests
// without a time in front of every time.
void insert_key_unit(std::deque<KeyUnitTime>& times, KeyUnitTime time) {
    if (!time) {
        if (times.empty() || times.front().has_value()) {
            times.push_front(std::nullopt);
        }
        return;
    }
    auto it = times.begin();
    for (; it != times.end(); ++it) {
        if (it->has_value() && **it >= *time) {
            break;
        }
    }
    if (it != times.end() && **it == *time) {
        return;
    }
    times.insert(it, time);
}

// Removes the key units that are due for a round whose buffer has the given PTS; true when
// at least one was. A PTS before the segment has no running time yet, so only requests
// without a time fall due for it.
bool take_due_key_units(ElementState& state, GstClockTime pts) {
    if (state.key_unit_times.empty()) {
        return false;
    }
    guint64 running_time = 0;
    const bool has_running_time = GST_CLOCK_TIME_IS_VALID(pts) &&
        gst_segment_to_running_time_full(&state.segment, GST_FORMAT_TIME, pts,
                                         &running_time) > 0;
    if (!has_running_time) {
        GST_DEBUG("PTS %" GST_TIME_FORMAT " lies before the segment: only key units without a "
                  "time can fall due", GST_TIME_ARGS(pts));
    }
    bool due = false;
    while (!state.key_unit_times.empty()) {
        const KeyUnitTime& front = state.key_unit_times.front();
        if (front && (!has_running_time || *front > running_time)) {
            break;
        }
        state.key_unit_times.pop_front();
        due = true;
    }
    return due;
}

// Whether a round has to be sent: any stream taking part has no buffer, or a buffer
// without a compare result, or one whose frame changed.
bool round_changed(const ElementState& state) {
    for (const StreamPair& pair : state.streams) {
        if (pair.ended) {
            continue;
        }
        if (pair.round_buffer == nullptr) {
            return true;
        }
        const std::optional<bool> same = gstvuqcomparesync::compare_meta::same_frame(
            pair.round_buffer);
        if (!same || !*same) {
            return true;
        }
    }
    return false;
}

// Decides the round that is being assembled for every stream at once and releases the
// streams blocked in the barrier. Called with the element lock held, by the stream that
// completes the round or by whoever removed the last stream the round was waiting for.
void complete_round(ElementState& state, GstPad* trigger_pad, GstClockTime pts) {
    const bool previous_force = state.force_push;
    state.force_push = state.round == 0;

    const bool key_unit_due = take_due_key_units(state, pts);
    if (key_unit_due) {
        GST_DEBUG_OBJECT(trigger_pad,
                         "Send the previous suppressed buffers before the next forced key frame");
        state.force_push = true;
        for (StreamPair& pair : state.streams) {
            SinkInner& inner = inner_of(pair.sink_pad);
            std::lock_guard pad_lock(inner.lock);
            if (inner.last_suppressed != nullptr) {
                inner.queue.push_back(std::exchange(inner.last_suppressed, nullptr));
            }
        }
    }

    const bool push = state.round == 0 || previous_force || key_unit_due || round_changed(state);
    GST_DEBUG_OBJECT(trigger_pad,
                     "SinkPad %s BufPTS:%" GST_TIME_FORMAT " #%" G_GUINT64_FORMAT
                     ": sync do-push:%s force:%s have_fku_event:%s",
                     GST_PAD_NAME(trigger_pad), GST_TIME_ARGS(pts), state.round, bool_text(push),
                     bool_text(previous_force), bool_text(key_unit_due));

    for (StreamPair& pair : state.streams) {
        SinkInner& inner = inner_of(pair.sink_pad);
        std::unique_lock pad_lock(inner.lock);
        GstBuffer* buffer = std::exchange(pair.round_buffer, nullptr);
        if (push) {
            gst_clear_buffer(&inner.last_suppressed);
            if (buffer != nullptr) {
                inner.queue.push_back(buffer);
            }
        } else if (buffer != nullptr) {
            gst_clear_buffer(&inner.last_suppressed);
            inner.last_suppressed = buffer;
        }
        if (inner.waiting) {
            hand_over(inner, pad_lock, Wake::Round, GST_FLOW_OK);
        }
    }
    ++state.round;
}

// Completes the round when every stream that still takes part is blocked in the barrier;
// used after a stream ended or left, so that the others do not wait for it for ever.
void complete_round_if_all_waiting(ElementState& state, GstPad* trigger_pad) {
    bool any_waiting = false;
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    for (StreamPair& pair : state.streams) {
        if (pair.ended) {
            continue;
        }
        SinkInner& inner = inner_of(pair.sink_pad);
        std::lock_guard pad_lock(inner.lock);
        if (!inner.waiting) {
            return;
        }
        any_waiting = true;
        if (!GST_CLOCK_TIME_IS_VALID(pts) && pair.round_buffer != nullptr) {
            pts = GST_BUFFER_PTS(pair.round_buffer);
        }
    }
    if (any_waiting) {
        complete_round(state, trigger_pad, pts);
    }
}

// Ends the stream's part in the current round: its round buffer and held buffers are
// dropped and a blocked streaming thread returns FLUSHING. Called when the pad flushes or
// is deactivated, and before a pair is released.
void cut_stream(StreamPair& pair) {
    pair.flushing = true;
    gst_clear_buffer(&pair.round_buffer);
    SinkInner& inner = inner_of(pair.sink_pad);
    std::unique_lock pad_lock(inner.lock);
    inner.drop_held();
    if (inner.waiting) {
        hand_over(inner, pad_lock, Wake::Cancel, GST_FLOW_FLUSHING);
    }
}

// After downstream of one stream answered EOS, the blocked streams give up their round with
// EOS as well, since no round can be sent any more.
void cancel_waiting_streams(GstVuqCompareSync* self, GstPad* except) {
    ElementState& state = *self->state;
    std::lock_guard element_lock(state.lock);
    for (StreamPair& pair : state.streams) {
        if (pair.sink_pad == except) {
            continue;
        }
        SinkInner& inner = inner_of(pair.sink_pad);
        std::unique_lock pad_lock(inner.lock);
        if (inner.waiting) {
            gst_clear_buffer(&pair.round_buffer);
            hand_over(inner, pad_lock, Wake::Cancel, GST_FLOW_EOS);
        }
    }
}

bool is_defined_flow(GstFlowReturn flow) {
    switch (flow) {
    case GST_FLOW_NOT_LINKED:
    case GST_FLOW_FLUSHING:
    case GST_FLOW_EOS:
    case GST_FLOW_NOT_NEGOTIATED:
    case GST_FLOW_ERROR:
    case GST_FLOW_NOT_SUPPORTED:
    case GST_FLOW_CUSTOM_ERROR:
    case GST_FLOW_CUSTOM_ERROR_1:
    case GST_FLOW_CUSTOM_ERROR_2:
        return true;
    default:
        return false;
    }
}

// Takes the buffers that are ready to leave out of the stream's queue and sets their
// durations so that each lasts until the next. Without `all` the newest buffer stays
// queued, as its duration becomes known only with the following one. Called with the pad
// lock held.
std::vector<GstBuffer*> get_buffers(SinkInner& inner, bool all) {
    if (all && inner.last_suppressed != nullptr) {
        inner.queue.push_back(std::exchange(inner.last_suppressed, nullptr));
    }
    std::vector<GstBuffer*> buffers(inner.queue.begin(), inner.queue.end());
    inner.queue.clear();
    for (std::size_t i = 0; i + 1 < buffers.size(); ++i) {
        const GstClockTime current = GST_BUFFER_PTS(buffers[i]);
        const GstClockTime next = GST_BUFFER_PTS(buffers[i + 1]);
        if (!GST_CLOCK_TIME_IS_VALID(current) || !GST_CLOCK_TIME_IS_VALID(next)) {
            continue;
        }
        GstClockTime duration = GST_CLOCK_TIME_NONE;
        if (next > current) {
            duration = next - current;
        } else if (next < current) {
            GST_WARNING("Remove buffer duration, next pts %" GST_TIME_FORMAT
                        " is smaller than %" GST_TIME_FORMAT,
                        GST_TIME_ARGS(next), GST_TIME_ARGS(current));
        }
        buffers[i] = gst_buffer_make_writable(buffers[i]);
        GST_BUFFER_DURATION(buffers[i]) = duration;
    }
    if (!all && !buffers.empty()) {
        inner.queue.push_back(buffers.back());
        buffers.pop_back();
    }
    return buffers;
}

// Pushes the ready buffers of one stream on its src pad. Called with the stream's pad lock
// held (in `pad_lock`), which it releases before pushing.
GstFlowReturn push_buffers(GstVuqCompareSync* self, GstPad* sink_pad,
                           std::unique_lock<std::mutex>& pad_lock, bool all) {
    SinkInner& inner = inner_of(sink_pad);
    std::vector<GstBuffer*> buffers = get_buffers(inner, all);
    pad_lock.unlock();

    GstPad* src_pad = GST_VUQ_COMPARE_SYNC_PAD_SINK(sink_pad)->src_pad;
    GstFlowReturn result = GST_FLOW_OK;
    std::size_t next = 0;
    while (next < buffers.size()) {
        result = gst_pad_push(src_pad, buffers[next++]);
        if (result >= GST_FLOW_OK) {
            continue;
        }
        if (result == GST_FLOW_EOS) {
            GST_DEBUG_OBJECT(src_pad, "%s returned EOS", GST_PAD_NAME(src_pad));
            {
                std::lock_guard relock(inner.lock);
                inner.eos = true;
                inner.drop_held();
            }
            cancel_waiting_streams(self, sink_pad);
        } else if (!is_defined_flow(result)) {
            result = GST_FLOW_ERROR;
        }
        break;
    }
    for (; next < buffers.size(); ++next) {
        gst_buffer_unref(buffers[next]);
    }
    return result;
}

// The round barrier of the stream whose sink pad received `buffer`.
GstFlowReturn sink_chain(GstPad* pad, GstObject* parent, GstBuffer* buffer) {
    auto* self = GST_VUQ_COMPARE_SYNC(parent);
    ElementState& state = *self->state;
    if (VUQ_FAILED(state.failed, GST_ELEMENT(self))) {
        gst_buffer_unref(buffer);
        return GST_FLOW_ERROR;
    }
    SinkInner& inner = inner_of(pad);

    std::unique_lock element_lock(state.lock);
    const std::uint64_t round = state.round;
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(pts)) {
        element_lock.unlock();
        GST_ERROR_OBJECT(pad, "Buffer requires PTS");
        gst_element_message_full(GST_ELEMENT(self), GST_MESSAGE_ERROR, GST_STREAM_ERROR,
                                 GST_STREAM_ERROR_FAILED, g_strdup("Buffer requires PTS"),
                                 nullptr, __FILE__, G_STRFUNC, __LINE__);
        gst_buffer_unref(buffer);
        return GST_FLOW_ERROR;
    }
    StreamPair* own = state.find(pad);
    if (own == nullptr || own->flushing) {
        element_lock.unlock();
        gst_buffer_unref(buffer);
        return GST_FLOW_FLUSHING;
    }

    bool complete = true;
    bool stored = false;
    for (StreamPair& pair : state.streams) {
        SinkInner& other = inner_of(pair.sink_pad);
        std::lock_guard pad_lock(other.lock);
        if (other.eos) {
            GST_DEBUG_OBJECT(pad, "SinkPad %s BufPTS:%" GST_TIME_FORMAT " #%" G_GUINT64_FORMAT
                             ": cancel", GST_PAD_NAME(pad), GST_TIME_ARGS(pts), round);
            if (!stored) {
                gst_buffer_unref(buffer);
            }
            return GST_FLOW_EOS;
        }
        if (&pair == own) {
            gst_clear_buffer(&pair.round_buffer);
            pair.round_buffer = buffer;
            stored = true;
        } else if (!pair.ended && !other.waiting) {
            complete = false;
        }
    }

    if (!complete) {
        std::unique_lock pad_lock(inner.lock);
        element_lock.unlock();
        inner.waiting = true;
        GST_DEBUG_OBJECT(pad, "SinkPad %s BufPTS:%" GST_TIME_FORMAT " #%" G_GUINT64_FORMAT
                         ": waiting", GST_PAD_NAME(pad), GST_TIME_ARGS(pts), round);
        inner.round_signal.wait(pad_lock, [&inner] { return inner.wake != Wake::None; });
        const Wake wake = std::exchange(inner.wake, Wake::None);
        inner.acked = true;
        inner.round_ack.notify_one();
        GST_DEBUG_OBJECT(pad, "SinkPad %s BufPTS:%" GST_TIME_FORMAT " #%" G_GUINT64_FORMAT
                         ": wakeup", GST_PAD_NAME(pad), GST_TIME_ARGS(pts), round);
        inner.waiting = false;
        if (wake == Wake::Cancel) {
            return inner.wake_flow;
        }
        return push_buffers(self, pad, pad_lock, false);
    }

    complete_round(state, pad, pts);
    std::unique_lock pad_lock(inner.lock);
    element_lock.unlock();
    return push_buffers(self, pad, pad_lock, false);
}

gchar* event_fields(GstEvent* event) {
    const GstStructure* structure = gst_event_get_structure(event);
    return structure != nullptr ? gst_structure_to_string(structure) : g_strdup("");
}

void note_key_unit(GstVuqCompareSync* self, GstClockTime running_time) {
    std::lock_guard element_lock(self->state->lock);
    insert_key_unit(self->state->key_unit_times, GST_CLOCK_TIME_IS_VALID(running_time)
                                                     ? KeyUnitTime(running_time)
                                                     : KeyUnitTime());
}

void on_flush(GstVuqCompareSync* self, GstPad* sink_pad) {
    std::lock_guard element_lock(self->state->lock);
    if (StreamPair* pair = self->state->find(sink_pad)) {
        cut_stream(*pair);
    }
}

void on_resume(GstVuqCompareSync* self, GstPad* sink_pad) {
    std::lock_guard element_lock(self->state->lock);
    if (StreamPair* pair = self->state->find(sink_pad)) {
        pair->flushing = false;
        pair->ended = false;
    }
}

void on_stream_end(GstVuqCompareSync* self, GstPad* sink_pad) {
    ElementState& state = *self->state;
    std::lock_guard element_lock(state.lock);
    if (StreamPair* pair = state.find(sink_pad)) {
        pair->ended = true;
        gst_clear_buffer(&pair->round_buffer);
        complete_round_if_all_waiting(state, sink_pad);
    }
}

gboolean sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    auto* self = GST_VUQ_COMPARE_SYNC(parent);
    if (VUQ_FAILED(self->state->failed, GST_ELEMENT(self))) {
        gst_event_unref(event);
        return FALSE;
    }
    SinkInner& inner = inner_of(pad);
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS: {
        GST_DEBUG_OBJECT(pad, "Caps event: %" GST_PTR_FORMAT, event);
        std::unique_lock pad_lock(inner.lock);
        push_buffers(self, pad, pad_lock, true);
        break;
    }
    case GST_EVENT_SEGMENT: {
        const GstSegment* segment = nullptr;
        gst_event_parse_segment(event, &segment);
        if (segment->format == GST_FORMAT_TIME) {
            std::lock_guard element_lock(self->state->lock);
            gst_segment_copy_into(segment, &self->state->segment);
        }
        break;
    }
    case GST_EVENT_EOS: {
        GST_DEBUG_OBJECT(pad, "%s Received EOS %" GST_PTR_FORMAT, GST_PAD_NAME(pad), event);
        // The stream's held frames leave first: a round that its end completes for the waiting
        // streams must not drop its last held-back frame.
        {
            std::unique_lock pad_lock(inner.lock);
            push_buffers(self, pad, pad_lock, true);
        }
        on_stream_end(self, pad);
        break;
    }
    case GST_EVENT_FLUSH_START:
        on_flush(self, pad);
        break;
    case GST_EVENT_FLUSH_STOP:
    case GST_EVENT_STREAM_START:
        on_resume(self, pad);
        break;
    case GST_EVENT_CUSTOM_DOWNSTREAM: {
        GstClockTime running_time = GST_CLOCK_TIME_NONE;
        if (gst_video_event_parse_downstream_force_key_unit(event, nullptr, nullptr,
                                                            &running_time, nullptr, nullptr)) {
            gchar* fields = event_fields(event);
            GST_TRACE_OBJECT(pad, "force-key-unit downstream %s %s", fields,
                             GST_OBJECT_NAME(parent));
            g_free(fields);
            note_key_unit(self, running_time);
        } else {
            GST_DEBUG_OBJECT(pad, "Invalid force-key-unit event received from upstream: %"
                             GST_PTR_FORMAT, event);
        }
        break;
    }
    default:
        break;
    }
    return gst_pad_push_event(GST_VUQ_COMPARE_SYNC_PAD_SINK(pad)->src_pad, event);
}

gboolean sink_query(GstPad* pad, GstObject* parent, GstQuery* query) {
    auto* self = GST_VUQ_COMPARE_SYNC(parent);
    if (VUQ_FAILED(self->state->failed, GST_ELEMENT(self))) {
        return FALSE;
    }
    return gst_pad_peer_query(GST_VUQ_COMPARE_SYNC_PAD_SINK(pad)->src_pad, query);
}

// Deactivation waits for the pad's streaming thread to leave the chain, so a stream blocked
// in the barrier is released first.
gboolean sink_activate_mode(GstPad* pad, GstObject* parent, GstPadMode, gboolean active) {
    if (parent == nullptr) {
        return TRUE;
    }
    auto* self = GST_VUQ_COMPARE_SYNC(parent);
    if (active) {
        on_resume(self, pad);
    } else {
        on_flush(self, pad);
    }
    return TRUE;
}

GstPad* sink_of_src(GstPad* src_pad) {
    return static_cast<GstPad*>(
        g_weak_ref_get(&GST_VUQ_COMPARE_SYNC_PAD_SRC(src_pad)->sink_pad));
}

gboolean src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    auto* self = GST_VUQ_COMPARE_SYNC(parent);
    if (VUQ_FAILED(self->state->failed, GST_ELEMENT(self))) {
        gst_event_unref(event);
        return FALSE;
    }
    if (GST_EVENT_TYPE(event) == GST_EVENT_CUSTOM_UPSTREAM &&
        gst_video_event_is_force_key_unit(event)) {
        GstClockTime running_time = GST_CLOCK_TIME_NONE;
        if (gst_video_event_parse_upstream_force_key_unit(event, &running_time, nullptr,
                                                          nullptr)) {
            gchar* fields = event_fields(event);
            GST_TRACE_OBJECT(pad, "force-key-unit upstream %s %s", fields,
                             GST_OBJECT_NAME(parent));
            g_free(fields);
            note_key_unit(self, running_time);
        } else {
            GST_WARNING_OBJECT(pad, "Invalid force-key-unit event received from downstream: %"
                               GST_PTR_FORMAT, event);
        }
    }
    GstPad* sink_pad = sink_of_src(pad);
    if (sink_pad == nullptr) {
        gst_event_unref(event);
        return FALSE;
    }
    const gboolean result = gst_pad_push_event(sink_pad, event);
    gst_object_unref(sink_pad);
    return result;
}

gboolean src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
    auto* self = GST_VUQ_COMPARE_SYNC(parent);
    if (VUQ_FAILED(self->state->failed, GST_ELEMENT(self))) {
        return FALSE;
    }
    GstPad* sink_pad = sink_of_src(pad);
    if (sink_pad == nullptr) {
        g_debug("Sink pad of %s is gone, query not answered", GST_PAD_NAME(pad));
        return FALSE;
    }
    const gboolean result = gst_pad_peer_query(sink_pad, query);
    gst_object_unref(sink_pad);
    return result;
}

GstPad* make_pad(GstVuqCompareSync* self, GType type, const char* templ_name,
                 GstPadDirection direction, const std::string& name) {
    GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(self),
                                                               templ_name);
    return GST_PAD(g_object_new(type, "name", name.c_str(), "direction", direction, "template",
                                templ, nullptr));
}

GstPad* request_new_pad(GstElement* element, GstPadTemplate*, const gchar* name,
                        const GstCaps*) {
    auto* self = GST_VUQ_COMPARE_SYNC(element);
    ElementState& state = *self->state;
    if (VUQ_FAILED(state.failed, element)) {
        return nullptr;
    }
    std::uint64_t index = 0;
    bool reserved = false;
    if (const auto requested = vuq_gst::pad_names::requested_number(name)) {
        index = *requested;
    } else {
        std::lock_guard element_lock(state.lock);
        std::vector<std::uint64_t> taken;
        for (const StreamPair& pair : state.streams) {
            taken.push_back(pair.number);
        }
        index = state.reserved_numbers.reserve_lowest(std::move(taken));
        reserved = true;
    }
    auto unreserve = [&state, index, reserved] {
        if (reserved) {
            state.reserved_numbers.release(index);
        }
    };
    const std::string number = std::to_string(index);

    GstPad* src_pad = make_pad(self, GST_TYPE_VUQ_COMPARE_SYNC_PAD_SRC, "src_%u", GST_PAD_SRC,
                               "src_" + number);
    gst_pad_set_event_function(src_pad, src_event);
    gst_pad_set_query_function(src_pad, src_query);

    GstPad* sink_pad = make_pad(self, GST_TYPE_VUQ_COMPARE_SYNC_PAD_SINK, "sink_%u",
                                GST_PAD_SINK, "sink_" + number);
    gst_pad_set_chain_function(sink_pad, sink_chain);
    gst_pad_set_event_function(sink_pad, sink_event);
    gst_pad_set_query_function(sink_pad, sink_query);
    gst_pad_set_activatemode_function(sink_pad, sink_activate_mode);
    GST_VUQ_COMPARE_SYNC_PAD_SINK(sink_pad)->src_pad = GST_PAD(gst_object_ref(src_pad));
    g_weak_ref_set(&GST_VUQ_COMPARE_SYNC_PAD_SRC(src_pad)->sink_pad, sink_pad);

    // The element takes the floating references; the pair list holds its own.
    gst_object_ref_sink(sink_pad);
    gst_object_ref_sink(src_pad);
    // GStreamer refuses a second pad of the same name; the name is checked first so that
    // the element fails with its own message.
    GstPad* existing = gst_element_get_static_pad(element, GST_PAD_NAME(sink_pad));
    if (existing == nullptr) {
        existing = gst_element_get_static_pad(element, GST_PAD_NAME(src_pad));
    }
    const char* failed_step = nullptr;
    if (existing != nullptr) {
        gst_object_unref(existing);
        failed_step = "Pads exist already for stream";
    } else if (!gst_element_add_pad(element, sink_pad)) {
        failed_step = "Cannot add sink pad of stream";
    } else if (!gst_element_add_pad(element, src_pad)) {
        failed_step = "Cannot add src pad of stream";
    } else if (!vuq_gst::pad_names::activate_if_running(element, src_pad)) {
        failed_step = "Cannot activate src pad of stream";
    } else if (!vuq_gst::pad_names::activate_if_running(element, sink_pad)) {
        failed_step = "Cannot activate sink pad of stream";
    }
    if (failed_step != nullptr) {
        {
            std::lock_guard element_lock(state.lock);
            unreserve();
        }
        VUQ_PANIC(state.failed, element, std::string(failed_step) + " " + number);
        gst_object_unref(sink_pad);
        gst_object_unref(src_pad);
        return nullptr;
    }
    {
        std::lock_guard element_lock(state.lock);
        unreserve();
        state.streams.push_back(StreamPair{sink_pad, src_pad, index});
    }
    return sink_pad;
}

void release_pad(GstElement* element, GstPad* pad) {
    auto* self = GST_VUQ_COMPARE_SYNC(element);
    ElementState& state = *self->state;
    if (VUQ_FAILED(state.failed, element)) {
        return;
    }
    GST_DEBUG_OBJECT(element, "Release pad %s", GST_PAD_NAME(pad));
    StreamPair released;
    {
        std::lock_guard element_lock(state.lock);
        StreamPair* pair = state.find(pad);
        if (pair == nullptr) {
            return;
        }
        cut_stream(*pair);
        released = *pair;
        state.streams.erase(state.streams.begin() + (pair - state.streams.data()));
        // The others may have been waiting only for the stream that left.
        complete_round_if_all_waiting(state, released.sink_pad);
    }
    // Deactivation waits for the streaming thread, which must not need the element lock to
    // leave, so the pads go without it.
    const char* failed_step = nullptr;
    if (!gst_pad_set_active(released.sink_pad, FALSE)) {
        failed_step = "Cannot deactivate sink pad";
    } else if (!gst_element_remove_pad(element, released.sink_pad)) {
        failed_step = "Cannot remove sink pad";
    } else if (!gst_pad_set_active(released.src_pad, FALSE)) {
        failed_step = "Cannot deactivate src pad";
    } else if (!gst_element_remove_pad(element, released.src_pad)) {
        failed_step = "Cannot remove src pad";
    }
    if (failed_step != nullptr) {
        VUQ_PANIC(state.failed, element,
                  std::string(failed_step) + " " + GST_PAD_NAME(released.sink_pad));
    }
    gst_object_unref(released.sink_pad);
    gst_object_unref(released.src_pad);
}

GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
    auto* self = GST_VUQ_COMPARE_SYNC(element);
    ElementState& state = *self->state;
    auto* parent_class = GST_ELEMENT_CLASS(gst_vuq_compare_sync_parent_class);
    if (VUQ_FAILED(state.failed, element)) {
        // Deactivating the pads on the way down releases the streams blocked in the barrier.
        return vuq_gst::failure::failed_state_change(element, transition, parent_class);
    }
    switch (transition) {
    case GST_STATE_CHANGE_READY_TO_PAUSED: {
        std::lock_guard element_lock(state.lock);
        state.round = 0;
        gst_segment_init(&state.segment, GST_FORMAT_TIME);
        break;
    }
    case GST_STATE_CHANGE_PAUSED_TO_READY: {
        std::lock_guard element_lock(state.lock);
        for (StreamPair& pair : state.streams) {
            gst_clear_buffer(&pair.round_buffer);
            SinkInner& inner = inner_of(pair.sink_pad);
            std::unique_lock pad_lock(inner.lock);
            inner.drop_held();
            if (inner.waiting) {
                hand_over(inner, pad_lock, Wake::Round, GST_FLOW_OK);
            }
        }
        state.key_unit_times.clear();
        break;
    }
    default:
        break;
    }
    return parent_class->change_state(element, transition);
}

} // namespace

static void gst_vuq_compare_sync_init(GstVuqCompareSync* self) {
    self->state = new ElementState();
}

static void gst_vuq_compare_sync_finalize(GObject* object) {
    delete GST_VUQ_COMPARE_SYNC(object)->state;
    G_OBJECT_CLASS(gst_vuq_compare_sync_parent_class)->finalize(object);
}

static void gst_vuq_compare_sync_class_init(GstVuqCompareSyncClass* klass) {
    GST_DEBUG_CATEGORY_INIT(vuq_compare_sync_debug, "vuqcomparesync", 0, "VUQ compare sync");

    G_OBJECT_CLASS(klass)->finalize = gst_vuq_compare_sync_finalize;
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element_class, "VUQ Stream Sync", "VUQ/Filter",
                                          "Sync multiple streams",
                                          vuq_gst::plugin::AUTHOR);
    vuq_gst::pad_names::add_pair_templates(element_class, GST_TYPE_VUQ_COMPARE_SYNC_PAD_SINK,
                                           GST_TYPE_VUQ_COMPARE_SYNC_PAD_SRC);
    element_class->request_new_pad = request_new_pad;
    element_class->release_pad = release_pad;
    element_class->change_state = change_state;
}
