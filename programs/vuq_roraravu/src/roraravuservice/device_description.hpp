#pragma once
// A capture device as the service reported it, shared read-only: copies are cheap and see the same
// data, which goes with the last copy. Made on a background thread, used on the GUI thread.

#include <memory>
#include <utility>

#include "roraravu_common/protocol/device_spec.hpp"
#include "vuq_base/debug_text.hpp"

namespace vuq_roraravu::roraravuservice {

struct DeviceData {
    roraravu_common::protocol::device_spec::Spec spec;
};

class DeviceDescription {
public:
    explicit DeviceDescription(roraravu_common::protocol::device_spec::Spec spec)
        : data_(std::make_shared<const DeviceData>(DeviceData{std::move(spec)})) {}

    const DeviceData& data() const { return *data_; }
    const roraravu_common::protocol::device_spec::Spec& spec() const { return data_->spec; }
    // Copies of one handle.
    friend bool operator==(const DeviceDescription& a, const DeviceDescription& b) { return a.data_ == b.data_; }

private:
    std::shared_ptr<const DeviceData> data_;
};

// DeviceDescription(DeviceData { spec: Spec { name: ..., ... } })
vuq_base::DebugNode debug_node(const DeviceDescription& device);

} // namespace vuq_roraravu::roraravuservice
