#pragma once
// What every own static plug-in shares: its descriptor, its registration with the running
// GStreamer and the wrapper around its init function.

#include <vuq_base/error.hpp>

#include <gst/gst.h>

namespace vuq_gst::plugin {

// The author entry of the own elements' metadata.
inline constexpr const char* AUTHOR = "VUQ Roraravu developers <dev@vuq-roraravu.org>";

// The descriptor of an own plug-in: the shared fields, for the GStreamer version built
// against, with the plug-in's name, package and init function.
GstPluginDesc descriptor(const char* name, const char* package, GstPluginInitFunc init);

// Registers the plug-in statically; fails with "Failed to register the plugin" when
// GStreamer refuses it.
vuq_base::Result<void> register_static(const GstPluginDesc& desc);

// Runs a plug-in's init for GStreamer: an error is logged as "Failed to register plugin: "
// with its text on GStreamer's plug-in loading category and reported as failure.
gboolean run_init(GstPlugin* plugin, vuq_base::Result<void> (*init)(GstPlugin*));

// Registers an element factory with rank NONE.
vuq_base::Result<void> register_element(GstPlugin* plugin, const char* name, GType type);

} // namespace vuq_gst::plugin
