/*
 * Renders a DeviceDescription as debug text: a tuple named after the class, holding one DeviceData
 * record whose spec field uses the protocol's own debug_node.
 */
#include "roraravuservice/device_description.hpp"

#include "roraravu_common/configuration/version4/description_debug_text.hpp"

namespace vuq_roraravu::roraravuservice {

vuq_base::DebugNode debug_node(const DeviceDescription& device) {
    return vuq_base::DebugNode::tuple(
        "DeviceDescription",
        {vuq_base::DebugNode::record("DeviceData",
                                     {{"spec", roraravu_common::protocol::device_spec::debug_node(device.spec())}})});
}

}  // namespace vuq_roraravu::roraravuservice
