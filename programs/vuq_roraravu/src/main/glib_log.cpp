/*
 * Routes GLib messages to the logging facade: glib_record derives a level and a target from the
 * flags and the domain, and glib_log_bridge logs each message with them.
 */
#include "main/glib_log.hpp"

namespace vuq_roraravu::main {

GlibRecord glib_record(const gchar* domain, GLogLevelFlags flags) {
    using vuq_base::logging::Level;
    // Used when none of the checked level bits is set.
    GlibRecord record{Level::Debug, "glib::debug"};
    // Checked from most to least severe, so the first bit found decides; e.g. ERROR|CRITICAL gives
    // glib::error.
    if (flags & G_LOG_LEVEL_ERROR) {
        record = {Level::Error, "glib::error"};
    } else if (flags & G_LOG_LEVEL_CRITICAL) {
        record = {Level::Error, "glib::critical"};
    } else if (flags & G_LOG_LEVEL_WARNING) {
        record = {Level::Warn, "glib::warning"};
    } else if (flags & G_LOG_LEVEL_MESSAGE) {
        record = {Level::Trace, "glib::message"};
    } else if (flags & G_LOG_LEVEL_INFO) {
        record = {Level::Info, "glib::info"};
    }
    // A warning from domain Gtk gives glib::warning::Gtk; a null domain leaves the bare target.
    if (domain != nullptr) record.target += std::string("::") + domain;
    return record;
}

void glib_log_bridge(const gchar* domain, GLogLevelFlags flags, const gchar* message, gpointer) {
    const GlibRecord record = glib_record(domain, flags);
    // A null message is logged as empty text.
    vuq_base::logging::log(record.level, record.target, message != nullptr ? message : "");
}

} // namespace vuq_roraravu::main
