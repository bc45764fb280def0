// The portal device provider: a screen-cast device once a session can be opened, a camera
// device while the portal reports a camera.

#include "portal_bin.hpp"

#include <gstvuqxdgdesktopportal/debug.hpp>
#include <gstvuqxdgdesktopportal/portal/client.hpp>
#include <gstvuqxdgdesktopportal/vuqxdg_deviceprovider/imp.hpp>

#include <vuq_gst/plugin.hpp>

#include <chrono>
#include <system_error>

#define GST_CAT_DEFAULT (::gstvuqxdgdesktopportal::debug_category())

namespace gstvuqxdgdesktopportal::vuqxdg_deviceprovider::imp {
namespace {

using vuq_base::Result;

constexpr auto poll_period = std::chrono::milliseconds(500);
constexpr const char* device_class = "Source/Video";

// A new device with a reference of the caller's (not floating).
GstDevice* make_device(const char* name, GstStructure* properties, const std::optional<std::string>& restore_key) {
    GstCaps* caps = portal_bin::template_caps();
    auto* device = static_cast<GstDevice*>(g_object_new(device_get_type(), "caps", caps, "display-name", name,
                                                        "device-class", device_class, "properties", properties,
                                                        nullptr));
    gst_caps_unref(caps);
    gst_structure_free(properties);
    gst_object_ref_sink(device);
    if (restore_key) reinterpret_cast<vuqxdg_deviceprovider::Device*>(device)->imp->set_restore_key(*restore_key);
    return device;
}

GstDevice* make_screen_cast_device() {
    // A key of its own for each provider: the portal's token for this device is kept under it.
    gchar* uuid = g_uuid_string_random();
    const std::string key = uuid;
    g_free(uuid);
    return make_device("XDG Desktop Portal ScreenCast",
                       gst_structure_new("properties", "restore-token", G_TYPE_STRING, key.c_str(), nullptr), key);
}

GstDevice* make_camera_device() {
    return make_device("XDG Desktop Portal Camera", gst_structure_new_empty("properties"), std::nullopt);
}

bool is_held_by(GstDevice* device, GstDeviceProvider* provider) {
    return gst_object_has_as_parent(GST_OBJECT(device), GST_OBJECT(provider));
}

} // namespace

Result<void> screen_cast_available() {
    auto client = portal::Client::connect();
    if (!client) return std::unexpected(std::move(client.error()).context("Cannot create screen cast"));
    auto session = portal::create_screen_cast_session(*client);
    if (!session) return std::unexpected(std::move(session.error()).context("Cannot create screen cast session"));
    if (auto closed = (*session)->close(); !closed) {
        return std::unexpected(std::move(closed.error()).context("Cannot close screen cast session"));
    }
    return {};
}

Result<bool> camera_present() {
    auto client = portal::Client::connect();
    if (!client) return std::unexpected(std::move(client.error()).context("Cannot create camera"));
    auto present = (*client)->property(portal::CAMERA, "IsCameraPresent");
    if (!present) return std::unexpected(std::move(present.error()).context("Cannot check is camera present"));
    if (!g_variant_is_of_type(present->get(), G_VARIANT_TYPE_BOOLEAN)) {
        return std::unexpected(
            vuq_base::Error("The portal's answer is no boolean").context("Cannot check is camera present"));
    }
    return g_variant_get_boolean(present->get()) != FALSE;
}

// ---- DeviceProvider -----------------------------------------------------------------------

DeviceProvider::~DeviceProvider() {
    {
        std::lock_guard lock(thread_lock_);
        if (thread_) {
            running_ = false;
            thread_->detach();
            thread_.reset();
        }
    }
    std::lock_guard lock(devices_lock_);
    for (GstDevice* device : {screen_cast_, camera_}) {
        if (device != nullptr) gst_object_unref(device);
    }
    screen_cast_ = camera_ = nullptr;
}

void DeviceProvider::poll() {
    GST_LOG_OBJECT(object_, "probe");
    std::lock_guard poll_lock(poll_lock_);

    bool have_screen_cast = false;
    {
        std::lock_guard lock(devices_lock_);
        have_screen_cast = screen_cast_ != nullptr;
    }
    // Once offered, the screen-cast device stays: it is not asked for again.
    if (!have_screen_cast) {
        if (auto available = screen_cast_available(); !available) {
            GST_DEBUG_OBJECT(object_, "%s", available.error().full_text().c_str());
        } else {
            GstDevice* device = make_screen_cast_device();
            {
                std::lock_guard lock(devices_lock_);
                screen_cast_ = device;
            }
            gst_device_provider_device_add(object_, device);
        }
    }

    auto present = camera_present();
    if (!present) {
        GST_DEBUG_OBJECT(object_, "%s", present.error().full_text().c_str());
        return;
    }
    GstDevice* added = nullptr;
    GstDevice* removed = nullptr;
    {
        std::lock_guard lock(devices_lock_);
        if (!*present && camera_ != nullptr) {
            removed = std::exchange(camera_, nullptr);
        } else if (*present && camera_ == nullptr) {
            camera_ = make_camera_device();
            added = camera_;
        }
    }
    if (removed != nullptr) {
        gst_device_provider_device_remove(object_, removed);
        gst_object_unref(removed);
    }
    if (added != nullptr) gst_device_provider_device_add(object_, added);
}

std::vector<GstDevice*> DeviceProvider::held_devices() {
    std::lock_guard lock(devices_lock_);
    std::vector<GstDevice*> devices;
    for (GstDevice* device : {screen_cast_, camera_}) {
        if (device != nullptr) devices.push_back(GST_DEVICE(gst_object_ref(device)));
    }
    return devices;
}

GList* DeviceProvider::probe() {
    poll();
    GList* list = nullptr;
    for (GstDevice* device : held_devices()) list = g_list_append(list, device);
    return list;
}

void DeviceProvider::reannounce_forgotten_devices() {
    for (GstDevice* device : held_devices()) {
        if (!is_held_by(device, object_)) gst_device_provider_device_add(object_, device);
        gst_object_unref(device);
    }
}

bool DeviceProvider::start() {
    GST_LOG_OBJECT(object_, "Start");
    // GStreamer's base class forgets the devices it was told of when the provider stops, while
    // the slots keep them: without this a restarted provider would never report them again.
    reannounce_forgotten_devices();
    {
        std::lock_guard lock(thread_lock_);
        if (thread_) {
            GST_LOG_OBJECT(object_, "Device provider already started");
            return true;
        }
    }
    // One round before the thread runs, so that a monitor asked for its devices right after it
    // started already sees what the portal offers. No lock is held while the portal answers.
    poll();

    std::lock_guard lock(thread_lock_);
    if (thread_) return true;
    running_ = true;
    auto* weak = g_new0(GWeakRef, 1);
    g_weak_ref_init(weak, object_);
    try {
        thread_.emplace(&DeviceProvider::poll_loop, weak);
    } catch (const std::system_error& error) {
        running_ = false;
        g_weak_ref_clear(weak);
        g_free(weak);
        GST_ERROR_OBJECT(object_, "Cannot start the poll thread: %s", error.what());
        return false;
    }
    return true;
}

void DeviceProvider::stop() {
    GST_LOG_OBJECT(object_, "Stop");
    std::lock_guard lock(thread_lock_);
    if (thread_) {
        running_ = false;
        // A round in progress finishes on its own; the thread ends at its next check.
        thread_->detach();
        thread_.reset();
    }
}

void DeviceProvider::poll_loop(GWeakRef* weak) {
    for (;;) {
        // The first round ran in start().
        std::this_thread::sleep_for(poll_period);
        // Strong only during a round, so that the provider can go away between rounds.
        auto* object = static_cast<vuqxdg_deviceprovider::DeviceProvider*>(g_weak_ref_get(weak));
        if (object == nullptr) break;
        if (!object->imp->running_) {
            gst_object_unref(object);
            break;
        }
        object->imp->poll();
        gst_object_unref(object);
    }
    g_weak_ref_clear(weak);
    g_free(weak);
}

// ---- Device -------------------------------------------------------------------------------

GstElement* Device::create_element(GstDevice* object, const gchar* name) const {
    if (name != nullptr) {
        GST_LOG_OBJECT(object, "create_element Some(\"%s\")", name);
    } else {
        GST_LOG_OBJECT(object, "create_element None");
    }
    const char* factory = restore_key_ ? "vuqxdgscreencast" : "vuqxdgcamera";
    GstElement* element = gst_element_factory_make(factory, name);
    if (element == nullptr) {
        GST_ERROR_OBJECT(object, "Cannot create element of factory name '%s'", factory);
        return nullptr;
    }
    if (restore_key_) g_object_set(element, "restore-token", restore_key_->c_str(), nullptr);
    return element;
}

} // namespace gstvuqxdgdesktopportal::vuqxdg_deviceprovider::imp

// ---- GObject types ------------------------------------------------------------------------

namespace gstvuqxdgdesktopportal::vuqxdg_deviceprovider {
namespace {

GObjectClass* provider_parent_class = nullptr;
GObjectClass* device_parent_class = nullptr;

DeviceProvider* as_provider(gpointer object) { return static_cast<DeviceProvider*>(object); }
Device* as_device(gpointer object) { return static_cast<Device*>(object); }

GList* provider_probe(GstDeviceProvider* provider) { return as_provider(provider)->imp->probe(); }
gboolean provider_start(GstDeviceProvider* provider) { return as_provider(provider)->imp->start() ? TRUE : FALSE; }
void provider_stop(GstDeviceProvider* provider) { as_provider(provider)->imp->stop(); }

template <class Instance, GObjectClass** parent_class>
void finalize_with_imp(GObject* object) {
    auto* self = reinterpret_cast<Instance*>(object);
    delete self->imp;
    self->imp = nullptr;
    (*parent_class)->finalize(object);
}

void provider_class_init(gpointer klass, gpointer) {
    provider_parent_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->finalize = finalize_with_imp<DeviceProvider, &provider_parent_class>;
    auto* provider_class = GST_DEVICE_PROVIDER_CLASS(klass);
    provider_class->probe = provider_probe;
    provider_class->start = provider_start;
    provider_class->stop = provider_stop;
    gst_device_provider_class_set_static_metadata(provider_class, "XDG Desktop Portal Device Provider",
                                                  "Source/Video", "XDG Desktop Portal Device Provider",
                                                  vuq_gst::plugin::AUTHOR);
}

void provider_instance_init(GTypeInstance* instance, gpointer) {
    as_provider(instance)->imp = new imp::DeviceProvider(GST_DEVICE_PROVIDER(instance));
}

GstElement* device_create_element(GstDevice* device, const gchar* name) {
    return as_device(device)->imp->create_element(device, name);
}

void device_class_init(gpointer klass, gpointer) {
    device_parent_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->finalize = finalize_with_imp<Device, &device_parent_class>;
    GST_DEVICE_CLASS(klass)->create_element = device_create_element;
}

void device_instance_init(GTypeInstance* instance, gpointer) { as_device(instance)->imp = new imp::Device(); }

} // namespace

GType device_provider_get_type() {
    static const GType type = g_type_register_static_simple(
        GST_TYPE_DEVICE_PROVIDER, "GstVuqXdgDeviceProvider", sizeof(DeviceProviderClass), provider_class_init,
        sizeof(DeviceProvider), provider_instance_init, GTypeFlags(0));
    return type;
}

GType device_get_type() {
    static const GType type =
        g_type_register_static_simple(GST_TYPE_DEVICE, "GstVuqXdgDevice", sizeof(DeviceClass), device_class_init,
                                      sizeof(Device), device_instance_init, GTypeFlags(0));
    return type;
}

} // namespace gstvuqxdgdesktopportal::vuqxdg_deviceprovider
