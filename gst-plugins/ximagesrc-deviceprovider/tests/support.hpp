#pragma once
// Shared helpers of the X11 device provider tests: private Xvfb servers, a registered plug-in,
// fresh provider instances and readers of device fields.

#include <gstximagesrcdeviceprovider/plugin_desc.hpp>
#include <gstximagesrcdeviceprovider/ximagesrc_deviceprovider.hpp>

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <vuq_gst_test/xvfb.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace x11dp_test {

using namespace std::chrono_literals;

using Xvfb = vuq_gst_test::Xvfb;

inline void ensure_registered() {
    static const bool done = [] {
        gst_init(nullptr, nullptr);
        const auto registered = gstximagesrcdeviceprovider::plugin_desc::plugin_register_static();
        EXPECT_TRUE(registered.has_value());
        return true;
    }();
    (void)done;
}

// A provider of its own for each test, so that no published list leaks between tests.
inline GstDeviceProvider* new_provider() {
    ensure_registered();
    auto* provider = GST_DEVICE_PROVIDER(g_object_new(
        gstximagesrcdeviceprovider::ximagesrc_deviceprovider::device_provider_get_type(), nullptr));
    return GST_DEVICE_PROVIDER(gst_object_ref_sink(provider));
}

// The devices of one probe, in list order; the vector holds one reference each.
class Devices {
public:
    explicit Devices(GList* list) {
        for (GList* item = list; item != nullptr; item = item->next) {
            devices_.push_back(GST_DEVICE(item->data));
        }
        g_list_free(list);
    }
    Devices(const Devices&) = delete;
    Devices& operator=(const Devices&) = delete;
    ~Devices() {
        for (GstDevice* device : devices_) {
            gst_object_unref(device);
        }
    }
    const std::vector<GstDevice*>& all() const { return devices_; }

private:
    std::vector<GstDevice*> devices_;
};

inline Devices probe(GstDeviceProvider* provider) {
    return Devices(gst_device_provider_get_devices(provider));
}

// The "display-name" field of the device's "properties": the X display, none for DISPLAY's.
inline std::optional<std::string> display_of(GstDevice* device) {
    GstStructure* properties = gst_device_get_properties(device);
    std::optional<std::string> result;
    if (properties != nullptr) {
        if (const gchar* text = gst_structure_get_string(properties, "display-name")) {
            result = text;
        }
        gst_structure_free(properties);
    }
    return result;
}

inline std::string name_of(GstDevice* device) {
    gchar* name = gst_device_get_display_name(device);
    std::string result = name != nullptr ? name : "";
    g_free(name);
    return result;
}

struct ScreenCaps {
    int width = 0;
    int height = 0;
    std::optional<std::string> format;
};

inline ScreenCaps screen_caps(const GstCaps* caps) {
    ScreenCaps result;
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    gst_structure_get_int(structure, "width", &result.width);
    gst_structure_get_int(structure, "height", &result.height);
    if (const gchar* format = gst_structure_get_string(structure, "format")) {
        result.format = format;
    }
    return result;
}

inline ScreenCaps screen_caps_of(GstDevice* device) {
    GstCaps* caps = gst_device_get_caps(device);
    ScreenCaps result = screen_caps(caps);
    gst_caps_unref(caps);
    return result;
}

// Devices whose X display is `display` (none: the DISPLAY device).
inline std::vector<GstDevice*> with_display(const Devices& devices,
                                            const std::optional<std::string>& display) {
    std::vector<GstDevice*> result;
    for (GstDevice* device : devices.all()) {
        if (display_of(device) == display) {
            result.push_back(device);
        }
    }
    return result;
}

inline std::vector<GstDevice*> with_display(const Devices& devices, const std::string& display) {
    return with_display(devices, std::optional<std::string>(display));
}

} // namespace x11dp_test

namespace x11dp_test {

// One device announcement from a provider's bus, holding references to its devices.
class Announcement {
public:
    explicit Announcement(GstMessage* message) : type_(GST_MESSAGE_TYPE(message)) {
        switch (type_) {
        case GST_MESSAGE_DEVICE_ADDED:
            gst_message_parse_device_added(message, &device_);
            break;
        case GST_MESSAGE_DEVICE_REMOVED:
            gst_message_parse_device_removed(message, &device_);
            break;
        case GST_MESSAGE_DEVICE_CHANGED:
            gst_message_parse_device_changed(message, &device_, &changed_);
            break;
        default:
            break;
        }
    }
    Announcement(Announcement&& other) noexcept
        : type_(other.type_), device_(std::exchange(other.device_, nullptr)),
          changed_(std::exchange(other.changed_, nullptr)) {}
    Announcement(const Announcement&) = delete;
    Announcement& operator=(const Announcement&) = delete;
    Announcement& operator=(Announcement&&) = delete;
    ~Announcement() {
        if (device_ != nullptr) {
            gst_object_unref(device_);
        }
        if (changed_ != nullptr) {
            gst_object_unref(changed_);
        }
    }

    GstMessageType type() const { return type_; }
    GstDevice* device() const { return device_; }
    // The device replaced by a change.
    GstDevice* changed() const { return changed_; }
    std::optional<std::string> display() const {
        return device_ != nullptr ? display_of(device_) : std::nullopt;
    }

private:
    GstMessageType type_;
    GstDevice* device_ = nullptr;
    GstDevice* changed_ = nullptr;
};

constexpr auto device_messages = static_cast<GstMessageType>(
    GST_MESSAGE_DEVICE_ADDED | GST_MESSAGE_DEVICE_REMOVED | GST_MESSAGE_DEVICE_CHANGED);

// The provider's bus. Its base class keeps it flushing while not started; tests that drive
// passes by hand open it to see the announcements of those passes.
class ProviderBus {
public:
    explicit ProviderBus(GstDeviceProvider* provider, bool open = false)
        : bus_(gst_device_provider_get_bus(provider)) {
        if (open) {
            gst_bus_set_flushing(bus_, FALSE);
        }
    }
    ProviderBus(const ProviderBus&) = delete;
    ProviderBus& operator=(const ProviderBus&) = delete;
    ~ProviderBus() { gst_object_unref(bus_); }

    // Announcements about `display` that have come so far (others' X servers may come and go
    // meanwhile; their announcements wait for their own call).
    std::vector<Announcement> take(const std::optional<std::string>& display) {
        while (GstMessage* message = gst_bus_pop_filtered(bus_, device_messages)) {
            pending_.emplace_back(message);
            gst_message_unref(message);
        }
        std::vector<Announcement> result;
        std::vector<Announcement> others;
        for (auto& announcement : pending_) {
            (announcement.display() == display ? result : others).push_back(std::move(announcement));
        }
        pending_ = std::move(others);
        return result;
    }

    // Waits up to `timeout` for an announcement of `type` about `display`.
    std::optional<Announcement> wait_for(GstMessageType type, const std::string& display,
                                         std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            GstMessage* message =
                gst_bus_timed_pop_filtered(bus_, static_cast<GstClockTime>(left.count()), device_messages);
            if (message == nullptr) {
                return std::nullopt;
            }
            Announcement announcement(message);
            gst_message_unref(message);
            if (announcement.type() == type && announcement.display() == display) {
                return announcement;
            }
        }
    }

private:
    GstBus* bus_;
    std::vector<Announcement> pending_;
};

// Sets or unsets DISPLAY for one test and puts the old value back afterwards.
class DisplayVariable {
public:
    explicit DisplayVariable(const std::optional<std::string>& value) {
        if (const char* old = std::getenv("DISPLAY")) {
            old_ = old;
        }
        set(value);
    }
    ~DisplayVariable() { set(old_); }
    void set(const std::optional<std::string>& value) {
        if (value) {
            setenv("DISPLAY", value->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }

private:
    std::optional<std::string> old_;
};

} // namespace x11dp_test
