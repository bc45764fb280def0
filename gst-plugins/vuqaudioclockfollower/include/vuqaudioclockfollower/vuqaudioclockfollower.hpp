#pragma once
// Static plug-in "vuqaudioclockfollower": the element that keeps a live audio source in step with
// the pipeline clock. It measures how the source's samples run against the pipeline clock and
// resamples them slightly, so that the number of samples it puts out follows the clock; its output
// has continuous time stamps that stay with the pipeline's time for hours.

#include <vuq_base/error.hpp>

typedef struct _GstPluginDesc GstPluginDesc;

namespace vuqaudioclockfollower {

// Registers the plug-in with GStreamer; call once, after gst_init.
// Fails with "Failed to register the plugin".
vuq_base::Result<void> plugin_register_static();

} // namespace vuqaudioclockfollower

extern "C" {
// Entry points of the usual static plug-in shape; the service goes through plugin_register_static.
int gst_plugin_vuqaudioclockfollower_register(void);
const GstPluginDesc* gst_plugin_vuqaudioclockfollower_get_desc(void);
}
