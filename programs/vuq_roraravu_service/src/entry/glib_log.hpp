#pragma once
// GLib's own messages (g_warning, g_critical, g_message, ...) go to the logging facade instead of
// the terminal streams.

namespace vuq_roraravu_service_lib::entry {

// Replaces GLib's default log handler. Call on the main thread.
void route_glib_messages_to_log();

} // namespace vuq_roraravu_service_lib::entry
