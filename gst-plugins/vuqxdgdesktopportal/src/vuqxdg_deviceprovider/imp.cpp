// The portal device provider: a screen-cast device once a session can be opened, a camera
// device while the portal reports a camera.

#include "portal_bin.hpp"

#include <gstvuqxdgdesktopportal/debug.hpp>
#include <gstvuqxdgdesktopportal/portal/client.hpp>
#include <gstvuqxdgdesktopportal/vuqxdg_deviceprovider/imp.hpp>

#include <vuq_gst/plugin.hpp>


#define GST_CAT_DEFAULT (::gstvuqxdgdesktopportal::debug_category())

namespace gstvuqxdgdesktopportal::vuqxdg_deviceprovider::imp {
namespace {

using vuq_base::Result;

// Both devices carry this class, the same one the provider registers with in
// device_provider_get_type.
constexpr const char* device_class = "Source/Video";

// A new device with a reference of the caller's (not floating).
GstDevice* make_device(const char* name, GstStructure* properties, const std::optional<std::string>& restore_key) {
    // Every device advertises the caps of portal_bin's template, whichever source element it later
    // creates.
    GstCaps* caps = portal_bin::template_caps();
    GstDevice* device = vuq_gst::device_provider::new_device(device_get_type(), caps, name, device_class, properties);
    gst_caps_unref(caps);
    // make_device takes ownership of properties: callers pass a freshly built structure and must
    // not free it themselves.
    gst_structure_free(properties);
    // Only the screen-cast device is given a restore key, and create_element chooses the element
    // factory by whether one is set. The cast relies on device being an instance of
    // device_get_type().
    if (restore_key) reinterpret_cast<vuqxdg_deviceprovider::Device*>(device)->imp->set_restore_key(*restore_key);
    return device;
}

GstDevice* make_screen_cast_device() {
    // A key of its own for each provider: the portal's token for this device is kept under it.
    gchar* uuid = g_uuid_string_random();
    // Copied into a std::string before g_free, because the key is used twice below, once as the
    // "restore-token" property and once as the device's restore key.
    const std::string key = uuid;
    g_free(uuid);
    return make_device("XDG Desktop Portal ScreenCast",
                       gst_structure_new("properties", "restore-token", G_TYPE_STRING, key.c_str(), nullptr), key);
}

GstDevice* make_camera_device() {
    // With no restore key, create_element turns this device into a vuqxdgcamera element.
    return make_device("XDG Desktop Portal Camera", gst_structure_new_empty("properties"), std::nullopt);
}

} // namespace

// Succeeds only when a session could be both created and closed again, so a successful probe
// leaves nothing open. no_answer may be null; otherwise it ends up telling whether the portal
// stopped answering.
Result<void> screen_cast_available(bool* no_answer) {
    auto client = portal::Client::connect(no_answer);
    if (!client) return std::unexpected(std::move(client.error()).context("Cannot create screen cast"));
    auto session = portal::create_screen_cast_session(*client);
    // Written before the session result is checked, so that a failed creation still reports
    // whether the portal was silent rather than refusing.
    if (no_answer != nullptr) *no_answer = (*client)->unresponsive();
    if (!session) return std::unexpected(std::move(session.error()).context("Cannot create screen cast session"));
    auto closed = (*session)->close();
    // Refreshed after closing, since the close call may be the one the portal did not answer.
    if (no_answer != nullptr) *no_answer = (*client)->unresponsive();
    if (!closed) return std::unexpected(std::move(closed.error()).context("Cannot close screen cast session"));
    return {};
}

Result<bool> camera_present() {
    auto client = portal::Client::connect();
    if (!client) return std::unexpected(std::move(client.error()).context("Cannot create camera"));
    auto present = (*client)->property(portal::CAMERA, "IsCameraPresent");
    if (!present) return std::unexpected(std::move(present.error()).context("Cannot check is camera present"));
    // A non-boolean answer is an error rather than "no camera", so poll leaves the camera device
    // as it was.
    if (!g_variant_is_of_type(present->get(), G_VARIANT_TYPE_BOOLEAN)) {
        return std::unexpected(
            vuq_base::Error("The portal's answer is no boolean").context("Cannot check is camera present"));
    }
    return g_variant_get_boolean(present->get()) != FALSE;
}

// ---- DeviceProvider -----------------------------------------------------------------------

DeviceProvider::DeviceProvider(GstDeviceProvider* object) : PollingProvider(object, GST_CAT_DEFAULT) {}

// Drops the provider's own reference on each device it still holds.
DeviceProvider::~DeviceProvider() {
    std::lock_guard lock(devices_lock_);
    for (GstDevice* device : {screen_cast_, camera_}) {
        if (device != nullptr) gst_object_unref(device);
    }
    screen_cast_ = camera_ = nullptr;
}

// poll_lock_ serialises whole rounds, so two rounds cannot both add a screen-cast device.
// devices_lock_ is held only around the pointer reads and writes, never across portal calls, so
// held_devices is not blocked by a slow portal.
void DeviceProvider::poll() {
    GstDeviceProvider* const provider = object();
    GST_LOG_OBJECT(provider, "probe");
    std::lock_guard poll_lock(poll_lock_);

    bool have_screen_cast = false;
    {
        std::lock_guard lock(devices_lock_);
        have_screen_cast = screen_cast_ != nullptr;
    }
    // Once offered, the screen-cast device stays: it is not asked for again.
    if (!have_screen_cast) {
        bool no_answer = false;
        // A plain failure is only logged: screen_cast_ stays null, so the next round probes again.
        if (auto available = screen_cast_available(&no_answer); !available) {
            GST_DEBUG_OBJECT(provider, "%s", available.error().full_text().c_str());
            // Against a portal that does not answer, a camera probe would only wait again, so the
            // round ends here.
            if (no_answer) {
                GST_DEBUG_OBJECT(provider, "The portal does not answer: no camera probe in this round");
                return;
            }
        } else {
            GstDevice* device = make_screen_cast_device();
            {
                std::lock_guard lock(devices_lock_);
                // screen_cast_ keeps the caller's reference that make_device returned; the
                // destructor drops it.
                screen_cast_ = device;
            }
            gst_device_provider_device_add(provider, device);
        }
    }

    // Unlike the screen cast, the camera is checked every round, so its device follows the
    // portal's answer.
    auto present = camera_present();
    if (!present) {
        GST_DEBUG_OBJECT(provider, "%s", present.error().full_text().c_str());
        return;
    }
    GstDevice* added = nullptr;
    GstDevice* removed = nullptr;
    {
        std::lock_guard lock(devices_lock_);
        // Only a change acts: present false with a device held removes it, present true with none
        // held adds one, and the other two cases leave things as they are.
        if (!*present && camera_ != nullptr) {
            removed = std::exchange(camera_, nullptr);
        } else if (*present && camera_ == nullptr) {
            camera_ = make_camera_device();
            added = camera_;
        }
    }
    // The removal and the unref happen after devices_lock_ is released. The reference dropped here
    // is the one camera_ held.
    if (removed != nullptr) {
        gst_device_provider_device_remove(provider, removed);
        gst_object_unref(removed);
    }
    // Not unreffed: camera_ keeps this reference.
    if (added != nullptr) gst_device_provider_device_add(provider, added);
}

// Each returned device carries a new reference that the caller must drop. The screen cast comes
// before the camera, and the vector is empty when neither is held.
std::vector<GstDevice*> DeviceProvider::held_devices() {
    std::lock_guard lock(devices_lock_);
    std::vector<GstDevice*> devices;
    for (GstDevice* device : {screen_cast_, camera_}) {
        if (device != nullptr) devices.push_back(GST_DEVICE(gst_object_ref(device)));
    }
    return devices;
}

// ---- Device -------------------------------------------------------------------------------

GstElement* Device::create_element(GstDevice* object, const gchar* name) const {
    if (name != nullptr) {
        GST_LOG_OBJECT(object, "create_element Some(\"%s\")", name);
    } else {
        GST_LOG_OBJECT(object, "create_element None");
    }
    // Screen-cast devices always carry a restore key and camera devices never do, so the key alone
    // decides the factory.
    const char* factory = restore_key_ ? "vuqxdgscreencast" : "vuqxdgcamera";
    GstElement* element = gst_element_factory_make(factory, name);
    // gst_element_factory_make returns null, for example when no factory of that name is
    // registered.
    if (element == nullptr) {
        GST_ERROR_OBJECT(object, "Cannot create element of factory name '%s'", factory);
        return nullptr;
    }
    // The element gets the same key as its "restore-token", so it looks up and stores the portal's
    // token under that key.
    if (restore_key_) g_object_set(element, "restore-token", restore_key_->c_str(), nullptr);
    return element;
}

} // namespace gstvuqxdgdesktopportal::vuqxdg_deviceprovider::imp

// ---- GObject types ------------------------------------------------------------------------

namespace gstvuqxdgdesktopportal::vuqxdg_deviceprovider {

// The function-local static registers the type once, even when several threads call this at the
// same time.
GType device_provider_get_type() {
    static constexpr vuq_gst::device_provider::ProviderMetadata metadata{
        "XDG Desktop Portal Device Provider", "Source/Video", "XDG Desktop Portal Device Provider"};
    using Type = vuq_gst::device_provider::ProviderType<imp::DeviceProvider>;
    static const GType type = Type::register_type("GstVuqXdgDeviceProvider", &metadata);
    return type;
}

GType device_get_type() {
    using Type = vuq_gst::device_provider::DeviceType<imp::Device>;
    static const GType type = Type::register_type("GstVuqXdgDevice");
    return type;
}

} // namespace gstvuqxdgdesktopportal::vuqxdg_deviceprovider
