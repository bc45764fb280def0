#pragma once
// Device providers whose stop the process does not survive, and the end of a process that left
// one of them running.
//
// PipeWire's provider (0.3.65) destroys its registry proxy in its stop without holding its thread
// loop's lock, while that loop thread frees the same proxy as soon as the server confirms the
// removal: the proxy is freed twice, and the process died as the loop thread ended ("unaligned
// tcache chunk detected", "double free or corruption") or on SIGSEGV, in about one end of five on
// two loaded cores. Such a provider is never stopped: it runs until the process ends, which then
// ends with _exit once everything of the run is written.
//
//   gst_helper::stop_device_provider(provider);      // or keep_running_through_stop(monitor)
//   ...                                             // reply, exit report, run.lock removed
//   gst_helper::end_if_providers_left_running(status);

#include <gst/gst.h>

namespace vuq_roraravu_service_lib::gst_helper {

// Stops `provider` (gst_device_provider_stop), unless its stop breaks the process: that one is
// left running for the rest of the process.
void stop_device_provider(GstDeviceProvider* provider);

// Keeps those started providers of `monitor` whose stop breaks the process running through the
// monitor's stop (gst_device_monitor_stop), which stops the others.
void keep_running_through_stop(GstDeviceMonitor* monitor);

// When a provider was left running, ends the process with `status` after flushing standard
// output, without the teardown of its libraries; otherwise returns.
void end_if_providers_left_running(int status);

} // namespace vuq_roraravu_service_lib::gst_helper
