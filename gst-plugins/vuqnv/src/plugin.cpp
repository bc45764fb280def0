// The static plug-in "vuqnv".

#include <vuqnv/plugin.h>

#include "gstvuqcudaforcectx.h"
#include "gstvuqnvcompare.h"
#include "gstvuqnvcopyasync.h"
#include "gstvuqnvcopysync.h"
#include "gstvuqnvfbc.h"
#include "gstvuqnvfbcdeviceprovider.h"

#include <vuq_gst/plugin.hpp>

#include <gst/gst.h>

namespace {

// Registers the elements in a fixed order: the NvFBC source and its device provider, the
// asynchronous and the synchronous CUDA copy, the context forcing, the frame compare. Each
// leaves its element out, with a log line, when it cannot load what it needs; the plug-in
// registers all the same.
gboolean plugin_init(GstPlugin* plugin) {
    gst_vuq_nvfbc_register(plugin);
    gst_vuq_nvfbc_deviceprovider_register(plugin);
    gst_vuq_nv_copy_async_register(plugin);
    gst_vuq_nv_copy_sync_register(plugin);
    gst_vuq_cuda_force_ctx_register(plugin);
    gst_vuq_nvcompare_register(plugin);
    return TRUE;
}

constinit const GstPluginDesc plugin_desc = {
    GST_VERSION_MAJOR,
    GST_VERSION_MINOR,
    "vuqnv",
    "VUQ NVIDIA plugins",
    plugin_init,
    "0.1.0",
    "Proprietary",
    "vuqnv",
    "Tarvelo VUQ",
    "Unknown package origin",
    nullptr,
    {},
};

} // namespace

extern "C" {

gboolean gst_plugin_vuqnv_register(void) {
    return vuq_gst::plugin::register_static(plugin_desc).has_value();
}

const GstPluginDesc* gst_plugin_vuqnv_get_desc(void) { return &plugin_desc; }
}
