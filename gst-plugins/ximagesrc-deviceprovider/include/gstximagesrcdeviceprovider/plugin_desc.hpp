#pragma once
// Registration of the static plug-in "ximagesrcdeviceprovider", which offers the machine's X11
// displays as capture devices for `ximagesrc`.

#include <vuq_base/error.hpp>

struct _GstPluginDesc;

namespace gstximagesrcdeviceprovider::plugin_desc {

// Registers the plug-in with GStreamer, which must be initialised already. Fails with
// "Failed to register the plugin" when GStreamer refuses it.
vuq_base::Result<void> plugin_register_static();

} // namespace gstximagesrcdeviceprovider::plugin_desc

extern "C" {
// Registers the plug-in like plugin_register_static; returns GStreamer's boolean result.
int gst_plugin_ximagesrcdeviceprovider_register(void);
// The plug-in's static descriptor.
const struct _GstPluginDesc* gst_plugin_ximagesrcdeviceprovider_get_desc(void);
}
