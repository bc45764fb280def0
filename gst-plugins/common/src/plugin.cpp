/*
 * Wraps GStreamer plugin registration in vuq_base::Result. It covers static registration from a
 * descriptor and registration of element and device provider factories. run_init adapts an init
 * function that returns a Result to the gboolean that plugin_init needs, logging the failure text.
 */
#include <vuq_gst/plugin.hpp>

#include <string>

namespace vuq_gst::plugin {

vuq_base::Result<void> register_static(const GstPluginDesc& desc) {
    // Forwards every descriptor field unchanged; GStreamer reports only success or failure, so the
    // error text is fixed.
    if (!gst_plugin_register_static(desc.major_version, desc.minor_version, desc.name,
                                    desc.description, desc.plugin_init, desc.version,
                                    desc.license, desc.source, desc.package, desc.origin)) {
        return vuq_base::fail("Failed to register the plugin");
    }
    return {};
}

gboolean run_init(GstPlugin* plugin, vuq_base::Result<void> (*init)(GstPlugin*)) {
    // On failure the full error text goes to GStreamer's plugin loading log, and GStreamer gets
    // FALSE.
    if (auto result = init(plugin); !result) {
        // GStreamer's own category, present once GStreamer is initialised.
        GstDebugCategory* plugin_loading = nullptr;
        GST_DEBUG_CATEGORY_GET(plugin_loading, "GST_PLUGIN_LOADING");
        // The lookup leaves the pointer null when no category has that name, and the error is then
        // not logged.
        if (plugin_loading != nullptr) {
            GST_CAT_ERROR(plugin_loading, "Failed to register plugin: %s",
                          result.error().full_text().c_str());
        }
        return FALSE;
    }
    return TRUE;
}

vuq_base::Result<void> register_element(GstPlugin* plugin, const char* name, GType type,
                                        std::initializer_list<GType> plugin_api_types) {
    for (GType api_type : plugin_api_types) {
        // Each listed type is marked as plugin API, with no flags, before the factory is
        // registered.
        gst_type_mark_as_plugin_api(api_type, GstPluginAPIFlags(0));
    }
    // Rank NONE keeps the element out of automatic plugging; it is used only when named.
    if (!gst_element_register(plugin, name, GST_RANK_NONE, type)) {
        // Name "foo" gives "Cannot register element factory 'foo'".
        return vuq_base::fail(std::string("Cannot register element factory '") + name + "'");
    }
    return {};
}

vuq_base::Result<void> register_device_provider(GstPlugin* plugin, const char* name, guint rank,
                                                GType type) {
    if (!gst_device_provider_register(plugin, name, rank, type)) {
        return vuq_base::fail(std::string("Failed to register device provider factory '") +
                              name + "'");
    }
    return {};
}

} // namespace vuq_gst::plugin
