#pragma once
// Pipeline state changes that wait for completion, the first error of a bus as an error value,
// graph dumps into the run directory, and live timestamping of capture sources.

#include "vuq_base/error.hpp"

#include <gst/gst.h>

#include <optional>
#include <string>
#include <string_view>

namespace vuq_roraravu_service_lib::gst_helper {

// "VoidPending", "Null", "Ready", "Paused", "Playing".
std::string_view state_name(GstState state);

// Requests the state and, when the change is asynchronous, waits for it.
// Errors: "Cannot set pipeline state to {state}", "Element failed to change its state".
vuq_base::Result<void> pipeline_set_state_sync(GstElement* pipeline, GstState state);

// Pops messages up to and including the first Error message, dumps a graph of `bin` for it and
// returns it as an error value; nothing when the bus holds no Error message.
std::optional<vuq_base::Error> bus_get_error(GstBin* bin, GstBus* bus);

// Writes the graph of `bin` as "<time>-<bin name>-<name>.dot" into GST_DEBUG_DUMP_DOT_DIR.
void bin_create_dot_file(GstBin* bin, std::string_view name);

// The graph name for a bus message ("eos-pipeline", "error-src", "Null_Ready"), or nothing when
// the message gets no graph.
std::optional<std::string> dot_file_name_for_message(GstMessage* message);

// Dumps the graph of `bin` under the name derived from `message`, if it has one.
void msg_create_dot_file(GstBin* bin, GstMessage* message);

// Audio base sources stop providing the clock; other sources with a boolean "do-timestamp"
// stamp their buffers; bins are walked through their source elements.
vuq_base::Result<void> set_src_elements_timestamping(GstElement* element);

} // namespace vuq_roraravu_service_lib::gst_helper
