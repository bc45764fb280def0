#pragma once
// GLib's own messages (GTK's warnings included) go to the logging facade, one record each.

#include <string>
#include <string_view>

#include <glib.h>

#include "vuq_base/logging.hpp"

namespace vuq_roraravu::main {

struct GlibRecord {
    vuq_base::logging::Level level;
    std::string target;  // "glib::warning", "glib::message::Gtk", ...
};

// Where a GLib message of `flags` from `domain` (may be null) goes. GLib's level "message" becomes
// a trace record.
GlibRecord glib_record(const gchar* domain, GLogLevelFlags flags);

// GLib's default log handler for the whole process (g_log_set_default_handler).
void glib_log_bridge(const gchar* domain, GLogLevelFlags flags, const gchar* message, gpointer);

} // namespace vuq_roraravu::main
