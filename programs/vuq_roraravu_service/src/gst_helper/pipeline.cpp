#include "gst_helper/pipeline.hpp"

#include "gst_helper/errors.hpp"
#include "gst_helper/init.hpp"
#include "gst_helper/ref.hpp"

#include "vuq_base/logging.hpp"
#include "vuq_base/panic.hpp"

#include <fmt/format.h>
#include <gst/audio/gstaudiobasesrc.h>

namespace vuq_roraravu_service_lib::gst_helper {

using vuq_base::Error;
using vuq_base::Result;

std::string_view state_name(GstState state) {
    switch (state) {
    case GST_STATE_VOID_PENDING: return "VoidPending";
    case GST_STATE_NULL: return "Null";
    case GST_STATE_READY: return "Ready";
    case GST_STATE_PAUSED: return "Paused";
    case GST_STATE_PLAYING: return "Playing";
    }
    return "VoidPending";
}

Result<void> pipeline_set_state_sync(GstElement* pipeline, GstState state) {
    switch (gst_element_set_state(pipeline, state)) {
    case GST_STATE_CHANGE_FAILURE:
        return vuq_base::fail(fmt::format("Cannot set pipeline state to {}", state_name(state)));
    case GST_STATE_CHANGE_SUCCESS:
    case GST_STATE_CHANGE_NO_PREROLL:
        return {};
    case GST_STATE_CHANGE_ASYNC:
        break;
    }
    GstState current = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    if (gst_element_get_state(pipeline, &current, &pending, GST_CLOCK_TIME_NONE) ==
        GST_STATE_CHANGE_FAILURE) {
        return vuq_base::fail("Element failed to change its state");
    }
    // One thread makes every state change of the pipeline, so nothing can have moved it on.
    if (current != state || pending != GST_STATE_VOID_PENDING) {
        vuq_base::panic(fmt::format("Pipeline is in state {} (pending {}) after changing to {}",
                                    state_name(current), state_name(pending), state_name(state)));
    }
    return {};
}

bool send_eos_when_playing(GstElement* pipeline, GstClockTime settle) {
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline, &state, nullptr, settle);
    if (state != GST_STATE_PLAYING) return false;
    gst_element_send_event(pipeline, gst_event_new_eos());
    return true;
}

std::optional<Error> bus_get_error(GstBin* bin, GstBus* bus) {
    while (true) {
        Ref<GstMessage> message = adopt(gst_bus_pop(bus));
        if (!message) return std::nullopt;
        if (GST_MESSAGE_TYPE(message.get()) != GST_MESSAGE_ERROR) continue;
        msg_create_dot_file(bin, message.get());
        return gst_error_to_anyhow(message.get());
    }
}

void bin_create_dot_file(GstBin* bin, std::string_view name, bool read_properties) {
    std::string file_name = fmt::format("{}-{}", object_name(bin), name);
    constexpr auto kProperties = GST_DEBUG_GRAPH_SHOW_NON_DEFAULT_PARAMS | GST_DEBUG_GRAPH_SHOW_FULL_PARAMS;
    const auto details = read_properties ? GST_DEBUG_GRAPH_SHOW_VERBOSE
                                         : static_cast<GstDebugGraphDetails>(GST_DEBUG_GRAPH_SHOW_VERBOSE & ~kProperties);
    GST_DEBUG_BIN_TO_DOT_FILE_WITH_TS(bin, details, file_name.c_str());
}

std::optional<std::string> dot_file_name_for_message(GstMessage* message) {
    GstObject* source = GST_MESSAGE_SRC(message);
    const bool from_pipeline = source != nullptr && GST_IS_PIPELINE(source);
    std::string label = source == nullptr ? "no_obj" : from_pipeline ? "pipeline" : object_name(source);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
        return fmt::format("eos-{}", label);
    case GST_MESSAGE_ERROR:
        return fmt::format("error-{}", label);
    case GST_MESSAGE_STATE_CHANGED: {
        if (!from_pipeline) return std::nullopt;
        GstState old_state = GST_STATE_VOID_PENDING;
        GstState new_state = GST_STATE_VOID_PENDING;
        gst_message_parse_state_changed(message, &old_state, &new_state, nullptr);
        VUQ_TRACE(kLogTarget, "Pipeline change state {} to {}", state_name(old_state),
                  state_name(new_state));
        return fmt::format("{}_{}", state_name(old_state), state_name(new_state));
    }
    default:
        return std::nullopt;
    }
}

void msg_create_dot_file(GstBin* bin, GstMessage* message) {
    if (auto name = dot_file_name_for_message(message)) {
        bin_create_dot_file(bin, *name, GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR);
    }
}

namespace {

Result<void> set_one_element_timestamping(GstElement* element) {
    if (GST_IS_AUDIO_BASE_SRC(element)) {
        VUQ_TRACE(kLogTarget, "clock {}", object_name(element));
        g_object_set(element, "provide-clock", FALSE, nullptr);
    } else if (GParamSpec* spec =
                   g_object_class_find_property(G_OBJECT_GET_CLASS(element), "do-timestamp");
               spec != nullptr && spec->value_type == G_TYPE_BOOLEAN) {
        g_object_set(element, "do-timestamp", TRUE, nullptr);
        VUQ_TRACE(kLogTarget, "timestamp {}", object_name(element));
    }
    if (!GST_IS_BIN(element)) return {};

    Ref<GstIterator> sources = adopt(gst_bin_iterate_sources(GST_BIN(element)));
    Value item;
    while (true) {
        switch (gst_iterator_next(sources.get(), item.get())) {
        case GST_ITERATOR_OK: {
            auto* child = GST_ELEMENT(g_value_get_object(item.get()));
            auto done = set_one_element_timestamping(child);
            g_value_reset(item.get());
            if (!done) return done;
            break;
        }
        case GST_ITERATOR_DONE:
            return {};
        case GST_ITERATOR_RESYNC:
            return std::unexpected(Error("Resync").context("Cannot get bin sources iterator"));
        case GST_ITERATOR_ERROR:
            return std::unexpected(Error("Error").context("Cannot get bin sources iterator"));
        }
    }
}

} // namespace

Result<void> set_src_elements_timestamping(GstElement* element) {
    return set_one_element_timestamping(element);
}

} // namespace vuq_roraravu_service_lib::gst_helper
