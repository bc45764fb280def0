#pragma once
// The instance and class structures of the own device providers and their devices: GStreamer's
// structure, followed in an instance by the pointer to its inner state.

#include <gst/gst.h>

namespace vuq_gst::device_provider {

template <class Imp>
struct ProviderInstance {
    GstDeviceProvider parent_instance;
    Imp* imp;
};

struct ProviderClass {
    GstDeviceProviderClass parent_class;
};

template <class Imp>
struct DeviceInstance {
    GstDevice parent_instance;
    Imp* imp;
};

struct DeviceClass {
    GstDeviceClass parent_class;
};

} // namespace vuq_gst::device_provider
