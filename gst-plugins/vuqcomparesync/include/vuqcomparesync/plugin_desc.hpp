#pragma once
// Static registration of the plug-in "vuqcomparesync" (elements "vuqfixframerate" and
// "vuqcomparesync").

#include <vuq_base/error.hpp>

struct _GstPluginDesc;

namespace gstvuqcomparesync::plugin_desc {

// Registers the plug-in with the running GStreamer; call once after gst_init().
// Fails with "Failed to register the plugin" when GStreamer refuses it.
vuq_base::Result<void> plugin_register_static();

} // namespace gstvuqcomparesync::plugin_desc

extern "C" {
// The conventional entry points of a static GStreamer plug-in.
void gst_plugin_vuqcomparesync_register(void);
const _GstPluginDesc* gst_plugin_vuqcomparesync_get_desc(void);
}
