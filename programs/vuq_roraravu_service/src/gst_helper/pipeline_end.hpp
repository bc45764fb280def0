#pragma once
// Ending a recording pipeline, and starting one, without the calling thread (the service's main
// loop) ever waiting on one of the pipeline's threads beyond a bound.
//
// A capture source can stall inside a call to its server (an X server that stopped, a remote
// display behind a dead network) while it holds its own locks. Handing such a source an
// end-of-stream event, or changing its state, then blocks the caller for as long as the server
// does not answer. So every call into the pipeline that can wait on a streaming thread runs on a
// thread of its own, and the caller only waits for its outcome, with a deadline:
//
//   gst_helper::EndOutcome end = gst_helper::end_pipeline(std::move(pipeline), true, bounds,
//                                                       [](GstMessage* m) { /* graphs, errors */ });
//   if (!end.stalled_sources.empty()) ...   // finished without them; the files are complete
//
// A source that has not passed the end-of-stream on after `source_answer` may have stalled: the
// end-of-stream is handed to the element after it instead, so everything that reached the muxer
// still becomes a complete file; it is named as stalled unless it then sends the end-of-stream
// itself (its stream was only held up behind a stalled one). The sinks are taken down before the
// rest, so their files are closed even when a stalled source keeps the pipeline from stopping;
// such a pipeline is left to a background thread, which releases it once its source comes back.

#include "gst_helper/ref.hpp"

#include "vuq_base/error.hpp"

#include <gst/gst.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vuq_roraravu_service_lib::gst_helper {

struct EndBounds {
    // For the end-of-stream to reach the sinks.
    std::chrono::milliseconds eos{std::chrono::seconds(60)};
    // Once the pipeline has reported an error: an error that stops the data flow keeps the
    // end-of-stream from ever arriving.
    std::chrono::milliseconds after_error{std::chrono::seconds(5)};
    // For each source to pass the end-of-stream on; a well-behaved source does so at once.
    std::chrono::milliseconds source_answer{std::chrono::seconds(5)};
    // For the sinks, and then the rest of the pipeline, to reach NULL.
    std::chrono::milliseconds state_change{std::chrono::seconds(5)};
};

struct EndOutcome {
    // The pipeline played and was asked to drain.
    bool drained = false;
    // The end-of-stream reached the sinks (their files are complete).
    bool eos = false;
    // Names of the sources that did not pass the end-of-stream on in time, or that keep the
    // pipeline from stopping. A source that was only held up downstream (behind a muxer waiting
    // for a stalled source) and sends its end-of-stream once the stalled one is ended is not one.
    std::vector<std::string> stalled_sources;
    // Every sink reached NULL: their files are closed.
    bool sinks_stopped = false;
    // The pipeline reached NULL in time; otherwise a background thread still holds it.
    bool stopped = false;
    // Why the pipeline did not reach NULL, when it refused or failed.
    std::optional<vuq_base::Error> stop_error;
};

// Asks a playing pipeline to drain (when `drain`), reads its bus until the end-of-stream or the
// bounds pass, handing every message read to `on_message` on the calling thread, and takes the
// pipeline to NULL, its sinks first. The pipeline is released when this returns, or by the
// background thread once it has stopped.
EndOutcome end_pipeline(Ref<GstElement> pipeline, bool drain, const EndBounds& bounds,
                        const std::function<void(GstMessage*)>& on_message);

// `pipeline_set_state_sync` that waits at most `bound`. After the bound the change goes on on a
// background thread, which takes the pipeline to NULL and releases it once the change is over
// (`left_behind` is then set: the caller must not change its state any more); the error names the
// elements still changing their state.
vuq_base::Result<void> set_state_bounded(const Ref<GstElement>& pipeline, GstState state,
                                         std::chrono::milliseconds bound, bool& left_behind);

} // namespace vuq_roraravu_service_lib::gst_helper
