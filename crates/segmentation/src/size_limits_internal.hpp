#pragma once
// Shared by the grid split and the region splitting.

#include "segmentation/geometry.hpp"

namespace segmentation::geometry {

// The pieces of `size` for an encoder with `limits`, relative to the size's own corner. Fails with
// "Video encoder is incompatible to the resolution WxH" when no entry can take it, and when the
// grid would exceed kMaxGridPieces.
vuq_base::Result<std::vector<Rect>> grid_pieces(const std::vector<SizeLimits>& limits, Size size);

} // namespace segmentation::geometry
