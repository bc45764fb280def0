#pragma once
// Inner state of the portal device provider and its devices, and the two short portal
// exchanges that decide which devices it offers.

#include <gstvuqxdgdesktopportal/vuqxdg_deviceprovider.hpp>

#include <vuq_base/error.hpp>
#include <vuq_gst/device_provider.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gstvuqxdgdesktopportal::vuqxdg_deviceprovider::imp {

// Whether a screen-cast session can be opened: opens one and closes it again.
vuq_base::Result<void> screen_cast_available();
// Whether the portal reports a camera.
vuq_base::Result<bool> camera_present();

class DeviceProvider {
public:
    explicit DeviceProvider(GstDeviceProvider* object);
    ~DeviceProvider();
    DeviceProvider(const DeviceProvider&) = delete;
    DeviceProvider& operator=(const DeviceProvider&) = delete;

    // One discovery round: offers the screen-cast device once a session can be opened, and the
    // camera device while the portal reports a camera.
    void poll();

    // The devices held, screen cast first, each with a reference of the caller's.
    GList* probe();
    bool start();
    void stop();

private:
    // The devices held, each with a reference of the caller's.
    std::vector<GstDevice*> held_devices();
    // Announces again the devices held that the base class let go when it was last stopped.
    void reannounce_forgotten_devices();

    GstDeviceProvider* object_;
    vuq_gst::device_provider::PollThread poll_thread_;

    // Rounds never overlap: each waits for the one before (whose waits on the portal are
    // bounded).
    std::mutex poll_lock_;
    // The device slots; held only to read or fill them, never while the portal is asked.
    std::mutex devices_lock_;
    GstDevice* screen_cast_ = nullptr;
    GstDevice* camera_ = nullptr;
};

class Device {
public:
    // The key under which the portal's restore token of a screen-cast device is kept; none for
    // the camera device.
    const std::optional<std::string>& restore_key() const { return restore_key_; }
    void set_restore_key(std::string key) { restore_key_ = std::move(key); }

    GstElement* create_element(GstDevice* object, const gchar* name) const;

private:
    std::optional<std::string> restore_key_;
};

} // namespace gstvuqxdgdesktopportal::vuqxdg_deviceprovider::imp
