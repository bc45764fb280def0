// The static plug-in "vuqstreamsync": the stream synchroniser.

#include <vuqstreamsync/plugin_desc.hpp>

#include "vuqstreamsync.hpp"

#include <vuq_gst/plugin.hpp>

namespace {

// Registers the element "vuqstreamsync" together with its sink and src ghost pad types, so that
// all three types are known to GStreamer.
vuq_base::Result<void> init(GstPlugin* plugin) {
    return vuq_gst::plugin::register_element(
        plugin, "vuqstreamsync", GST_TYPE_VUQ_STREAM_SYNC,
        {GST_TYPE_VUQ_STREAM_SYNC_PAD_SINK, GST_TYPE_VUQ_STREAM_SYNC_PAD_SRC});
}

// Hands init to run_init, which turns its Result into the gboolean that GStreamer expects from a
// plug-in init.
gboolean plugin_init(GstPlugin* plugin) {
    return vuq_gst::plugin::run_init(plugin, init);
}

// Built at compile time (constinit), so both entry points below can use the descriptor from the
// start.
constinit const GstPluginDesc plugin_desc =
    vuq_gst::plugin::descriptor("vuqstreamsync", "gstvuqstreamsync", plugin_init);

} // namespace

namespace gstvuqstreamsync::plugin_desc {

vuq_base::Result<void> plugin_register_static() {
    return vuq_gst::plugin::register_static(::plugin_desc);
}

} // namespace gstvuqstreamsync::plugin_desc

extern "C" {

// Unlike plugin_register_static, this C entry point discards the result.
void gst_plugin_vuqstreamsync_register(void) {
    (void)vuq_gst::plugin::register_static(plugin_desc);
}

const GstPluginDesc* gst_plugin_vuqstreamsync_get_desc(void) {
    // The descriptor has static storage, so the returned pointer stays valid for the whole
    // program.
    return &plugin_desc;
}

}
