/*
 * Drives a GStreamer device provider by polling. A PollingProvider stores a pointer to itself on
 * its provider object as qdata, and its PollThread is built with run_pass, which finds that qdata
 * and calls poll. Starting re-announces the held devices, runs one pass on the caller's thread,
 * then starts a detached thread that wakes every 500 ms and runs a pass while the provider is
 * alive and the shared flag is set. Stopping clears the flag and detaches, so the thread ends on
 * its next wake.
 */
#include <vuq_gst/device_provider.hpp>

#include <chrono>
#include <system_error>

namespace vuq_gst::device_provider {
namespace {

constexpr auto poll_period = std::chrono::milliseconds(500);

// The inner state of a provider object, for its poll thread.
GQuark polling_quark() {
    static const GQuark quark = g_quark_from_static_string("vuq-gst-polling-provider");
    return quark;
}

void run_pass(GstDeviceProvider* provider) {
    // The destructor clears this qdata, so a pass that runs after it finds nothing and does
    // nothing.
    if (auto* polling = static_cast<PollingProvider*>(g_object_get_qdata(G_OBJECT(provider), polling_quark()))) {
        polling->poll();
    }
}

} // namespace

bool is_held_by(GstDevice* device, GstDeviceProvider* provider) {
    // A device counts as held once the provider is its parent, which
    // gst_device_provider_device_add sets.
    return gst_object_has_as_parent(GST_OBJECT(device), GST_OBJECT(provider));
}

void announce_again(GstDeviceProvider* provider, GstDevice* device) {
    // Only devices without this provider as parent are added, so announcing again never adds a
    // device twice.
    if (!is_held_by(device, provider)) gst_device_provider_device_add(provider, device);
}

GstDevice* new_device(GType type, GstCaps* caps, const char* display_name, const char* device_class,
                      const GstStructure* properties) {
    auto* device = static_cast<GstDevice*>(g_object_new(type, "caps", caps, "display-name", display_name,
                                                        "device-class", device_class, "properties", properties,
                                                        nullptr));
    // Sinks the floating reference, so the caller owns one full reference and must unref it.
    gst_object_ref_sink(device);
    return device;
}

bool PollThread::running() {
    std::lock_guard lock(lock_);
    return thread_.has_value();
}

std::optional<std::string> PollThread::start(GstDeviceProvider* provider) {
    std::lock_guard lock(lock_);
    // A second start while a thread exists does nothing and reports no error.
    if (thread_) return std::nullopt;
    running_->store(true);
    // The thread gets a heap weak reference, so it never keeps the provider alive. Once the thread
    // starts it frees the reference itself; if thread creation throws, it is freed here.
    auto* weak = g_new0(GWeakRef, 1);
    g_weak_ref_init(weak, provider);
    try {
        // running_ is a shared_ptr, so the detached thread keeps the flag alive after this object
        // is gone.
        thread_.emplace(&PollThread::loop, weak, running_, pass_);
    } catch (const std::system_error& error) {
        running_->store(false);
        g_weak_ref_clear(weak);
        g_free(weak);
        return std::string(error.what());
    }
    return std::nullopt;
}

void PollThread::stop() {
    std::lock_guard lock(lock_);
    if (thread_) {
        running_->store(false);
        // Detached, not joined: the thread may be asleep or in a pass, and it exits on its own
        // when it next sees the cleared flag.
        thread_->detach();
        thread_.reset();
    }
}

bool PollThread::start_provider(GstDeviceProvider* provider, GstDebugCategory* category,
                                const std::function<void()>& announce_held) {
    GST_CAT_LOG_OBJECT(category, provider, "Start");
    announce_held();
    if (running()) {
        GST_CAT_LOG_OBJECT(category, provider, "Device provider already started");
        return true;
    }
    // One pass before the thread starts, so devices are known when start returns, not 500 ms
    // later.
    pass_(provider);
    if (auto failed = start(provider)) {
        GST_CAT_ERROR_OBJECT(category, provider, "Cannot start the poll thread: %s", failed->c_str());
        return false;
    }
    return true;
}

void PollThread::stop_provider(GstDeviceProvider* provider, GstDebugCategory* category) {
    GST_CAT_LOG_OBJECT(category, provider, "Stop");
    stop();
}

void PollThread::loop(GWeakRef* weak, std::shared_ptr<std::atomic<bool>> running,
                      void (*pass)(GstDeviceProvider*)) {
    for (;;) {
        std::this_thread::sleep_for(poll_period);
        // A strong reference or null once the provider is finalized; it keeps the provider alive
        // through the pass.
        auto* provider = static_cast<GstDeviceProvider*>(g_weak_ref_get(weak));
        if (provider == nullptr) break;
        if (!running->load()) {
            gst_object_unref(provider);
            break;
        }
        pass(provider);
        gst_object_unref(provider);
    }
    // The thread owns the weak reference, so it clears and frees it on every exit path.
    g_weak_ref_clear(weak);
    g_free(weak);
}

// ---- PollingProvider -----------------------------------------------------------------------

PollingProvider::PollingProvider(GstDeviceProvider* object, GstDebugCategory* category)
    : object_(object), category_(category), poll_thread_(run_pass) {
    // The thread holds the provider object during a pass, so the inner state lives as long.
    g_object_set_qdata(G_OBJECT(object_), polling_quark(), this);
}

PollingProvider::~PollingProvider() {
    // The thread is stopped first, then the qdata is cleared, so a later pass cannot reach this
    // object.
    poll_thread_.stop();
    g_object_set_qdata(G_OBJECT(object_), polling_quark(), nullptr);
}

GList* PollingProvider::probe() {
    poll();
    GList* list = nullptr;
    // Each device from held_devices carries a reference (start drops them); here the returned list
    // takes those references over.
    for (GstDevice* device : held_devices()) list = g_list_append(list, device);
    return list;
}

bool PollingProvider::start() {
    return poll_thread_.start_provider(object_, category_, [this] {
        for (GstDevice* device : held_devices()) {
            announce_again(object_, device);
            // Drops the reference held_devices gave once the device is announced.
            gst_object_unref(device);
        }
    });
}

void PollingProvider::stop() { poll_thread_.stop_provider(object_, category_); }

} // namespace vuq_gst::device_provider
