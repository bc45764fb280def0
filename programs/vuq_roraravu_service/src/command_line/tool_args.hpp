#pragma once
// Argument records of the two GStreamer tools that the service command line carries
// (`launch` and `device-monitor`). The tools themselves take them as they are.

#include <optional>
#include <string>
#include <vector>

namespace vuq_roraravu_service_lib::gst_tools {

namespace launch {
// The words after `launch`, in command-line order; run together as one pipeline description.
struct CmdStruct {
    std::vector<std::string> pipeline;
};
} // namespace launch

namespace device_monitor {
// `filter` is the single FILTER word; it may hold several blank-separated
// DEVICE_CLASSES[:FILTER_CAPS] filters, which the tool splits itself.
struct CmdStruct {
    std::optional<std::string> filter;
    bool follow = false;
    bool include_hidden = false;
};
} // namespace device_monitor

} // namespace vuq_roraravu_service_lib::gst_tools
