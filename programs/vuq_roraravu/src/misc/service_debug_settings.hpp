#pragma once
// The debug variables every service child is started with, shared by the whole front end. The
// preferences write them; the start of a service child reads them and sets G_DEBUG, GST_DEBUG and
// G_MESSAGES_DEBUG from the texts that are not empty.
//
// Lock order: whoever holds the service client's lock takes it before this record's lock.

#include <string>

namespace vuq_roraravu::misc {

struct ServiceDebugSettings {
    std::string gst_debug;
    std::string g_debug;
    std::string g_messages_debug;

    friend bool operator==(const ServiceDebugSettings&, const ServiceDebugSettings&) = default;
};

// A copy of the current values, taken under the read lock. Empty texts until first set.
ServiceDebugSettings service_debug_settings();

// Replaces the values under the write lock. True when they differ from the previous ones.
bool set_service_debug_settings(ServiceDebugSettings settings);

}  // namespace vuq_roraravu::misc
