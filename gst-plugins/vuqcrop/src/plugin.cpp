// The static plug-in "vuqcrop".

#include <vuqcrop/plugin.h>

#include "gstvuqcrop.h"

#include <vuq_gst/plugin.hpp>

namespace {

gboolean plugin_init(GstPlugin* plugin) {
    // Creates the debug category only once, so a repeated init reuses the existing one.
    if (gst_vuq_crop_debug == nullptr) {
        GST_DEBUG_CATEGORY_INIT(gst_vuq_crop_debug, "vuqcrop", 0, "vuqcrop element debug");
    }
    return gst_element_register(plugin, "vuqcrop", GST_RANK_NONE, GST_TYPE_VUQ_CROP);
}

// Handed to the static registration helper and returned by gst_plugin_vuqcrop_get_desc;
// plugin_init runs when it registers.
constinit const GstPluginDesc plugin_desc = {
    GST_VERSION_MAJOR,
    GST_VERSION_MINOR,
    "vuqcrop",
    "Crops video frames",
    plugin_init,
    "0.1.0",
    "Proprietary",
    "vuqcrop",
    "Tarvelo VUQ",
    "Unknown package origin",
    nullptr,
    {},
};

} // namespace

extern "C" {

// The helper's result is discarded, so a failed registration shows only when making the element
// fails.
void gst_plugin_vuqcrop_register(void) { (void)vuq_gst::plugin::register_static(plugin_desc); }

const GstPluginDesc* gst_plugin_vuqcrop_get_desc(void) { return &plugin_desc; }
}
