/*
 * Holds one copy of the settings for the whole process, created on first use. Readers copy it
 * under a shared lock, and the setter replaces it under an exclusive lock after comparing.
 */
#include "misc/service_debug_settings.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace vuq_roraravu::misc {

namespace {

struct Shared {
    std::shared_mutex lock;
    ServiceDebugSettings settings;
};

Shared& shared() {
    static Shared instance;
    return instance;
}

}  // namespace

ServiceDebugSettings service_debug_settings() {
    auto& s = shared();
    std::shared_lock guard(s.lock);
    return s.settings;
}

bool set_service_debug_settings(ServiceDebugSettings settings) {
    auto& s = shared();
    std::unique_lock guard(s.lock);
    if (s.settings == settings) return false;
    s.settings = std::move(settings);
    return true;
}

}  // namespace vuq_roraravu::misc
