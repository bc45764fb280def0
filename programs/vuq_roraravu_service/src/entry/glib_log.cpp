/*
 * Installs a GLib default log handler that maps each message's level to a log level and its domain
 * to a target under "glib".
 */
#include "entry/glib_log.hpp"

#include "vuq_base/logging.hpp"

#include <glib.h>

#include <string>

namespace vuq_roraravu_service_lib::entry {

namespace {

using vuq_base::logging::Level;

Level level_of(GLogLevelFlags flags) {
    // Checked from most to least severe, so flags with several bits set take the highest level;
    // debug and any other flags fall to Debug.
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return Level::Error;
    if (flags & G_LOG_LEVEL_WARNING) return Level::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return Level::Info;
    return Level::Debug;
}

void on_glib_log(const gchar* domain, GLogLevelFlags flags, const gchar* message, gpointer) {
    // The domain "GStreamer" gives the target "glib::GStreamer"; a null or empty domain gives
    // "glib".
    const std::string target = domain != nullptr && *domain != '\0' ? std::string("glib::") + domain : "glib";
    VUQ_LOG(level_of(flags), target, "{}", message != nullptr ? message : "");
}

} // namespace

void route_glib_messages_to_log() {
    g_log_set_default_handler(on_glib_log, nullptr);
}

} // namespace vuq_roraravu_service_lib::entry
