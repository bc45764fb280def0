#pragma once
// Registration of the static plug-in "vuqnvcodec": the tags GEOMETRY and SOURCE_ID and the
// segmented NVENC encoder bins "vuqnvh264enc" and "vuqnvh265enc", each registered only when
// GStreamer's encoder it wraps ("nvh264enc", "nvh265enc") is there and offers what the bin needs.

#include <vuq_base/error.hpp>

struct _GstPluginDesc;

namespace gstvuqnvcodec::plugin_desc {

// Registers the plug-in with GStreamer, which must be initialised already. Fails with
// "Failed to register the plugin" when GStreamer refuses it; a bin that cannot be registered
// only costs a warning.
vuq_base::Result<void> plugin_register_static();

} // namespace gstvuqnvcodec::plugin_desc

extern "C" {
// Registers the plug-in like plugin_register_static.
void gst_plugin_vuqnvcodec_register(void);
// The plug-in's static descriptor.
const struct _GstPluginDesc* gst_plugin_vuqnvcodec_get_desc(void);
}
