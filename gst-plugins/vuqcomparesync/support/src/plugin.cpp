/*
 * Helpers shared by the plug-ins. descriptor fills a GstPluginDesc with common fields around the
 * caller's name, package and init function, and register_static passes those fields to
 * gst_plugin_register_static. run_init wraps an init that returns a Result, logging an error and
 * answering FALSE. register_element adds element factories from inside such an init.
 */
#include <vuq_gst/plugin.hpp>

#include <string>

GST_DEBUG_CATEGORY_STATIC(plugin_loading);

namespace vuq_gst::plugin {

GstPluginDesc descriptor(const char* name, const char* package, GstPluginInitFunc init) {
    return GstPluginDesc{
        GST_VERSION_MAJOR,
        GST_VERSION_MINOR,
        name,
        "GStreamer plugin for the VUQ-Roraravu",
        init,
        "3.2.1-eac08c4",
        "Proprietary",
        "Unknown source module",
        package,
        "https://vuq-roraravu.org",
        "2025-07-21",
        {},
    };
}

vuq_base::Result<void> register_static(const GstPluginDesc& desc) {
    if (!gst_plugin_register_static(desc.major_version, desc.minor_version, desc.name,
                                    desc.description, desc.plugin_init, desc.version,
                                    desc.license, desc.source, desc.package, desc.origin)) {
        return vuq_base::fail("Failed to register the plugin");
    }
    return {};
}

gboolean run_init(GstPlugin* plugin, vuq_base::Result<void> (*init)(GstPlugin*)) {
    // Fetches GStreamer's existing plug-in loading category by name on each call, since this file
    // creates no category of its own.
    GST_DEBUG_CATEGORY_GET(plugin_loading, "GST_PLUGIN_LOADING");
    if (auto result = init(plugin); !result) {
        GST_CAT_ERROR(plugin_loading, "Failed to register plugin: %s",
                      result.error().full_text().c_str());
        return FALSE;
    }
    return TRUE;
}

vuq_base::Result<void> register_element(GstPlugin* plugin, const char* name, GType type) {
    if (!gst_element_register(plugin, name, GST_RANK_NONE, type)) {
        return vuq_base::fail(std::string("Cannot register element factory '") + name + "'");
    }
    return {};
}

} // namespace vuq_gst::plugin
