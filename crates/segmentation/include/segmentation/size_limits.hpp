#pragma once
// Readers of the frame sizes an encoder's caps accept: the pieces encoder_size_limits is built from.

#include "segmentation/geometry.hpp"

#include <gst/gst.h>
#include <optional>

namespace segmentation::geometry {

// The range a size field of a caps structure allows; none when the structure has no such field.
// Fails for negative values and for value types that carry no plain number or range.
vuq_base::Result<std::optional<DimensionRange>> structure_field_range(const GstStructure* structure,
                                                                      const char* field);

// The width and height ranges of one "video/x-raw" structure.
vuq_base::Result<std::optional<SizeLimits>> structure_size_limits(const GstStructure* structure);

} // namespace segmentation::geometry
