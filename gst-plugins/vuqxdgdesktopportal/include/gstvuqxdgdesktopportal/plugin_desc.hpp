#pragma once
// Registration of the static plug-in "gstvuqxdgdesktopportal": the screen-cast and camera
// sources of the XDG desktop portal and their device provider.

#include <vuq_base/error.hpp>

struct _GstPluginDesc;

namespace gstvuqxdgdesktopportal::plugin_desc {

// Registers the plug-in with GStreamer, which must be initialised already. Fails with
// "Failed to register the plugin" when GStreamer refuses it. Without one of the elements the
// sources are built of ("pipewiresrc", "queue", "videoflip", "videorate") the plug-in offers
// nothing and says so in a warning.
vuq_base::Result<void> plugin_register_static();

} // namespace gstvuqxdgdesktopportal::plugin_desc

extern "C" {
// Registers the plug-in like plugin_register_static.
void gst_plugin_gstvuqxdgdesktopportal_register(void);
// The plug-in's static descriptor.
const struct _GstPluginDesc* gst_plugin_gstvuqxdgdesktopportal_get_desc(void);
}
