#pragma once
// The X11 screen device provider `GstXimagesrcDeviceProvider` and its device `GstXimageSrcDevice`.
// Each device stands for one X display and creates an `ximagesrc` pointed at it.

#include <gst/gst.h>

namespace gstximagesrcdeviceprovider::ximagesrc_deviceprovider {

namespace imp {
class DeviceProvider;
class Device;
} // namespace imp

// Instance structure of GstXimagesrcDeviceProvider.
struct DeviceProvider {
    GstDeviceProvider parent_instance;
    imp::DeviceProvider* imp;
};

struct DeviceProviderClass {
    GstDeviceProviderClass parent_class;
};

// Instance structure of GstXimageSrcDevice.
struct Device {
    GstDevice parent_instance;
    imp::Device* imp;
};

struct DeviceClass {
    GstDeviceClass parent_class;
};

GType device_provider_get_type();
GType device_get_type();

// The debug category "ximagesrcdeviceprovider" that the provider and its devices log to.
GstDebugCategory* debug_category();

} // namespace gstximagesrcdeviceprovider::ximagesrc_deviceprovider
