#pragma once
// The `device-monitor` tool: prints a block per capture or playback device that GStreamer's
// device providers report (name, class, caps, properties and a ready-made `launch` command line),
// optionally filtered by device classes and caps; with `follow` it keeps printing additions,
// changes and removals until an interrupt signal ends it.
//
//   auto ran = gst_tools::device_monitor::run({.filter = "Video/Source", .follow = false});

#include "command_line/tool_args.hpp"

#include "vuq_base/error.hpp"

#include <gst/gst.h>

#include <string>
#include <string_view>

namespace vuq_roraravu_service_lib::gst_tools::device_monitor {

inline constexpr std::string_view kLogTarget = "vuq_roraravu_service_lib::gst_tools::device_monitor";

// Blocks while the monitor runs; device blocks go to standard output. Errors: GStreamer's
// initialisation error, "Bus already has a watch", the interrupt handler's installation error,
// "Failed to start".
vuq_base::Result<void> run(const CmdStruct& args);

// The block of one device, its header saying "modified" or "added", ending in an empty line.
std::string device_block(GstDevice* device, bool modified);

// Writes device_block to standard output.
void print_device(GstDevice* device, bool modified);

// The factory name followed by " name=value" for every readable and writable property whose
// value differs from the factory's default. Errors: "Failed to create element for device",
// "Failed to get factory", the reference element's creation error.
vuq_base::Result<std::string> launch_line(GstDevice* device);

} // namespace vuq_roraravu_service_lib::gst_tools::device_monitor
