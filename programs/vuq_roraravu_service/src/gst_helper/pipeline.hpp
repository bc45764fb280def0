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
// Errors: "Cannot set pipeline state to {state}", "Element failed to change its state", and
// "Pipeline is in state … after changing to …" when it settled in another state.
vuq_base::Result<void> pipeline_set_state_sync(GstElement* pipeline, GstState state);

// Asks a running pipeline to drain. A pending state change is waited for first (up to `settle`):
// while a live pipeline goes to Playing its streaming threads wait in the sinks, and a source asked
// for end-of-stream then would wait for them while the pipeline's state lock is held, so neither
// could ever finish. Sends end-of-stream and returns true when the pipeline plays; returns false
// and sends nothing when it does not (nothing has reached its sinks then).
bool send_eos_when_playing(GstElement* pipeline, GstClockTime settle = 5 * GST_SECOND);

// Pops messages up to and including the first Error message, dumps a graph of `bin` for it and
// returns it as an error value; nothing when the bus holds no Error message.
std::optional<vuq_base::Error> bus_get_error(GstBin* bin, GstBus* bus);

// Writes the graph of `bin` as "<time>-<bin name>-<name>.dot" into GST_DEBUG_DUMP_DOT_DIR, the
// time counted from GStreamer's start as GStreamer does. Credentials in it (values of password,
// token and key properties, passwords inside URLs) show only that they are set. With
// `read_properties` false the elements' properties are left out: reading them can call into an
// element that failed (pulsesrc without a sound server aborts the process there). They are read on
// a thread of their own, for at most two seconds: a source whose server has stopped answering
// (pulsesrc asks its server for its volume) leaves them out, of this graph and of the bin's later
// ones until it answers.
void bin_create_dot_file(GstBin* bin, std::string_view name, bool read_properties = true);

// Takes the moment GStreamer starts as the origin of the graph files' time prefixes.
void note_graph_time_origin();

// The graph name for a bus message ("eos-pipeline", "error-src", "Null_Ready"), or nothing when
// the message gets no graph.
std::optional<std::string> dot_file_name_for_message(GstMessage* message);

// Dumps the graph of `bin` under the name derived from `message`, if it has one; the graph of an
// Error message goes without properties.
void msg_create_dot_file(GstBin* bin, GstMessage* message);

// Audio base sources stop providing the clock; other sources with a boolean "do-timestamp"
// stamp their buffers; bins are walked through their source elements.
vuq_base::Result<void> set_src_elements_timestamping(GstElement* element);

} // namespace vuq_roraravu_service_lib::gst_helper
