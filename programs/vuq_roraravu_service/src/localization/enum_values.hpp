#pragma once
// Choices of an enumeration property as reported in element descriptions, with readable texts in
// place of the C identifiers that GStreamer registers for the audio sources' "slave-method".

#include "roraravu_common/configuration/version4/property_spec.hpp"

#include <glib-object.h>

#include <string_view>
#include <vector>

namespace vuq_roraravu_service_lib::localization {

// One element per value of the class, in the class's order. Needs the catalogue (init) only for
// a "slave-method" property.
std::vector<roraravu_common::configuration::version4::property_spec::EnumElement> describe_enum_values(
    std::string_view property_name, const GEnumClass* klass);

} // namespace vuq_roraravu_service_lib::localization
