#pragma once
// The service's own GStreamer plug-ins, registered statically while GStreamer is initialised.

#include "vuq_base/error.hpp"

#include <span>
#include <string_view>

namespace vuq_roraravu_service_lib::gst_helper {

// What a failed registration does to the initialisation.
enum class OnFailure {
    FailInit, // the initialisation fails with the plug-in's error; later rows are not tried
    Warn,     // a warning with the error's text; the next row follows
    Ignore,   // the entry reports nothing (registration functions without a result)
};

struct PluginRow {
    std::string_view name;
    vuq_base::Result<void> (*register_static)();
    OnFailure on_failure;
};

// The rows in registration order.
std::span<const PluginRow> own_plugins();

// Registers `rows` in order with their failure policies.
vuq_base::Result<void> register_plugins(std::span<const PluginRow> rows);

} // namespace vuq_roraravu_service_lib::gst_helper
