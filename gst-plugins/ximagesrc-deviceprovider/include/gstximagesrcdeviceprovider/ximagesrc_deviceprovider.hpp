#pragma once
// The X11 screen device provider `GstXimagesrcDeviceProvider` and its device `GstXimageSrcDevice`.
// Each device stands for one X display and creates an `ximagesrc` pointed at it.

#include <vuq_gst/device_types.hpp>

#include <gst/gst.h>

namespace gstximagesrcdeviceprovider::ximagesrc_deviceprovider {

namespace imp {
class DeviceProvider;
class Device;
} // namespace imp

// Instance and class structures of GstXimagesrcDeviceProvider and GstXimageSrcDevice.
using DeviceProvider = vuq_gst::device_provider::ProviderInstance<imp::DeviceProvider>;
using DeviceProviderClass = vuq_gst::device_provider::ProviderClass;
using Device = vuq_gst::device_provider::DeviceInstance<imp::Device>;
using DeviceClass = vuq_gst::device_provider::DeviceClass;

GType device_provider_get_type();
GType device_get_type();

// The debug category "ximagesrcdeviceprovider" that the provider and its devices log to.
GstDebugCategory* debug_category();

} // namespace gstximagesrcdeviceprovider::ximagesrc_deviceprovider
