#pragma once
// Static plug-in "vuqabstimestamper": the element that stamps every captured buffer with the
// wall-clock time at which it passed, as a reference timestamp meta "timestamp/x-unix".

#include <vuq_base/error.hpp>

typedef struct _GstPluginDesc GstPluginDesc;

namespace vuqabstimestamper {

// Registers the plug-in with GStreamer; call once, after gst_init.
// Fails with "Failed to register the plugin".
vuq_base::Result<void> plugin_register_static();

} // namespace vuqabstimestamper

extern "C" {
// Entry points of the usual static plug-in shape; the service goes through plugin_register_static.
int gst_plugin_vuqabstimestamper_register(void);
const GstPluginDesc* gst_plugin_vuqabstimestamper_get_desc(void);
}
