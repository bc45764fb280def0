#include "gst_helper/device_providers.hpp"

#include "gst_helper/init.hpp"
#include "gst_helper/ref.hpp"

#include "vuq_base/logging.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string_view>

namespace vuq_roraravu_service_lib::gst_helper {

namespace {

std::atomic<bool> g_left_running{false};

// Whether stopping `provider` can break the process: PipeWire's provider.
bool stop_breaks_process(GstDeviceProvider* provider) {
    GstDeviceProviderFactory* factory = gst_device_provider_get_factory(provider);
    return factory != nullptr && std::string_view(GST_OBJECT_NAME(factory)) == "pipewiredeviceprovider";
}

void leave_running(GstDeviceProvider* provider) {
    VUQ_DEBUG(kLogTarget, "Device provider '{}' is left running: its stop breaks the process",
              GST_OBJECT_NAME(gst_device_provider_get_factory(provider)));
    g_left_running.store(true);
}

} // namespace

void stop_device_provider(GstDeviceProvider* provider) {
    if (stop_breaks_process(provider)) {
        leave_running(provider);
        return;
    }
    gst_device_provider_stop(provider);
}

void keep_running_through_stop(GstDeviceMonitor* monitor) {
    gchar** names = gst_device_monitor_get_providers(monitor);
    for (gchar** name = names; name != nullptr && *name != nullptr; ++name) {
        // Providers are one instance per factory: these are the monitor's own.
        GstDeviceProvider* provider = gst_device_provider_factory_get_by_name(*name);
        if (provider == nullptr) continue;
        Ref<GstObject> held(GST_OBJECT(provider));
        if (!stop_breaks_process(provider) || !gst_device_provider_is_started(provider)) continue;
        // A start of a started provider only counts up: the monitor's stop then counts down again
        // and leaves its teardown alone.
        gst_device_provider_start(provider);
        leave_running(provider);
    }
    g_strfreev(names);
}

void end_if_providers_left_running(int status) {
    if (!g_left_running.load()) return;
    // The log writes each line as it comes; standard output may still hold some.
    std::fflush(nullptr);
    ::_exit(status);
}

} // namespace vuq_roraravu_service_lib::gst_helper
