/*
 * Converts one source in both directions between the editable model and the version 4 record,
 * copying the key, the properties and each pad's name, caps filter and optional encoder, keeping
 * the pad order.
 */
#include "configuration/source.hpp"

namespace vuq_roraravu::configuration::source {

v4::source::Source to_common_source(const SourceModel& source) {
    // Pads start empty because each one is converted to the other pad type below.
    v4::source::Source out{source.key, source.properties, {}};
    out.pads.reserve(source.pads.size());
    for (const auto& pad : source.pads) out.pads.push_back({pad.name, pad.caps_filter, pad.encoder});
    return out;
}

SourceModel from_common_source(const v4::source::Source& source) {
    SourceModel out{source.key, source.properties, {}};
    out.pads.reserve(source.pads.size());
    for (const auto& pad : source.pads) out.pads.push_back({pad.name, pad.caps_filter, pad.encoder});
    return out;
}

}  // namespace vuq_roraravu::configuration::source
