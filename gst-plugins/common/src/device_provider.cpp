#include <vuq_gst/device_provider.hpp>

#include <chrono>
#include <system_error>

namespace vuq_gst::device_provider {
namespace {

constexpr auto poll_period = std::chrono::milliseconds(500);

} // namespace

bool is_held_by(GstDevice* device, GstDeviceProvider* provider) {
    return gst_object_has_as_parent(GST_OBJECT(device), GST_OBJECT(provider));
}

void announce_again(GstDeviceProvider* provider, GstDevice* device) {
    if (!is_held_by(device, provider)) gst_device_provider_device_add(provider, device);
}

bool PollThread::running() {
    std::lock_guard lock(lock_);
    return thread_.has_value();
}

std::optional<std::string> PollThread::start(GstDeviceProvider* provider) {
    std::lock_guard lock(lock_);
    if (thread_) return std::nullopt;
    running_->store(true);
    auto* weak = g_new0(GWeakRef, 1);
    g_weak_ref_init(weak, provider);
    try {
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
        auto* provider = static_cast<GstDeviceProvider*>(g_weak_ref_get(weak));
        if (provider == nullptr) break;
        if (!running->load()) {
            gst_object_unref(provider);
            break;
        }
        pass(provider);
        gst_object_unref(provider);
    }
    g_weak_ref_clear(weak);
    g_free(weak);
}

} // namespace vuq_gst::device_provider
