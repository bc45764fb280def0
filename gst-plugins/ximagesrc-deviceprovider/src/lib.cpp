#include <gstximagesrcdeviceprovider/plugin_desc.hpp>
#include <gstximagesrcdeviceprovider/ximagesrc_deviceprovider.hpp>

#include <gst/gst.h>

namespace gstximagesrcdeviceprovider::plugin_desc {
namespace {

constexpr const char* plugin_name = "ximagesrcdeviceprovider";
constexpr const char* provider_name = "ximagesrcdeviceprovider";

gboolean plugin_init(GstPlugin* plugin) {
    if (!gst_device_provider_register(plugin, provider_name, GST_RANK_PRIMARY,
                                      ximagesrc_deviceprovider::device_provider_get_type())) {
        GstDebugCategory* plugin_loading = nullptr;
        GST_DEBUG_CATEGORY_GET(plugin_loading, "GST_PLUGIN_LOADING");
        if (plugin_loading != nullptr) {
            GST_CAT_ERROR(plugin_loading, "Failed to register plugin: %s",
                          "Failed to register device provider factory 'ximagesrcdeviceprovider'");
        }
        return FALSE;
    }
    return TRUE;
}

const GstPluginDesc descriptor = {
    GST_VERSION_MAJOR,
    GST_VERSION_MINOR,
    plugin_name,
    "GStreamer plugin for the VUQ-Roraravu",
    plugin_init,
    "3.2.1-eac08c4",
    "Proprietary",
    "Unknown source module",
    "gstximagesrcdeviceprovider",
    "https://tarvelo.com",
    "2025-07-21",
    {},
};

bool register_descriptor() {
    return gst_plugin_register_static(descriptor.major_version, descriptor.minor_version,
                                      descriptor.name, descriptor.description,
                                      descriptor.plugin_init, descriptor.version,
                                      descriptor.license, descriptor.source, descriptor.package,
                                      descriptor.origin) != FALSE;
}

} // namespace

vuq_base::Result<void> plugin_register_static() {
    if (!register_descriptor()) {
        return vuq_base::fail("Failed to register the plugin");
    }
    return {};
}

} // namespace gstximagesrcdeviceprovider::plugin_desc

extern "C" {

__attribute__((visibility("default"))) int gst_plugin_ximagesrcdeviceprovider_register(void) {
    return gstximagesrcdeviceprovider::plugin_desc::register_descriptor() ? TRUE : FALSE;
}

__attribute__((visibility("default"))) const struct _GstPluginDesc* gst_plugin_ximagesrcdeviceprovider_get_desc(void) {
    return &gstximagesrcdeviceprovider::plugin_desc::descriptor;
}
}
