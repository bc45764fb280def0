#include "gst_helper/plugins.hpp"

#include "gst_helper/init.hpp"

#include "vuq_base/logging.hpp"

#include <gstvuqnvcodec/plugin_desc.hpp>
#include <gstvuqxdgdesktopportal/plugin_desc.hpp>
#include <gstximagesrcdeviceprovider/plugin_desc.hpp>
#include <vuqabstimestamper/vuqabstimestamper.hpp>
#include <vuqaudioclockfollower/vuqaudioclockfollower.hpp>
#include <vuqcomparesync/plugin_desc.hpp>
#include <vuqcrop/plugin.h>
#include <vuqnv/plugin.h>
#include <vuqsplitsink/vuqsplitsink.hpp>
#include <vuqstreamsync/plugin_desc.hpp>

#include <array>

namespace vuq_roraravu_service_lib::gst_helper {

namespace {

// The C plug-ins' registrations report nothing that the initialisation acts on.
vuq_base::Result<void> register_vuqnv() {
    if (!gst_plugin_vuqnv_register()) return vuq_base::fail("Failed to register the plugin");
    return {};
}

vuq_base::Result<void> register_vuqcrop() {
    gst_plugin_vuqcrop_register();
    return {};
}

// Each own plug-in adds its row here, at its place in the order below; a row that fails the
// initialisation stops the rows after it, so the order decides what stays registered. The full
// order, with each row's failure policy:
//   vuqcomparesync (fail), vuqnv (ignore), vuqnvcodec (warn), vuqcrop (ignore),
//   vuqstreamsync (fail), vuqsplitsink (fail), vuqabstimestamper (fail),
//   vuqaudioclockfollower (fail),
//   gstvuqxdgdesktopportal (warn), ximagesrcdeviceprovider (fail).
// A plug-in whose registration function returns nothing is wrapped to report success.
constexpr std::array kOwnPlugins{
    PluginRow{"vuqcomparesync", &gstvuqcomparesync::plugin_desc::plugin_register_static,
              OnFailure::FailInit},
    PluginRow{"vuqnv", &register_vuqnv, OnFailure::Ignore},
    PluginRow{"vuqnvcodec", &gstvuqnvcodec::plugin_desc::plugin_register_static, OnFailure::Warn},
    PluginRow{"vuqcrop", &register_vuqcrop, OnFailure::Ignore},
    PluginRow{"vuqstreamsync", &gstvuqstreamsync::plugin_desc::plugin_register_static,
              OnFailure::FailInit},
    PluginRow{"vuqsplitsink", &vuqsplitsink::plugin_register_static, OnFailure::FailInit},
    PluginRow{"vuqabstimestamper", &vuqabstimestamper::plugin_register_static,
              OnFailure::FailInit},
    PluginRow{"vuqaudioclockfollower", &vuqaudioclockfollower::plugin_register_static,
              OnFailure::FailInit},
    PluginRow{"gstvuqxdgdesktopportal", &gstvuqxdgdesktopportal::plugin_desc::plugin_register_static,
              OnFailure::Warn},
    PluginRow{"ximagesrcdeviceprovider",
              &gstximagesrcdeviceprovider::plugin_desc::plugin_register_static,
              OnFailure::FailInit},
};

} // namespace

std::span<const PluginRow> own_plugins() { return kOwnPlugins; }

vuq_base::Result<void> register_plugins(std::span<const PluginRow> rows) {
    for (const PluginRow& row : rows) {
        auto registered = row.register_static();
        if (registered) continue;
        switch (row.on_failure) {
        case OnFailure::FailInit:
            return registered;
        case OnFailure::Warn:
            VUQ_WARN(kLogTarget, "{}", registered.error().message());
            break;
        case OnFailure::Ignore:
            break;
        }
    }
    return {};
}

} // namespace vuq_roraravu_service_lib::gst_helper
