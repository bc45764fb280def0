#pragma once
// GObject property values and GStreamer caps described as plain typed values, so that the front
// end can build an editor for each of them without GStreamer.

#include "roraravu_common/configuration/version4/capability_spec.hpp"
#include "roraravu_common/configuration/version4/property_spec.hpp"

#include <gst/gst.h>

#include <string_view>

namespace vuq_roraravu_service_lib::element_spec_builder {

namespace v4 = roraravu_common::configuration::version4;

inline constexpr std::string_view kLogTarget = "vuq_roraravu_service_lib::element_spec_builder";

// The kind of the property with its value, bounds or choices; `value` holds a value of the
// property's type. `element_name` names the element in log records only.
v4::property_spec::Type property_type_from_param_spec(GParamSpec* spec, const GValue* value,
                                                      std::string_view element_name);

// Any, Empty, or one structure description per caps structure.
v4::capability_spec::Spec capability_spec_from_caps(const GstCaps* caps);

// One caps field value: fixed values, ranges, lists and arrays; Unknown (with a warning) else.
v4::capability_spec::PropertyType capability_property_type_from_value(const GValue* value);

} // namespace vuq_roraravu_service_lib::element_spec_builder
