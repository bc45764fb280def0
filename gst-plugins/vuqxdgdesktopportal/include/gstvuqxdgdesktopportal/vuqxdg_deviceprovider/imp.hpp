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

// Whether a screen-cast session can be opened: opens one and closes it again. `no_answer`, when
// given, tells whether the failure was a portal (or bus) that did not answer in time.
vuq_base::Result<void> screen_cast_available(bool* no_answer = nullptr);
// Whether the portal reports a camera.
vuq_base::Result<bool> camera_present();

class DeviceProvider : public vuq_gst::device_provider::PollingProvider {
public:
    explicit DeviceProvider(GstDeviceProvider* object);
    ~DeviceProvider() override;

    // One discovery round: offers the screen-cast device once a session can be opened, and the
    // camera device while the portal reports a camera. A portal that did not answer the one is
    // not asked the other in the same round, so that a round waits for it at most once.
    void poll() override;

private:
    std::vector<GstDevice*> held_devices() override;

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
