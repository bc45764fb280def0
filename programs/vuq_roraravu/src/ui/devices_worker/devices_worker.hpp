#pragma once
// The worker that keeps the shared list of capture devices: on every emission of
// DEVICE_QUERY_TRIGGER it asks the shared service for the source devices (all of them, also those
// GStreamer hides by default) and writes the answer into DEVICE_DESCRIPTIONS, whose subscribers are
// told through their queues. It never decides by itself when to ask.
//
//   auto worker = launch<DeviceWorker>({}).detach();    // the main window, once, for its whole life
//   ui::DEVICE_QUERY_TRIGGER.emit();                     // the source editor and the source chooser
//
// A query runs as one background job. While one runs, or while another job holds the service, a
// new emission turns into one retry a second later (at most one retry is pending). A service that
// cannot be started is logged once per emission and not retried; a failed query is logged and
// leaves the list as it was. Nothing is shown to the user. Log target
// "vuq_roraravu::ui::devices_worker".

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "ui/messages/devices_worker.hpp"

namespace vuq_roraravu::ui::devices_worker {

// How long one device query may wait for the service.
inline constexpr auto kQueryLimit = std::chrono::seconds(30);
// How long a busy query waits before it asks again.
inline constexpr auto kRetryInterval = std::chrono::milliseconds(1000);

class DeviceWorker {
public:
    using Init = std::monostate;
    using Input = DeviceWorkerMsg;
    using Output = vuq_ui_components::NoMessage;
    using CommandOutput = Reply<DeviceWorkerCmd>;
    static constexpr std::string_view type_path = "vuq_roraravu::ui::devices_worker::DeviceWorker";

    DeviceWorker(Init, const vuq_ui_components::ComponentSender<DeviceWorker>& sender);
    DeviceWorker(const DeviceWorker&) = delete;
    DeviceWorker& operator=(const DeviceWorker&) = delete;
    ~DeviceWorker();

    void update(DeviceWorkerMsg msg, const vuq_ui_components::ComponentSender<DeviceWorker>& sender);
    void update_cmd(CommandOutput reply, const vuq_ui_components::ComponentSender<DeviceWorker>& sender);

    bool querying() const { return querying_; }
    bool retry_pending() const { return timer_->has_value(); }

private:
    void schedule_retry(const vuq_ui_components::ComponentSender<DeviceWorker>& sender);

    // The pending retry's GLib source; the timeout empties it when it fires.
    std::shared_ptr<std::optional<unsigned>> timer_ = std::make_shared<std::optional<unsigned>>();
    // Passed as the show-all flag of every query.
    bool show_all_devices_ = true;
    // A query job holds the service.
    bool querying_ = false;
};

}  // namespace vuq_roraravu::ui::devices_worker
