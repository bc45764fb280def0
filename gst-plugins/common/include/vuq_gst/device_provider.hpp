#pragma once
// What the own polling device providers share: their GObject types with the inner state behind
// the instance's `imp` pointer, the base of that inner state (start, stop, probe and the poll
// thread that runs a discovery pass every half second while the provider is started), and the
// making of their devices.

#include <vuq_gst/device_types.hpp>
#include <vuq_gst/plugin.hpp>

#include <gst/gst.h>

#include <cstddef>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vuq_gst::device_provider {

// Points a provider class's probe, start and stop at the methods of the instance's `imp`.
template <class Instance>
void install_operations(GstDeviceProviderClass* provider_class) {
    provider_class->probe = [](GstDeviceProvider* provider) {
        return reinterpret_cast<Instance*>(provider)->imp->probe();
    };
    provider_class->start = [](GstDeviceProvider* provider) -> gboolean {
        return reinterpret_cast<Instance*>(provider)->imp->start() ? TRUE : FALSE;
    };
    provider_class->stop = [](GstDeviceProvider* provider) { reinterpret_cast<Instance*>(provider)->imp->stop(); };
}

// Class metadata of a provider type.
struct ProviderMetadata {
    const char* long_name;
    const char* classification;
    const char* description;
};

// The GObject types of a provider whose instance keeps its inner state in `imp` (an `Imp` made
// from the provider, with probe, start and stop: a PollingProvider), and of its devices (an `Imp`
// with create_element).
template <class Imp>
struct ProviderType {
    using Instance = ProviderInstance<Imp>;
    static inline GObjectClass* parent_class = nullptr;

    static void class_init(gpointer klass, gpointer data) {
        parent_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
        G_OBJECT_CLASS(klass)->finalize = plugin::finalize_with_imp<Instance, &parent_class>;
        auto* provider_class = GST_DEVICE_PROVIDER_CLASS(klass);
        install_operations<Instance>(provider_class);
        const auto* metadata = static_cast<const ProviderMetadata*>(data);
        gst_device_provider_class_set_static_metadata(provider_class, metadata->long_name, metadata->classification,
                                                      metadata->description, plugin::AUTHOR);
    }

    static void instance_init(GTypeInstance* instance, gpointer) {
        reinterpret_cast<Instance*>(instance)->imp = new Imp(GST_DEVICE_PROVIDER(instance));
    }

    // Registers the type; `metadata` must live for the process.
    static GType register_type(const char* type_name, const ProviderMetadata* metadata) {
        const GTypeInfo info{static_cast<guint16>(sizeof(ProviderClass)), nullptr, nullptr, class_init, nullptr, metadata,
                             static_cast<guint16>(sizeof(Instance)), 0, instance_init, nullptr};
        return g_type_register_static(GST_TYPE_DEVICE_PROVIDER, type_name, &info, GTypeFlags(0));
    }
};

template <class Imp>
struct DeviceType {
    using Instance = DeviceInstance<Imp>;
    static inline GObjectClass* parent_class = nullptr;

    static void class_init(gpointer klass, gpointer) {
        parent_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
        G_OBJECT_CLASS(klass)->finalize = plugin::finalize_with_imp<Instance, &parent_class>;
        // reconfigure_element stays the base class's, which has none.
        GST_DEVICE_CLASS(klass)->create_element = [](GstDevice* device, const gchar* name) {
            return reinterpret_cast<Instance*>(device)->imp->create_element(device, name);
        };
    }

    static void instance_init(GTypeInstance* instance, gpointer) {
        reinterpret_cast<Instance*>(instance)->imp = new Imp();
    }

    static GType register_type(const char* type_name) {
        return g_type_register_static_simple(GST_TYPE_DEVICE, type_name, sizeof(DeviceClass), class_init,
                                             sizeof(Instance), instance_init, GTypeFlags(0));
    }
};

// Whether the provider's base class holds the device: it parents the devices it was told of and
// lets them all go when the provider stops.
bool is_held_by(GstDevice* device, GstDeviceProvider* provider);

// Tells the base class again of a device it let go when the provider last stopped.
void announce_again(GstDeviceProvider* provider, GstDevice* device);

// A new device of `type` with its GstDevice properties "caps", "display-name", "device-class" and
// "properties", with a reference of the caller's (not floating).
GstDevice* new_device(GType type, GstCaps* caps, const char* display_name, const char* device_class,
                      const GstStructure* properties);

// The thread of a started provider. It holds the provider only during a pass (a weak reference
// between passes), so the provider can go away at any time; the thread then ends at its next
// wake-up. Stopping lets the thread go without waiting for it: a pass in progress finishes.
class PollThread {
public:
    // `pass` runs one discovery pass on the provider.
    explicit PollThread(void (*pass)(GstDeviceProvider*)) : pass_(pass) {}
    ~PollThread() { stop(); }
    PollThread(const PollThread&) = delete;
    PollThread& operator=(const PollThread&) = delete;

    bool running();
    // Starts the thread, whose first pass follows after half a second. Nothing when it started
    // or ran already; the reason when it cannot be made.
    std::optional<std::string> start(GstDeviceProvider* provider);
    void stop();

    // The provider's start, logged on `category`: `announce_held` tells GStreamer's base class
    // again of the devices held (it forgets them when a provider stops, while the provider keeps
    // them), one pass runs on the caller's thread (so that a monitor sees the devices right after
    // it started), then the thread starts. False when the thread cannot be made.
    bool start_provider(GstDeviceProvider* provider, GstDebugCategory* category,
                        const std::function<void()>& announce_held);
    void stop_provider(GstDeviceProvider* provider, GstDebugCategory* category);

private:
    static void loop(GWeakRef* weak, std::shared_ptr<std::atomic<bool>> running,
                     void (*pass)(GstDeviceProvider*));

    void (*pass_)(GstDeviceProvider*);
    std::mutex lock_;
    std::optional<std::thread> thread_;
    // Read by the thread once per loop, while it holds the provider.
    std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
};

// The base of a polling provider's inner state. A provider keeps its devices and runs its
// discovery passes (`poll`); the base runs them on the provider's thread while it is started and
// on the caller's thread for a probe, and tells GStreamer's base class again, at a new start, of
// the devices it let go at the last stop.
class PollingProvider {
public:
    // `category` takes the "Start" and "Stop" lines.
    PollingProvider(GstDeviceProvider* object, GstDebugCategory* category);
    virtual ~PollingProvider();
    PollingProvider(const PollingProvider&) = delete;
    PollingProvider& operator=(const PollingProvider&) = delete;

    // One discovery pass.
    virtual void poll() = 0;

    // One pass on the caller's thread, then the devices held, in order, each with a reference of
    // the caller's.
    GList* probe();
    bool start();
    void stop();

protected:
    // The devices held, in order, each with a reference of the caller's.
    virtual std::vector<GstDevice*> held_devices() = 0;

    GstDeviceProvider* object() const { return object_; }

private:
    GstDeviceProvider* object_;
    GstDebugCategory* category_;
    PollThread poll_thread_;
};

} // namespace vuq_gst::device_provider
