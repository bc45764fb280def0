#pragma once
// Diagnostic text of the element, property and capability descriptions, of the versioned
// configuration document and of device descriptions, for the trace of the front end's component
// messages that carry them (never parsed):
//   Spec { key: Key("bitrate"), nick: "Bitrate", blurb: None, flags: ParamFlags(READABLE | WRITABLE),
//          type_: U32(2048, 0, 2048000) }
//   Version4(ConfigurationData { sources: [], record_file_properties: Properties({}) })

#include <string>

#include "roraravu_common/configuration/cnf.hpp"
#include "roraravu_common/configuration/version4/debug_text.hpp"
#include "roraravu_common/configuration/version4/element_spec.hpp"
#include "roraravu_common/configuration/version4/property_spec.hpp"
#include "roraravu_common/protocol/device_spec.hpp"

namespace roraravu_common::configuration::version4 {

namespace capability_spec {
vuq_base::DebugNode debug_node(const Key& value);
vuq_base::DebugNode debug_node(const PropertyType& value);
vuq_base::DebugNode debug_node(const PropertySpec& value);
vuq_base::DebugNode debug_node(const SpecData& value);
vuq_base::DebugNode debug_node(const Spec& value);
}  // namespace capability_spec

namespace property_spec {
vuq_base::DebugNode debug_node(const EnumElement& value);
vuq_base::DebugNode debug_node(const FlagElement& value);
vuq_base::DebugNode debug_node(const Type& value);
vuq_base::DebugNode debug_node(const Spec& value);
vuq_base::DebugNode debug_node(const SpecVec& value);
}  // namespace property_spec

namespace element_spec {
vuq_base::DebugNode debug_node(const Key& value);        // Key("x264enc")
vuq_base::DebugNode debug_node(const MediaType& value);  // MediaType(ENCODER | MEDIA_VIDEO)
vuq_base::DebugNode debug_node(const PadSpec& value);
vuq_base::DebugNode debug_node(const Spec& value);
}  // namespace element_spec

}  // namespace roraravu_common::configuration::version4

namespace roraravu_common::configuration::cnf {
vuq_base::DebugNode debug_node(const Configuration& value);
}  // namespace roraravu_common::configuration::cnf

namespace roraravu_common::protocol::device_spec {
vuq_base::DebugNode debug_node(const Spec& value);
}  // namespace roraravu_common::protocol::device_spec
