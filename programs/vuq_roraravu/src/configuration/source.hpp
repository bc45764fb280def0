#pragma once
// The editable form of one configured source: what the source editor and the source list change in
// place. Field for field the content of a version 4 `Source`; the conversions are deep copies.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "roraravu_common/configuration/version4/records.hpp"

namespace vuq_roraravu::configuration::source {

namespace v4 = roraravu_common::configuration::version4;

struct PadModel {
    std::string name;  // pad name of the source element
    v4::capability::Capability caps_filter;
    std::optional<v4::encoder::Encoder> encoder;

    friend bool operator==(const PadModel&, const PadModel&) = default;
};

struct SourceModel {
    std::string key;  // element factory name
    v4::property::Properties properties;
    std::vector<PadModel> pads;

    friend bool operator==(const SourceModel&, const SourceModel&) = default;
};

// A configured source as the components share it: whoever holds the handle sees every change, and
// keeps the source alive after it has been removed from the configuration.
using SourceHandle = std::shared_ptr<SourceModel>;

v4::source::Source to_common_source(const SourceModel& source);
SourceModel from_common_source(const v4::source::Source& source);

}  // namespace vuq_roraravu::configuration::source
