#pragma once
// Descriptions of capture devices (screens, cameras, audio inputs) as a device monitor reports
// them: names, class, the description of the element the device makes and the property values
// the device gave that element.

#include "roraravu_common/protocol/device_spec.hpp"

#include <gst/gst.h>

#include <optional>

namespace vuq_roraravu_service_lib::device_spec_builder {

struct DeviceSpecBuilder {
    // Nothing when the device cannot be described (no element, no factory, no pad template).
    static std::optional<roraravu_common::protocol::device_spec::Spec> build(GstDevice* device);
};

} // namespace vuq_roraravu_service_lib::device_spec_builder
