#pragma once
// The device provider `GstVuqXdgDeviceProvider` and its device `GstVuqXdgDevice`: a
// screen-cast device once the desktop portal can open a screen-cast session, and a camera
// device while the portal reports a camera.

#include <gst/gst.h>

namespace gstvuqxdgdesktopportal::vuqxdg_deviceprovider {

namespace imp {
class DeviceProvider;
class Device;
} // namespace imp

// Instance structure of GstVuqXdgDeviceProvider.
struct DeviceProvider {
    GstDeviceProvider parent_instance;
    imp::DeviceProvider* imp;
};

struct DeviceProviderClass {
    GstDeviceProviderClass parent_class;
};

// Instance structure of GstVuqXdgDevice.
struct Device {
    GstDevice parent_instance;
    imp::Device* imp;
};

struct DeviceClass {
    GstDeviceClass parent_class;
};

GType device_provider_get_type();
GType device_get_type();

} // namespace gstvuqxdgdesktopportal::vuqxdg_deviceprovider
