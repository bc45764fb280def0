#pragma once
// Interrupt handling of the two GStreamer tools: SIGINT, SIGTERM and SIGHUP are caught for the
// rest of the process and each occurrence is handed, one at a time and in arrival order, to a
// callback on a dedicated thread. The callback must not touch GStreamer objects itself: it posts
// work to the main loop.
//
//   auto installed = gst_tools::install_interrupt_handler([] { g_idle_add_full(...); });
//
// Only one handler can be installed per process; a second installation fails.

#include "vuq_base/time.hpp"
#include "vuq_base/error.hpp"

#include <functional>
#include <string>

namespace vuq_roraravu_service_lib::gst_tools {

// Error when a handler is already installed or the signals cannot be caught.
vuq_base::Result<void> install_interrupt_handler(std::function<void()> on_signal);
// The same, with the number of the signal caught.
vuq_base::Result<void> install_interrupt_handler(std::function<void(int signal_number)> on_signal);

using vuq_base::time::rfc3339_utc_now;

} // namespace vuq_roraravu_service_lib::gst_tools
