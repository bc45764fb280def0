#pragma once
// The segmentation record: which rectangles of an encoder's input frame hold the capture area, and
// the id of the source the frames come from. It travels as compact JSON in the encoder bins'
// "segmentation-data" property:
//
//   {"stream_regions":{"rects":[...],"size":{"width":1920,"height":1080}},"source_id":3}

#include "segmentation/geometry.hpp"
#include "vuq_base/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace segmentation::data {

struct Data {
    geometry::Regions stream_regions;
    std::optional<std::uint64_t> source_id;

    bool operator==(const Data&) const = default;

    // Fails with "Cannot deserialize segmentation data" over the reader's message.
    static vuq_base::Result<Data> new_from_string(std::string_view text);
    // Compact JSON; "source_id" is null when absent.
    vuq_base::Result<std::string> to_string() const;
};

} // namespace segmentation::data
