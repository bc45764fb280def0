#pragma once
// The device provider `GstVuqXdgDeviceProvider` and its device `GstVuqXdgDevice`: a
// screen-cast device once the desktop portal can open a screen-cast session, and a camera
// device while the portal reports a camera.

#include <vuq_gst/device_types.hpp>

#include <gst/gst.h>

namespace gstvuqxdgdesktopportal::vuqxdg_deviceprovider {

namespace imp {
class DeviceProvider;
class Device;
} // namespace imp

// Instance and class structures of GstVuqXdgDeviceProvider and GstVuqXdgDevice.
using DeviceProvider = vuq_gst::device_provider::ProviderInstance<imp::DeviceProvider>;
using DeviceProviderClass = vuq_gst::device_provider::ProviderClass;
using Device = vuq_gst::device_provider::DeviceInstance<imp::Device>;
using DeviceClass = vuq_gst::device_provider::DeviceClass;

GType device_provider_get_type();
GType device_get_type();

} // namespace gstvuqxdgdesktopportal::vuqxdg_deviceprovider
