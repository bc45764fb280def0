#pragma once
// Static plug-in "vuqsplitsink": the split sink, a bin around splitmuxsink that names every
// file from the location pattern, cuts files after a number of minutes, announces each file
// and its muxer, and aligns the key units of auxiliary video streams with the main one.

#include <vuq_base/error.hpp>

typedef struct _GstPluginDesc GstPluginDesc;

namespace vuqsplitsink {

// Registers the plug-in with GStreamer; call once, after gst_init.
// Fails with "Failed to register the plugin".
vuq_base::Result<void> plugin_register_static();

} // namespace vuqsplitsink

extern "C" {
// Entry points of the usual static plug-in shape; the service goes through plugin_register_static.
int gst_plugin_vuqsplitsink_register(void);
const GstPluginDesc* gst_plugin_vuqsplitsink_get_desc(void);
}
