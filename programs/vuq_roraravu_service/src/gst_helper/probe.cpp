#include "gst_helper/probe.hpp"

#include "gst_helper/element_walk.hpp"
#include "gst_helper/errors.hpp"
#include "gst_helper/init.hpp"
#include "gst_helper/pipeline.hpp"
#include "gst_helper/weak_ref.hpp"

#include "vuq_base/logging.hpp"

#include <gst/app/gstappsink.h>
#include <gst/base/gstbasesrc.h>

#include <fmt/format.h>

#include <shared_mutex>
#include <vector>

namespace vuq_roraravu_service_lib::gst_helper {

using vuq_base::Error;
using vuq_base::Result;

namespace {

using Clock = std::chrono::steady_clock;
using Counter = std::atomic<std::uint64_t>;

// Every probe sink of one run; pad-added handlers append from streaming threads.
struct Sinks {
    std::shared_mutex mutex;
    std::vector<ProbeSink> entries;
};

// What the appsink's sample callback holds.
struct SampleCallbackData {
    std::weak_ptr<Counter> counter;
    std::optional<std::uint64_t> target;
};

GstFlowReturn on_new_sample(GstAppSink* appsink, gpointer user_data) {
    GstSample* sample = gst_app_sink_pull_sample(appsink);
    if (sample == nullptr) return GST_FLOW_EOS;
    gst_sample_unref(sample);
    const auto* data = static_cast<const SampleCallbackData*>(user_data);
    // A sink that outlives its run (a late buffer) has nobody left to count for.
    std::shared_ptr<Counter> counter = data->counter.lock();
    if (!counter) return GST_FLOW_OK;
    // Counted with and without a target: a run must see data to succeed.
    const std::uint64_t count = counter->fetch_add(1) + 1;
    if (data->target) {
        VUQ_TRACE(kLogTarget, "{} reached sample no: {} of {}", object_name(appsink), count,
                  *data->target);
    }
    return GST_FLOW_OK;
}

// A probe sink linked to `pad`; the caller records it in the run's list.
Result<ProbeSink> attach_probe_sink(GstBin* pipeline, GstPad* pad, std::optional<std::uint64_t> target,
                                    bool sync_with_parent) {
    auto sink = bin_add_probe_sink(pipeline, target, sync_with_parent);
    if (!sink) return sink;
    Ref<GstObject> parent = adopt(gst_pad_get_parent(pad));
    VUQ_TRACE(kLogTarget, "probe auto link {} {} to sink {}", object_name(parent.get()),
              object_name(pad), object_name(sink->appsink.get()));
    auto sink_pads = sink_pads_snapshot(sink->appsink.get());
    Ref<GstPad> sink_pad = sink_pads.empty() ? Ref<GstPad>() : std::move(sink_pads.front());
    if (!sink_pad) {
        return vuq_base::fail(fmt::format("Cannot link pad {} to sink pad of {}", object_name(pad),
                                          object_name(sink->appsink.get())));
    }
    if (auto linked = context_cannot_link_pad_to_sink_pad(pad, sink_pad.get()); !linked) {
        return std::unexpected(std::move(linked.error()));
    }
    return sink;
}

// What a pad-added handler of a run holds: nothing that keeps the run alive.
struct PadAddedData {
    std::optional<std::uint64_t> target;
    std::weak_ptr<Sinks> sinks;
    WeakRef<GstElement> pipeline;

    static void destroy(gpointer data, GClosure*) { delete static_cast<PadAddedData*>(data); }
};

void on_pad_added(GstElement*, GstPad* pad, gpointer user_data) {
    // A pad the caller links as it appears (a chain waiting for a sometimes pad) is not the
    // probe's to end.
    if (!GST_PAD_IS_SRC(pad) || gst_pad_is_linked(pad)) return;
    auto* data = static_cast<PadAddedData*>(user_data);
    std::shared_ptr<Sinks> sinks = data->sinks.lock();
    Ref<GstElement> pipeline = data->pipeline.get();
    // A pad that appears after the run is over has no probe to report to.
    if (!sinks || !pipeline) return;
    auto sink = attach_probe_sink(GST_BIN(pipeline.get()), pad, data->target, true);
    if (!sink) {
        VUQ_ERROR(kLogTarget, "{}", sink.error().full_text());
        return;
    }
    std::unique_lock lock(sinks->mutex);
    sinks->entries.push_back(std::move(*sink));
}

// The pipeline's top-level elements none of whose src pads is linked.
Result<std::vector<Ref<GstElement>>> unlinked_elements(GstBin* pipeline) {
    std::vector<Ref<GstElement>> kept;
    Ref<GstIterator> elements = adopt(gst_bin_iterate_elements(pipeline));
    Value item;
    while (true) {
        switch (gst_iterator_next(elements.get(), item.get())) {
        case GST_ITERATOR_OK: {
            auto* element = GST_ELEMENT(g_value_get_object(item.get()));
            bool any_linked = false;
            for (const auto& pad : src_pads_snapshot(element)) any_linked = any_linked || gst_pad_is_linked(pad.get());
            if (!any_linked) kept.push_back(borrow(element));
            g_value_reset(item.get());
            break;
        }
        case GST_ITERATOR_DONE:
            return kept;
        case GST_ITERATOR_RESYNC:
            return vuq_base::fail("Resync");
        case GST_ITERATOR_ERROR:
            return vuq_base::fail("Error");
        }
    }
}

Result<void> set_null(GstElement* pipeline) {
    if (gst_element_set_state(pipeline, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE) {
        return vuq_base::fail("Element failed to change its state");
    }
    return {};
}

// Whether there is at least one probe sink and each has `required` samples; logs each visited
// sink when `log_each` is set.
bool every_sink_reached(Sinks& sinks, std::uint64_t required, bool log_each) {
    std::shared_lock lock(sinks.mutex);
    if (sinks.entries.empty()) return false;
    for (const ProbeSink& entry : sinks.entries) {
        const std::uint64_t count = entry.counter->load();
        if (log_each) {
            VUQ_TRACE(kLogTarget, "sink {} received {}", object_name(entry.appsink.get()), count);
        }
        if (count < required) return false;
    }
    return true;
}

enum class Progress { Continue, Finished };

bool is_playing(GstElement* pipeline) {
    GstState state = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline, &state, &pending, 0);
    return state == GST_STATE_PLAYING && pending == GST_STATE_VOID_PENDING;
}

// Whether any source inside the pipeline is live (its sinks then never wait to preroll).
bool is_live(GstElement* pipeline) {
    bool live = false;
    Ref<GstIterator> elements = adopt(gst_bin_iterate_recurse(GST_BIN(pipeline)));
    gst_iterator_foreach(
        elements.get(),
        [](const GValue* item, gpointer found) {
            auto* element = static_cast<GObject*>(g_value_get_object(item));
            if (GST_IS_BASE_SRC(element) && gst_base_src_is_live(GST_BASE_SRC(element))) {
                *static_cast<bool*>(found) = true;
            }
        },
        &live);
    return live;
}

Result<Progress> check_progress(Probe& probe, Sinks& sinks, Clock::time_point start) {
    GstElement* pipeline = probe.pipeline.get();
    // A run whose outputs produced nothing has not reached any target, so an empty sink list
    // never counts as done.
    if (probe.num_samples && every_sink_reached(sinks, *probe.num_samples, false)) {
        VUQ_TRACE(kLogTarget, "reached desired number of samples");
        gst_element_send_event(pipeline, gst_event_new_eos());
        if (auto stopped = set_null(pipeline); !stopped) return std::unexpected(std::move(stopped.error()));
        return Progress::Finished;
    }
    const auto elapsed = Clock::now() - start;
    if (!probe.eos_sent->load() && elapsed >= probe.eos_timeout) {
        VUQ_TRACE(kLogTarget, "eos timeout reached");
        // A pipeline still waiting to preroll has a streaming thread blocked in a sink; a source
        // asked for end-of-stream then waits for that thread while holding the pipeline's state
        // lock, and nothing could stop the pipeline any more. Such a pipeline is left to the time
        // limit. Live pipelines never wait to preroll.
        if (is_playing(pipeline) || is_live(pipeline)) {
            gst_element_send_event(pipeline, gst_event_new_eos());
        } else {
            VUQ_TRACE(kLogTarget, "pipeline waits to preroll, end-of-stream not sent");
        }
        probe.eos_sent->store(true);
    }
    if (elapsed >= probe.timeout) {
        VUQ_TRACE(kLogTarget, "failed timeout reached");
        bin_create_dot_file(probe.bin(), "timeout_reached");
        if (auto stopped = set_null(pipeline); !stopped) return std::unexpected(std::move(stopped.error()));
        return vuq_base::fail(fmt::format(
            "Probe run time exceeded {} seconds",
            std::chrono::duration_cast<std::chrono::seconds>(probe.timeout).count()));
    }
    return Progress::Continue;
}

constexpr GstClockTime kPollInterval = 100 * GST_MSECOND;

// The pipeline refused PLAYING: the first error it posted explains why better than the refusal.
Error playing_refused(Probe& probe, GstBus* bus, Error prepared) {
    while (true) {
        Ref<GstMessage> message = adopt(gst_bus_timed_pop(bus, kPollInterval));
        if (!message) {
            gst_element_set_state(probe.pipeline.get(), GST_STATE_NULL);
            return prepared;
        }
        msg_create_dot_file(probe.bin(), message.get());
        if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
            VUQ_TRACE(kLogTarget, "got error");
            gst_element_set_state(probe.pipeline.get(), GST_STATE_NULL);
            return gst_error_to_anyhow(message.get());
        }
    }
}

Result<void> run_attempt(Probe& probe, Sinks& sinks, GstBus* bus) {
    {
        std::shared_lock lock(sinks.mutex);
        for (ProbeSink& entry : sinks.entries) entry.counter->exchange(0);
    }
    probe.eos_sent->store(false);
    const Clock::time_point start = Clock::now();

    if (auto playing = context_cannot_set_pipeline_state(probe.pipeline.get()); !playing) {
        return std::unexpected(playing_refused(probe, bus, std::move(playing.error())));
    }
    while (true) {
        Ref<GstMessage> message = adopt(gst_bus_timed_pop(bus, kPollInterval));
        if (message) {
            msg_create_dot_file(probe.bin(), message.get());
            switch (GST_MESSAGE_TYPE(message.get())) {
            case GST_MESSAGE_EOS:
                VUQ_TRACE(kLogTarget, "got eos");
                return set_null(probe.pipeline.get());
            case GST_MESSAGE_ERROR:
                VUQ_TRACE(kLogTarget, "got error");
                gst_element_set_state(probe.pipeline.get(), GST_STATE_NULL);
                return std::unexpected(gst_error_to_anyhow(message.get()));
            default:
                break;
            }
        }
        auto progress = check_progress(probe, sinks, start);
        if (!progress) return std::unexpected(std::move(progress.error()));
        if (*progress == Progress::Finished) return {};
    }
}

} // namespace

Probe ProbeBuilder::build() && {
    Probe probe;
    probe.num_samples = num_samples;
    probe.retries = retries;
    probe.pipeline = adopt(gst_pipeline_new(name.c_str()));
    return probe;
}

Result<ProbeSink> bin_add_probe_sink(GstBin* pipeline, std::optional<std::uint64_t> num_samples,
                                     bool sync_with_parent) {
    auto appsink = context_cannot_create_element("appsink");
    if (!appsink) return std::unexpected(std::move(appsink.error()));
    g_object_set(appsink->get(), "sync", FALSE, nullptr);
    ProbeSink sink{std::move(*appsink), std::make_shared<Counter>(0)};

    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = on_new_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.appsink.get()), &callbacks,
                               new SampleCallbackData{sink.counter, num_samples},
                               [](gpointer data) { delete static_cast<SampleCallbackData*>(data); });

    if (auto added = context_cannot_add_element(pipeline, sink.appsink.get()); !added) {
        return std::unexpected(std::move(added.error()));
    }
    if (sync_with_parent) {
        if (auto synced = context_cannot_sync_element_state(sink.appsink.get()); !synced) {
            return std::unexpected(std::move(synced.error()));
        }
    }
    return sink;
}

Result<void> Probe::run() {
    auto sinks = std::make_shared<Sinks>();

    auto kept = unlinked_elements(bin());
    if (!kept) return std::unexpected(std::move(kept.error()));
    for (const Ref<GstElement>& element : *kept) {
        {
            std::unique_lock lock(sinks->mutex);
            for (const Ref<GstPad>& pad : src_pads_snapshot(element.get())) {
                auto sink = attach_probe_sink(bin(), pad.get(), num_samples, false);
                if (!sink) return std::unexpected(std::move(sink.error()));
                sinks->entries.push_back(std::move(*sink));
            }
        }
        g_signal_connect_data(element.get(), "pad-added", G_CALLBACK(on_pad_added),
                              new PadAddedData{num_samples, sinks, WeakRef<GstElement>(pipeline.get())},
                              PadAddedData::destroy, GConnectFlags(0));
    }

    Ref<GstBus> bus = adopt(gst_element_get_bus(pipeline.get()));
    // Without a target every sink must still have seen something.
    const std::uint64_t required = num_samples.value_or(1);
    const std::uint32_t attempts = retries + 1;
    for (std::uint32_t attempt = 1; attempt <= attempts; ++attempt) {
        if (auto ran = run_attempt(*this, *sinks, bus.get()); !ran) return ran;
        VUQ_TRACE(kLogTarget, "probe run {} of {}, expected samples {}", attempt, attempts, required);
        if (every_sink_reached(*sinks, required, true)) return {};
        VUQ_WARN(kLogTarget, "failed to get expected samples {}, retry...", required);
    }
    return vuq_base::fail("Cannot get desired number of samples");
}

namespace {

GstPadProbeReturn on_pad_event(GstPad*, GstPadProbeInfo* info, gpointer user_data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_PASS;
    const auto* holder = static_cast<const std::weak_ptr<CapsHolder>*>(user_data);
    // Caps that cross after the caller has dropped the holder interest nobody.
    if (std::shared_ptr<CapsHolder> held = holder->lock()) {
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        held->store(caps);
    }
    return GST_PAD_PROBE_PASS;
}

} // namespace

void pad_add_caps_probe(GstPad* pad, std::shared_ptr<CapsHolder> holder) {
    auto* weak = new std::weak_ptr<CapsHolder>(holder);
    holder.reset();
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_BOTH, on_pad_event, weak,
                      [](gpointer data) { delete static_cast<std::weak_ptr<CapsHolder>*>(data); });
}

} // namespace vuq_roraravu_service_lib::gst_helper
