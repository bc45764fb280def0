#pragma once
// What the service answers to QueryElements, QueryElementsByNames and QueryDevices: the element
// factories and capture devices of this machine, described for the front end's choosers.
// Each query first makes sure GStreamer is initialised and fails with that error otherwise.

#include "gst_helper/ref.hpp"

#include "roraravu_common/configuration/version4/element_spec.hpp"
#include "roraravu_common/protocol/device_spec.hpp"
#include "vuq_base/error.hpp"

#include <gst/gst.h>

#include <optional>
#include <string>
#include <vector>

namespace vuq_roraravu_service_lib::roraravu {

namespace v4 = roraravu_common::configuration::version4;

inline constexpr std::string_view kQueriesLogTarget = "vuq_roraravu_service_lib::roraravu";

// Video and audio encoders whose output reaches matroskamux (directly or through a parser, as a
// recording links them) and that record with their defaults,
// video and audio sources, and with every flag set the split sink; each group in rank order.
// Error: "Cannot find element factory of name 'matroskamux'".
vuq_base::Result<std::vector<v4::element_spec::Spec>> query_elements(v4::element_spec::MediaType flags);

// The factories of those names that exist, in the order of `names`; the first description that
// cannot be built fails the query.
vuq_base::Result<std::vector<v4::element_spec::Spec>> query_elements_by_names(
    const std::vector<std::string>& names);

// The device monitor kept between device queries: empty until a query starts one, then holding
// it (its providers go on following the devices) until it is cleared. The monitor chooses and
// orders the providers; the slot starts them (not those another started provider hides, unless all
// devices are shown) and stops them again, all but those whose stop breaks the process
// (gst_helper/device_providers.hpp).
class DeviceMonitorSlot {
public:
    DeviceMonitorSlot() = default;
    DeviceMonitorSlot(const DeviceMonitorSlot&) = delete;
    DeviceMonitorSlot& operator=(const DeviceMonitorSlot&) = delete;
    ~DeviceMonitorSlot() { clear(); }

    bool holds_monitor() const { return static_cast<bool>(monitor_); }
    GstDeviceMonitor* monitor() const { return monitor_.get(); }
    // The class filter the monitor was started with (empty: all classes).
    const std::string& classes() const { return classes_; }
    // Takes the monitor and the providers started for it, in the order of their starts.
    void store(gst_helper::Ref<GstDeviceMonitor> monitor, std::string classes,
               std::vector<gst_helper::Ref<GstObject>> started);
    // Moves what this slot holds into `other` (after clearing that), leaving this slot empty.
    void move_to(DeviceMonitorSlot& other) {
        if (&other == this) return;
        other.store(std::move(monitor_), std::move(classes_), std::move(started_));
        monitor_.reset();
        classes_.clear();
        started_.clear();
    }
    // Stops the started providers, except those left running for the rest of the process, and
    // releases the monitor.
    void clear();

private:
    gst_helper::Ref<GstDeviceMonitor> monitor_;
    std::string classes_;
    std::vector<gst_helper::Ref<GstObject>> started_;
};

// The devices of the slot's monitor; the first query whose monitor starts fixes the class filter
// and the show-all choice for as long as the slot holds it. Only the providers that started report:
// one that failed to start (a sound server that cannot be reached) is not asked again until the
// slot is cleared. Error: "Failed to start".
vuq_base::Result<std::vector<roraravu_common::protocol::device_spec::Spec>> query_devices(
    DeviceMonitorSlot& slot, const std::optional<std::string>& classes, bool show_all);

} // namespace vuq_roraravu_service_lib::roraravu
