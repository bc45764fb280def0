/*
 * Registers the portal plug-in with GStreamer. plugin_init runs init, which first checks that
 * every element the sources are built of can be found. Only then does it register the screen-cast
 * and camera elements and the device provider. plugin_register_static and the exported C entry
 * points all use the one static descriptor built here.
 */
#include <gstvuqxdgdesktopportal/debug.hpp>
#include <gstvuqxdgdesktopportal/plugin_desc.hpp>
#include <gstvuqxdgdesktopportal/vuqxdg_deviceprovider.hpp>
#include <gstvuqxdgdesktopportal/vuqxdgcamera.hpp>
#include <gstvuqxdgdesktopportal/vuqxdgscreencast.hpp>

#include <vuq_gst/plugin.hpp>

#include <gst/gst.h>

#define GST_CAT_DEFAULT (::gstvuqxdgdesktopportal::debug_category())

namespace gstvuqxdgdesktopportal {

GstDebugCategory* debug_category() {
    // A function-local static, so the category is created once, on the first call, even when
    // several threads call at the same time.
    static GstDebugCategory* const category =
        _gst_debug_category_new("vuqxdgdesktopportal", 0, "VUQ XDG Desktop Portal");
    return category;
}

namespace plugin_desc {
namespace {

// The elements both sources are built of.
constexpr const char* required_factories[] = {"pipewiresrc", "queue", "videoflip", "videorate"};

// A missing factory returns success without registering anything. Loading the plug-in then still
// succeeds, it just offers no elements.
vuq_base::Result<void> init(GstPlugin* plugin) {
    for (const char* name : required_factories) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (factory == nullptr) {
            // Not an error: the service goes on without portal sources.
            GST_WARNING("Cannot find element factory '%s' to register %s", name, "vuqxdgdesktopportal");
            return {};
        }
        // gst_element_factory_find returns a reference; once the factory's presence is known, that
        // reference is dropped again.
        gst_object_unref(factory);
    }
    // Registration stops at the first failure and returns its error; anything registered before it
    // stays registered.
    if (auto registered = vuq_gst::plugin::register_element(plugin, "vuqxdgscreencast",
                                                            vuqxdgscreencast::vuq_xdg_screen_cast_get_type());
        !registered) {
        return registered;
    }
    if (auto registered =
            vuq_gst::plugin::register_element(plugin, "vuqxdgcamera", vuqxdgcamera::vuq_xdg_camera_get_type());
        !registered) {
        return registered;
    }
    return vuq_gst::plugin::register_device_provider(plugin, "vuqxdgdeviceprovider", GST_RANK_PRIMARY,
                                                     vuqxdg_deviceprovider::device_provider_get_type());
}

gboolean plugin_init(GstPlugin* plugin) { return vuq_gst::plugin::run_init(plugin, init); }

constinit const GstPluginDesc descriptor =
    vuq_gst::plugin::descriptor("gstvuqxdgdesktopportal", "gstvuqxdgdesktopportal", plugin_init);

} // namespace

vuq_base::Result<void> plugin_register_static() { return vuq_gst::plugin::register_static(descriptor); }

} // namespace plugin_desc
} // namespace gstvuqxdgdesktopportal

extern "C" {

// The result is discarded because a void C entry point cannot report it; plugin_register_static is
// the way to see a failure.
__attribute__((visibility("default"))) void gst_plugin_gstvuqxdgdesktopportal_register(void) {
    (void)gstvuqxdgdesktopportal::plugin_desc::plugin_register_static();
}

__attribute__((visibility("default"))) const struct _GstPluginDesc* gst_plugin_gstvuqxdgdesktopportal_get_desc(void) {
    return &gstvuqxdgdesktopportal::plugin_desc::descriptor;
}
}
