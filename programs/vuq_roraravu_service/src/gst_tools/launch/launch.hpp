#pragma once
// The `launch` tool: runs a pipeline given in GStreamer's description syntax, reports its bus
// messages in the log at debug level and stops at end-of-stream or an error; an interrupt signal
// makes the pipeline drain first.
//
//   auto ran = gst_tools::launch::run({{"videotestsrc", "num-buffers=30", "!", "fakesink"}});
//
// A pipeline that posted an error is a failed run, so the process exits with a failure status.

#include "command_line/tool_args.hpp"

#include "vuq_base/error.hpp"

#include <gst/gst.h>

#include <string>
#include <string_view>
#include <vector>

namespace vuq_roraravu_service_lib::gst_tools::launch {

inline constexpr std::string_view kLogTarget = "vuq_roraravu_service_lib::gst_tools::launch";

// Blocks until the pipeline has stopped. Errors: GStreamer's initialisation error, the parser's
// message, "Cannot add watcher to bus", the interrupt handler's installation error, "Unable to
// set the pipeline to the `Playing` state" (over the first bus error, when there is one), the
// first error message of the bus (converted like every bus error), "Unable to set the pipeline to
// the `Null` state".
vuq_base::Result<void> run(const CmdStruct& args);

// The log lines of one bus message as the bus watch writes them.
std::vector<std::string> message_lines(GstMessage* message);

} // namespace vuq_roraravu_service_lib::gst_tools::launch
