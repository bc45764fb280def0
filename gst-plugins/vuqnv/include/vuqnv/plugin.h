#pragma once
// Static registration of the plug-in "vuqnv": the NVIDIA capture and CUDA elements. Elements
// whose NVIDIA library is missing are left out; the plug-in itself always registers.

#include <glib.h>

struct _GstPluginDesc;

extern "C" {
// Registers the plug-in with the running GStreamer; call once after gst_init(). GStreamer's
// result.
gboolean gst_plugin_vuqnv_register(void);
const _GstPluginDesc* gst_plugin_vuqnv_get_desc(void);
}
