#pragma once
// Static registration of the plug-in "vuqcrop" (element "vuqcrop").

struct _GstPluginDesc;

extern "C" {
// Registers the plug-in with the running GStreamer; call once after gst_init().
void gst_plugin_vuqcrop_register(void);
const _GstPluginDesc* gst_plugin_vuqcrop_get_desc(void);
}
