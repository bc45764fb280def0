#pragma once
// What every own static plug-in shares: its descriptor, its registration with the running
// GStreamer, the wrapper around its init function and the registration of its factories.

#include <vuq_base/error.hpp>

#include <gst/gst.h>

#include <initializer_list>

namespace vuq_gst::plugin {

// The author entry of the metadata of every own element and device provider.
inline constexpr const char* AUTHOR = "Tarvelo <support@tarvelo.com>";

// The origin of every own plug-in: where its source is hosted.
inline constexpr const char* ORIGIN = "https://tarvelo.com/vuq-roraravu";

// The descriptor of an own plug-in: the shared fields, for the GStreamer version built
// against, with the plug-in's name, package and init function. Constant, so that a
// descriptor defined with it is ready before any other static initialiser may ask for it.
constexpr GstPluginDesc descriptor(const char* name, const char* package,
                                   GstPluginInitFunc init) {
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
        ORIGIN,
        "2025-07-21",
        {},
    };
}

// Registers the plug-in statically; fails with "Failed to register the plugin" when
// GStreamer refuses it.
vuq_base::Result<void> register_static(const GstPluginDesc& desc);

// Runs a plug-in's init for GStreamer: an error is logged as "Failed to register plugin: "
// with its text on GStreamer's plug-in loading category and reported as failure.
gboolean run_init(GstPlugin* plugin, vuq_base::Result<void> (*init)(GstPlugin*));

// Registers an element factory with rank NONE. The types of the element's request pads,
// given in `plugin_api_types`, are marked as plug-in API (no flags) first.
vuq_base::Result<void> register_element(GstPlugin* plugin, const char* name, GType type,
                                        std::initializer_list<GType> plugin_api_types = {});

// Registers a device provider factory with the given rank.
vuq_base::Result<void> register_device_provider(GstPlugin* plugin, const char* name, guint rank,
                                                GType type);

// Finalize of an instance structure whose inner state lives behind its `imp` pointer.
template <class Instance, GObjectClass** parent_class>
void finalize_with_imp(GObject* object) {
    auto* self = reinterpret_cast<Instance*>(object);
    delete self->imp;
    self->imp = nullptr;
    (*parent_class)->finalize(object);
}

} // namespace vuq_gst::plugin
