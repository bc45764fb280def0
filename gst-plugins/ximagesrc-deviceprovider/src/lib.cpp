/*
 * Registers the static plug-in whose only feature is the X11 device provider, at primary rank.
 * GStreamer reaches init through the descriptor's plugin_init, which hands it to run_init.
 * plugin_register_static and the two exported C functions are the ways in from outside. The
 * exported register function turns the Result into GStreamer's TRUE or FALSE, and get_desc hands
 * out the one constant descriptor.
 */
#include <gstximagesrcdeviceprovider/plugin_desc.hpp>
#include <gstximagesrcdeviceprovider/ximagesrc_deviceprovider.hpp>

#include <vuq_gst/plugin.hpp>

#include <gst/gst.h>

namespace gstximagesrcdeviceprovider::plugin_desc {
namespace {

vuq_base::Result<void> init(GstPlugin* plugin) {
    return vuq_gst::plugin::register_device_provider(
        plugin, "ximagesrcdeviceprovider", GST_RANK_PRIMARY,
        ximagesrc_deviceprovider::device_provider_get_type());
}

gboolean plugin_init(GstPlugin* plugin) {
    return vuq_gst::plugin::run_init(plugin, init);
}

constinit const GstPluginDesc descriptor = vuq_gst::plugin::descriptor(
    "ximagesrcdeviceprovider", "gstximagesrcdeviceprovider", plugin_init);

} // namespace

vuq_base::Result<void> plugin_register_static() {
    return vuq_gst::plugin::register_static(descriptor);
}

} // namespace gstximagesrcdeviceprovider::plugin_desc

extern "C" {

__attribute__((visibility("default"))) int gst_plugin_ximagesrcdeviceprovider_register(void) {
    // An empty Result from plugin_register_static gives TRUE, an error gives FALSE.
    return gstximagesrcdeviceprovider::plugin_desc::plugin_register_static() ? TRUE : FALSE;
}

__attribute__((visibility("default"))) const struct _GstPluginDesc* gst_plugin_ximagesrcdeviceprovider_get_desc(void) {
    return &gstximagesrcdeviceprovider::plugin_desc::descriptor;
}
}
