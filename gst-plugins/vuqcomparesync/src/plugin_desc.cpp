// The static plug-in "vuqcomparesync": the fix-framerate element and the compare
// synchroniser, registered in this order.

#include <vuqcomparesync/plugin_desc.hpp>

#include "vuqcomparesync.hpp"
#include "vuqfixframerate.hpp"

#include <vuq_gst/plugin.hpp>

namespace {

// Registers the fix-framerate element first and returns its error at once, so the compare
// synchroniser is registered only when the first registration succeeded.
vuq_base::Result<void> init(GstPlugin* plugin) {
    using vuq_gst::plugin::register_element;
    if (auto result = register_element(plugin, "vuqfixframerate", GST_TYPE_VUQ_FIX_FRAMERATE);
        !result) {
        return result;
    }
    // The compare synchroniser also passes its sink and src pad types.
    return register_element(
        plugin, "vuqcomparesync", GST_TYPE_VUQ_COMPARE_SYNC,
        {GST_TYPE_VUQ_COMPARE_SYNC_PAD_SINK, GST_TYPE_VUQ_COMPARE_SYNC_PAD_SRC});
}

gboolean plugin_init(GstPlugin* plugin) {
    return vuq_gst::plugin::run_init(plugin, init);
}

// constinit makes the descriptor constant-initialised, so its address is valid before any dynamic
// initialisation runs.
constinit const GstPluginDesc plugin_desc =
    vuq_gst::plugin::descriptor("vuqcomparesync", "gstvuqcomparesync", plugin_init);

} // namespace

namespace gstvuqcomparesync::plugin_desc {

vuq_base::Result<void> plugin_register_static() {
    return vuq_gst::plugin::register_static(::plugin_desc);
}

} // namespace gstvuqcomparesync::plugin_desc

extern "C" {

// The C entry point discards the result; callers that need to know whether registration failed use
// plugin_register_static instead.
void gst_plugin_vuqcomparesync_register(void) {
    (void)vuq_gst::plugin::register_static(plugin_desc);
}

const GstPluginDesc* gst_plugin_vuqcomparesync_get_desc(void) {
    return &plugin_desc;
}

}
