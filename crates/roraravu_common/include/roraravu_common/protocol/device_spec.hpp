#pragma once
// A capture device as the service reports it: its names and class, a full description of the element
// the device makes, and the property values that element gets from the device.

#include <string>

#include "roraravu_common/configuration/version4/element_spec.hpp"
#include "roraravu_common/configuration/version4/property.hpp"
#include "vuq_base/json.hpp"

namespace roraravu_common::protocol::device_spec {

struct Spec {
    std::string name;
    std::string longname;
    std::string classname;
    configuration::version4::element_spec::Spec element_spec;
    configuration::version4::property::Properties element_properties;

    friend bool operator==(const Spec&, const Spec&) = default;
};

// {"name":…,"longname":…,"classname":…,"element_spec":…,"element_properties":…}
void write(vuq_base::json::Writer& w, const Spec& spec);
// Object or array form ("struct Spec").
vuq_base::json::Read<Spec> read_spec(vuq_base::json::Reader& r);

}  // namespace roraravu_common::protocol::device_spec
