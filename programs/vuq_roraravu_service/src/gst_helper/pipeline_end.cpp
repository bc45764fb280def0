#include "gst_helper/pipeline_end.hpp"

#include "gst_helper/element_walk.hpp"
#include "gst_helper/errors.hpp"
#include "gst_helper/init.hpp"
#include "gst_helper/pipeline.hpp"

#include "vuq_base/logging.hpp"
#include "vuq_base/panic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace vuq_roraravu_service_lib::gst_helper {

using vuq_base::Error;
using vuq_base::Result;

namespace {

using Clock = std::chrono::steady_clock;

// For a source held up behind a stalled one to send its end-of-stream once the stream moves again.
constexpr std::chrono::seconds kHeldUpSourceGrace{1};

// How far a background job got, for a caller that waits with a deadline.
struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    int step = 0;
    std::optional<Error> error;

    void reach(int reached, std::optional<Error> failure = std::nullopt) {
        {
            std::lock_guard lock(mutex);
            step = reached;
            if (failure) error = std::move(failure);
        }
        changed.notify_all();
    }
    bool wait_for_step(int wanted, Clock::time_point deadline) {
        std::unique_lock lock(mutex);
        return changed.wait_until(lock, deadline, [&] { return step >= wanted; });
    }
};

// Runs `job` on a thread of its own that nobody joins: it may stay blocked for as long as an
// element does, and must not keep the caller waiting.
template <class Job>
void run_detached(const char* name, Job job) {
    try {
        std::thread([name, job = std::move(job)]() mutable {
            vuq_base::set_current_thread_name(name);
            job();
        }).detach();
    } catch (const std::system_error&) {
        vuq_base::panic("failed to spawn thread");
    }
}

std::vector<Ref<GstElement>> children_flagged(GstBin* bin, GstElementFlags flag) {
    std::vector<Ref<GstElement>> found;
    GST_OBJECT_LOCK(bin);
    for (GList* l = bin->children; l != nullptr; l = l->next) {
        if (GST_OBJECT_FLAG_IS_SET(l->data, flag)) found.push_back(borrow(GST_ELEMENT(l->data)));
    }
    GST_OBJECT_UNLOCK(bin);
    return found;
}

bool has_eos(GstPad* pad) {
    GstEvent* eos = gst_pad_get_sticky_event(pad, GST_EVENT_EOS, 0);
    if (eos == nullptr) return false;
    gst_event_unref(eos);
    return true;
}

// A source, its pads and the pads its data goes to.
struct SourceOutputs {
    Ref<GstElement> element;
    std::vector<Ref<GstPad>> pads;
    std::vector<Ref<GstPad>> peers;
    std::shared_ptr<Progress> sent;  // step 1 once the source took its end-of-stream
    // It had not passed the end-of-stream on when sources were due to answer.
    bool late = false;

    bool took_eos() const {
        std::lock_guard lock(sent->mutex);
        return sent->step >= 1;
    }
    bool passed_eos() const {
        return took_eos() &&
               std::all_of(peers.begin(), peers.end(), [](const Ref<GstPad>& peer) { return has_eos(peer.get()); });
    }
    // The source's own thread has sent the end-of-stream out of its pads; one ended after it by
    // the drain gets it only at its peers. A source whose stream was held up downstream (a muxer
    // waiting for a stalled source's data) does so once the stream moves again.
    bool answered() const {
        return took_eos() &&
               std::all_of(pads.begin(), pads.end(), [](const Ref<GstPad>& pad) { return has_eos(pad.get()); });
    }
};

std::vector<SourceOutputs> source_outputs(GstBin* pipeline) {
    std::vector<SourceOutputs> sources;
    for (Ref<GstElement>& element : children_flagged(pipeline, GST_ELEMENT_FLAG_SOURCE)) {
        SourceOutputs outputs{std::move(element), {}, {}, std::make_shared<Progress>()};
        outputs.pads = src_pads_snapshot(outputs.element.get());
        for (const Ref<GstPad>& pad : outputs.pads) {
            if (Ref<GstPad> peer = adopt(gst_pad_get_peer(pad.get()))) outputs.peers.push_back(std::move(peer));
        }
        sources.push_back(std::move(outputs));
    }
    return sources;
}

// The late sources that never sent the end-of-stream themselves are the stalled ones. Those held
// up behind a stalled one get their stream moving once the stalled one is ended after it, and
// then answer; they are given `grace` for that, counted from the end of the drain.
void name_stalled_sources(const std::vector<SourceOutputs>& sources, std::chrono::milliseconds grace,
                          EndOutcome& outcome) {
    const auto until = Clock::now() + grace;
    auto unanswered = [&] {
        return std::any_of(sources.begin(), sources.end(),
                           [](const SourceOutputs& s) { return s.late && !s.answered(); });
    };
    while (unanswered() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const SourceOutputs& source : sources) {
        if (!source.late) continue;
        const std::string name = object_name(source.element.get());
        if (source.answered()) {
            VUQ_INFO(kLogTarget, "The source \"{}\" passed the end-of-stream on once the stream after it moved "
                                 "again: it was held up downstream, not stalled",
                     name);
            continue;
        }
        outcome.stalled_sources.push_back(name);
    }
}

bool is_playing(GstElement* pipeline) {
    // A pending change is waited for first: while a live pipeline goes to Playing its streaming
    // threads wait in the sinks, and a source asked for end-of-stream then would never answer.
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline, &state, nullptr, 5 * GST_SECOND);
    return state == GST_STATE_PLAYING;
}

// Sends end-of-stream into each source on a thread of its own and reads the bus until it reaches
// the sinks. Sources that have not passed it on by `source_answer` are ended downstream of them.
void drain_sources(GstElement* pipeline, std::vector<SourceOutputs>& sources, const EndBounds& bounds,
                   const std::function<void(GstMessage*)>& on_message, EndOutcome& outcome) {
    const auto started = Clock::now();
    for (const SourceOutputs& source : sources) {
        run_detached("eos", [element = borrow(source.element.get()), sent = source.sent] {
            gst_element_send_event(element.get(), gst_event_new_eos());
            sent->reach(1);
        });
    }
    outcome.drained = true;
    VUQ_DEBUG(kLogTarget, "End-of-stream sent into {} source(s)", sources.size());

    auto bus = adopt(gst_element_get_bus(pipeline));
    auto deadline = started + bounds.eos;
    const auto answer_deadline = started + bounds.source_answer;
    bool checked_sources = false;
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) return;
        if (!checked_sources && now >= answer_deadline) {
            checked_sources = true;
            for (SourceOutputs& source : sources) {
                if (source.passed_eos()) continue;
                const std::string name = object_name(source.element.get());
                VUQ_WARN(kLogTarget, "The source \"{}\" did not pass the end-of-stream on within {} ms; ending its "
                                     "stream after it",
                         name, bounds.source_answer.count());
                source.late = true;
                std::vector<Ref<GstPad>> peers;
                for (const Ref<GstPad>& peer : source.peers) peers.push_back(borrow(peer.get()));
                run_detached("eos-after-source", [peers = std::move(peers)] {
                    for (const Ref<GstPad>& peer : peers) {
                        if (!has_eos(peer.get())) gst_pad_send_event(peer.get(), gst_event_new_eos());
                    }
                });
            }
        }
        const auto until = checked_sources ? deadline : std::min(deadline, answer_deadline);
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
        auto message = adopt(gst_bus_timed_pop(bus.get(), static_cast<GstClockTime>(std::max<std::int64_t>(wait, 0))));
        if (!message) continue;
        on_message(message.get());
        switch (GST_MESSAGE_TYPE(message.get())) {
        case GST_MESSAGE_ERROR: deadline = std::min(deadline, Clock::now() + bounds.after_error); break;
        case GST_MESSAGE_EOS:
            VUQ_DEBUG(kLogTarget, "End-of-stream reached the sinks");
            outcome.eos = true;
            return;
        default: break;
        }
    }
}

void drain(GstElement* pipeline, const EndBounds& bounds, const std::function<void(GstMessage*)>& on_message,
           EndOutcome& outcome) {
    std::vector<SourceOutputs> sources = source_outputs(GST_BIN(pipeline));
    drain_sources(pipeline, sources, bounds, on_message, outcome);
    name_stalled_sources(sources, kHeldUpSourceGrace, outcome);
}

// The non-bin elements of `bin` whose state change is under way.
std::vector<std::string> changing(GstBin* bin) {
    std::vector<std::string> names;
    auto elements = elements_inside(bin);
    if (!elements) return names;
    for (const Ref<GstElement>& element : *elements) {
        if (GST_IS_BIN(element.get())) continue;
        GST_OBJECT_LOCK(element.get());
        const GstState pending = GST_STATE_PENDING(element.get());
        GST_OBJECT_UNLOCK(element.get());
        if (pending != GST_STATE_VOID_PENDING) names.push_back(object_name(element.get()));
    }
    return names;
}

std::string quoted_names(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += ", ";
        text += fmt::format("\"{}\"", name);
    }
    return text;
}

} // namespace

EndOutcome end_pipeline(Ref<GstElement> pipeline, bool drain_first, const EndBounds& bounds,
                        const std::function<void(GstMessage*)>& on_message) {
    EndOutcome outcome;
    if (!pipeline) return outcome;
    if (drain_first && is_playing(pipeline.get())) drain(pipeline.get(), bounds, on_message, outcome);

    // The sinks first: their files are closed even when a source keeps the rest from stopping.
    auto progress = std::make_shared<Progress>();
    std::vector<Ref<GstElement>> sinks = children_flagged(GST_BIN(pipeline.get()), GST_ELEMENT_FLAG_SINK);
    run_detached("pipeline-stop", [pipeline = borrow(pipeline.get()), sinks = std::move(sinks), progress]() mutable {
        for (const Ref<GstElement>& sink : sinks) {
            // Locked, so that the pipeline's own steps down (to PAUSED, READY) do not bring it
            // back up, which would open its file again.
            gst_element_set_locked_state(sink.get(), TRUE);
            gst_element_set_state(sink.get(), GST_STATE_NULL);
        }
        sinks.clear();
        progress->reach(1);
        auto stopped = pipeline_set_state_sync(pipeline.get(), GST_STATE_NULL);
        progress->reach(2, stopped ? std::nullopt : std::optional<Error>(std::move(stopped.error())));
        // The last reference may go here, long after the caller has moved on.
        pipeline.reset();
    });
    outcome.sinks_stopped = progress->wait_for_step(1, Clock::now() + bounds.state_change);
    outcome.stopped = progress->wait_for_step(2, Clock::now() + bounds.state_change);
    if (outcome.stopped) {
        std::lock_guard lock(progress->mutex);
        outcome.stop_error = std::move(progress->error);
    } else {
        for (std::string& name : changing(GST_BIN(pipeline.get()))) {
            if (std::find(outcome.stalled_sources.begin(), outcome.stalled_sources.end(), name) ==
                outcome.stalled_sources.end()) {
                outcome.stalled_sources.push_back(std::move(name));
            }
        }
        VUQ_WARN(kLogTarget, "The pipeline did not stop within {} ms ({} still stopping); it is left to stop in the "
                             "background",
                 bounds.state_change.count(), quoted_names(outcome.stalled_sources));
    }
    return outcome;
}

Result<void> set_state_bounded(const Ref<GstElement>& pipeline, GstState state, std::chrono::milliseconds bound,
                               bool& left_behind) {
    left_behind = false;
    auto progress = std::make_shared<Progress>();
    run_detached("pipeline-state", [pipeline = borrow(pipeline.get()), state, progress] {
        auto changed = pipeline_set_state_sync(pipeline.get(), state);
        bool abandoned = false;
        {
            std::lock_guard lock(progress->mutex);
            // Step -1: the caller gave up waiting and left the pipeline to this thread.
            abandoned = progress->step < 0;
            progress->step = 1;
            if (!changed) progress->error = std::move(changed.error());
        }
        progress->changed.notify_all();
        if (abandoned) (void)pipeline_set_state_sync(pipeline.get(), GST_STATE_NULL);
    });
    {
        std::unique_lock lock(progress->mutex);
        if (progress->changed.wait_for(lock, bound, [&] { return progress->step >= 1; })) {
            if (progress->error) return vuq_base::fail(std::move(*progress->error));
            return {};
        }
        progress->step = -1;
    }
    left_behind = true;
    const auto names = changing(GST_BIN(pipeline.get()));
    return vuq_base::fail(fmt::format("The pipeline did not reach the state {} within {} seconds{}", state_name(state),
                                      std::chrono::duration_cast<std::chrono::seconds>(bound).count(),
                                      names.empty() ? std::string()
                                                    : fmt::format("; still waiting for {}", quoted_names(names))));
}

} // namespace vuq_roraravu_service_lib::gst_helper
