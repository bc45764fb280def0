/*
 * Runs the device query on the shared service as a background command and lets only one run at a
 * time. querying_ marks a running job; a message arriving meanwhile, or a Busy reply, schedules
 * one GLib timeout that sends QueryDevices back into the worker's own input. The timer slot is
 * shared with the timeout's data so the timeout can empty it when it fires, and the destructor
 * removes a pending source. A successful answer is written to DEVICE_DESCRIPTIONS; errors are only
 * logged.
 */
#include "ui/devices_worker/devices_worker.hpp"

#include <glib.h>

#include "roraravuservice/requests.hpp"
#include "ui/shared_state.hpp"
#include "vuq_base/logging.hpp"

namespace vuq_roraravu::ui::devices_worker {

namespace {

using Sender = vuq_ui_components::ComponentSender<DeviceWorker>;

constexpr std::string_view kTarget = "vuq_roraravu::ui::devices_worker";

DeviceWorkerMsg query_devices() { return DeviceWorkerMsg::PrivateMessage{DeviceWorkerPrivateMsg::QueryDevices{}}; }

// Holds the shared timer slot, so the firing timeout can empty it, and a copy of the worker's
// input sender.
struct Retry {
    std::shared_ptr<std::optional<unsigned>> timer;
    vuq_ui_components::Sender<DeviceWorkerMsg> to;
};

// The slot is emptied before sending, so a Busy reply to this retry can schedule the next one;
// removing the source makes each timeout fire once.
gboolean on_retry(gpointer data) {
    auto& retry = *static_cast<Retry*>(data);
    retry.timer->reset();
    retry.to.send(query_devices());  // dropped when the worker is gone
    return G_SOURCE_REMOVE;
}

}  // namespace

DeviceWorker::DeviceWorker(Init, const Sender& sender) {
    DEVICE_QUERY_TRIGGER.subscribe(sender.input_sender(), query_devices());
}

// Removing the source runs its destroy notify, which frees the Retry, so a dead worker is never
// sent a retry.
DeviceWorker::~DeviceWorker() {
    if (*timer_) g_source_remove(**timer_);
    timer_->reset();
}

// Returns while a retry is pending, so repeated emissions or Busy replies yield at most one timer.
void DeviceWorker::schedule_retry(const Sender& sender) {
    if (*timer_) return;
    *timer_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(kRetryInterval.count()), on_retry,
        new Retry{timer_, sender.input_sender()}, [](gpointer data) { delete static_cast<Retry*>(data); });
}

void DeviceWorker::update(DeviceWorkerMsg, const Sender& sender) {
    // The only message: query the devices now.
    if (querying_) {
        // The running query holds the service.
        schedule_retry(sender);
        return;
    }
    querying_ = true;
    // The flag is captured by value so the job reads no worker member while it runs.
    sender.spawn_command([show_all = show_all_devices_] {
        return roraravuservice::with_shared_service(kQueryLimit, [show_all](RoraravuProcessIO& io, Limit limit) {
            return DeviceWorkerCmd{
                DeviceWorkerCmd::Devices{roraravuservice::query_devices(io, std::string("Source"), show_all, limit)}};
        });
    });
}

void DeviceWorker::update_cmd(CommandOutput reply, const Sender& sender) {
    // Cleared for every kind of reply, so the next message can start a new query.
    querying_ = false;
    using R = CommandOutput;
    std::move(reply).visit(vuq_ui_components::Overloaded{
        [&](R::Answered&& answered) {
            // The command only ever produces Devices, so the get cannot fail.
            auto& devices = std::get<DeviceWorkerCmd::Devices>(answered.cmd.value);
            if (!devices.result) {
                VUQ_WARN(kTarget, "{}", devices.result.error().message());
                return;
            }
            DEVICE_DESCRIPTIONS.write(std::move(*devices.result));
        },
        [&](R::Busy) { schedule_retry(sender); },
        [&](R::NotStarted&& failed) {
            VUQ_WARN(kTarget, "Failed to get query devices: {}", failed.error.message());
        },
    });
}

}  // namespace vuq_roraravu::ui::devices_worker
