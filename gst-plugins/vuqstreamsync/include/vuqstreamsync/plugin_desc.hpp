#pragma once
// Static registration of the plug-in "vuqstreamsync" (element "vuqstreamsync").

#include <vuq_base/error.hpp>

struct _GstPluginDesc;

namespace gstvuqstreamsync::plugin_desc {

// Registers the plug-in with the running GStreamer; call once after gst_init().
// Fails with "Failed to register the plugin" when GStreamer refuses it.
vuq_base::Result<void> plugin_register_static();

} // namespace gstvuqstreamsync::plugin_desc

extern "C" {
// The conventional entry points of a static GStreamer plug-in.
void gst_plugin_vuqstreamsync_register(void);
const _GstPluginDesc* gst_plugin_vuqstreamsync_get_desc(void);
}
