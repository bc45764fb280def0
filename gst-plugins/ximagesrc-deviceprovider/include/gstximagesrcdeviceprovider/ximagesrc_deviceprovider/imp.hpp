#pragma once
// Inner state and operations of the X11 screen device provider and its devices.

#include <gstximagesrcdeviceprovider/ximagesrc_deviceprovider.hpp>

#include <vuq_gst/device_provider.hpp>

#include <xcb/xcb.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gstximagesrcdeviceprovider::ximagesrc_deviceprovider::imp {

class DeviceProvider : public vuq_gst::device_provider::PollingProvider {
public:
    explicit DeviceProvider(GstDeviceProvider* object);
    ~DeviceProvider() override;

    // One discovery pass: looks for the displays and reconciles them with the published devices.
    void poll() override;

private:
    // The published devices in list order.
    std::vector<GstDevice*> held_devices() override;

    std::mutex devices_lock_;
    std::vector<GstDevice*> devices_;
};

class Device {
public:
    // The X display text (such as ":3"); none for the device that follows DISPLAY.
    const std::optional<std::string>& display() const { return display_; }
    void set_display(std::string display) { display_ = std::move(display); }

    GstElement* create_element(GstDevice* object, const gchar* name) const;

private:
    std::optional<std::string> display_;
};

// Caps of screen `screen` of an open connection: "video/x-raw" (memory:SystemMemory) with the
// screen's "width" and "height" and, when the root visual's masks name one, its "format".
// Returns nullptr when the connection has no such screen.
GstCaps* find_video_format(xcb_connection_t* connection, std::int32_t screen);

} // namespace gstximagesrcdeviceprovider::ximagesrc_deviceprovider::imp
