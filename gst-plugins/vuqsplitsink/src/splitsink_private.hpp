#pragma once
// Types and helpers shared by the split sink's element, pad and file-naming code.

#include <vuq_gst/failure.hpp>

#include <gst/gst.h>

#include <set>
#include <string>
#include <vector>

G_BEGIN_DECLS
#define GST_TYPE_VUQ_SPLIT_SINK (gst_vuq_split_sink_get_type())
G_DECLARE_FINAL_TYPE(GstVuqSplitSink, gst_vuq_split_sink, GST, VUQ_SPLIT_SINK, GstBin)

#define GST_TYPE_VUQ_SPLIT_SINK_PAD_SINK (gst_vuq_split_sink_pad_sink_get_type())
G_DECLARE_FINAL_TYPE(GstVuqSplitSinkPadSink, gst_vuq_split_sink_pad_sink, GST,
                     VUQ_SPLIT_SINK_PAD_SINK, GstGhostPad)
G_END_DECLS

GST_DEBUG_CATEGORY_EXTERN(vuq_split_sink_debug);

struct _GstVuqSplitSink {
    GstBin parent;
    // Guards inner_sink and serialises property access, pad requests and releases, the
    // state-change steps and next-file.
    GMutex state_lock;
    GstElement* inner_sink;
    // Guards latest_muxer. Never take state_lock while holding it.
    GMutex muxer_lock;
    GstElement* latest_muxer;
    // Every path announced so far (owned); guarded by names_lock.
    GMutex names_lock;
    std::set<std::string>* announced_paths;
    // The pattern checked when the element started (owned); guarded by names_lock. A malformed
    // pattern set while it runs does not replace it.
    std::string* started_pattern;
    vuq_gst::failure::FailedFlag failed;
};

struct PendingKeyUnit {
    GstEvent* event; // owned
    guint64 fpn;     // frame number at which the request is due
};

struct _GstVuqSplitSinkPadSink {
    GstGhostPad parent;
    GMutex lock;
    std::vector<PendingKeyUnit>* pending_key_units;
    guint64 cur_fpn;
    // Set on the "video" pad only: it asks for a key unit when its stream has gone without one
    // for too long, when a frame comes (see pad_chain) and on the pipeline clock, as a stream
    // whose frames stopped coming (a still screen whose unchanged frames are dropped) still holds
    // its last frames unwritten.
    bool asks_key_units;
    // Running time of the last key frame that passed (or of the first buffer), and of the last
    // request made since; GST_CLOCK_TIME_NONE when none. Guarded by lock.
    GstClockTime last_key_running_time;
    GstClockTime last_request_running_time;
    guint key_unit_count;
    // The clock wait for the next request (owned; none while the element is not playing or the
    // stream has ended) and the running time at which that request is due, which it was set up
    // for. Guarded by lock.
    GstClockID key_unit_wait;
    GstClockTime armed_due;
    // The stream ended: no request until it starts again or flushes.
    bool ended;
};

namespace vuqsplitsink {

void ensure_debug_category();

// A copy of the element's pads (all of them, or its sink pads), each with its own reference,
// taken under the element's object lock. Free with g_list_free_full(list, gst_object_unref).
GList* copy_pads(GstElement* element, bool sink_pads_only);

// The location pattern as the inner element holds it, or the default pattern when unset.
std::string read_location(GstElement* inner);

// Answer to the inner element's format-location-full: names the new file, creates its
// directory and announces it (new-location, then muxer-ready).
std::string format_location(GstVuqSplitSink* self, GstElement* inner, GstSample* sample);
void emit_new_location(GstVuqSplitSink* self, const std::string& path);
void emit_muxer_ready(GstVuqSplitSink* self, GstElement* muxer);

// The longest stretch of running time the "video" pad lets its stream go without a key frame
// before it asks upstream for one. The inner element writes a stretch of the recording only
// once the key frame after it arrives, so this bounds both what it holds in memory and what a
// crash of the process loses, whatever the encoder's own key-frame settings.
inline constexpr GstClockTime key_unit_interval = 5 * GST_SECOND;

// Counting chain function of every split-sink pad; the "video" pad also asks for key units.
GstFlowReturn pad_chain(GstPad* pad, GstObject* parent, GstBuffer* buffer);
// Upstream-event probe of the "video" pad: copies force-key-unit requests to the auxiliary
// video pads.
GstPadProbeReturn video_pad_probe(GstPad* pad, GstPadProbeInfo* info, gpointer user_data);
// Downstream-event probe of the "video" pad: a flush or the end of the stream cancels the clock
// wait for the next key-unit request.
GstPadProbeReturn video_pad_stream_probe(GstPad* pad, GstPadProbeInfo* info, gpointer user_data);
// The clock waits of the element's "video" pad follow its state: set up when it starts playing
// (with the clock and base time it plays on), cancelled when it stops. Called by change_state
// before the children change.
void key_unit_waits_follow(GstElement* element, GstStateChange transition);
// Cancels the pad's clock wait, for good: a released pad asks nothing any more.
void cancel_key_unit_wait(GstVuqSplitSinkPadSink* pad);

} // namespace vuqsplitsink
