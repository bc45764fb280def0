#pragma once
// Pixel geometry of a capture area: positions, sizes, rectangles and the ordered rectangle list of a
// frame, with clipping to a crop window, the splitting of an area into encoder-sized regions and the
// JSON forms the segmentation record carries.
//
// Plain C++: the operations that read an encoder's GStreamer factory only name the factory type
// here; the readers of caps structures live in segmentation/size_limits.hpp.

#include "vuq_base/error.hpp"
#include "vuq_base/json.hpp"

#include <cstdint>
#include <optional>
#include <vector>

typedef struct _GstElementFactory GstElementFactory;

namespace segmentation::geometry {

struct Position {
    std::uint64_t x = 0;
    std::uint64_t y = 0;

    bool operator==(const Position&) const = default;
};

struct Size {
    std::uint64_t width = 0;
    std::uint64_t height = 0;

    // Both dimensions 0; a size with a single zero dimension is not zero.
    bool is_zero() const { return width == 0 && height == 0; }
    bool operator==(const Size&) const = default;
};

// Covers the columns x .. x + width - 1 and the rows y .. y + height - 1.
struct Rect {
    Position pos;
    Size size;

    bool operator==(const Rect&) const = default;
};

// The rectangles of a capture area and the size of the frame they lie in. Nothing is enforced:
// rectangles may overlap, reach beyond `size` or be empty. Every operation keeps their order.
struct Regions {
    std::vector<Rect> rects;
    Size size;

    bool operator==(const Regions&) const = default;

    // Cuts the rectangles down to the window [left, right) x [top, bottom) (left <= right,
    // top <= bottom) and makes them relative to its top-left corner; rectangles left without area
    // are dropped. `size` is kept.
    void clip(std::uint64_t left, std::uint64_t top, std::uint64_t right, std::uint64_t bottom);

    // The regions an encoder bin crops out of every input frame of size `to_size`: the capture
    // area scaled from `size` to `to_size`, grouped and cut so that every region fits the encoder
    // of `factory`, with `to_size` as the result's size. An empty list stands for the whole frame.
    vuq_base::Result<Regions> determine_encoder_streams_regions(GstElementFactory* factory,
                                                                Size to_size) const;
};

// --- Encoder size limits -----------------------------------------------------------------------

// Inclusive bounds of one dimension.
struct DimensionRange {
    std::uint64_t min = 0;
    std::uint64_t max = 0;

    bool operator==(const DimensionRange&) const = default;
};

// One accepted frame-size entry of an encoder; an absent range does not limit that dimension.
struct SizeLimits {
    std::optional<DimensionRange> width;
    std::optional<DimensionRange> height;

    bool operator==(const SizeLimits&) const = default;
};

// How a size is cut into a grid of (nearly) equal pieces; `columns` and `rows` mean something only when
// `found`.
struct GridSplit {
    bool found = false;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;

    bool fits_whole() const { return found && columns == 1 && rows == 1; }
    bool operator==(const GridSplit&) const = default;
};

// Most pieces one split may produce. Far beyond any real encoder set-up, it keeps an absurd frame
// size from allocating without bound.
inline constexpr std::uint64_t kMaxGridPieces = 4096;

// The encoder's entries, in the order of its sink templates and their structures.
vuq_base::Result<std::vector<SizeLimits>> encoder_size_limits(GstElementFactory* factory);

// Pieces one dimension of `n` pixels is cut into when n > max (max > 0): n / max when that divides
// evenly, else the smallest even number above n / max.
std::uint64_t part_count(std::uint64_t n, std::uint64_t max);

// The split with the fewest pieces that some entry accepts; an entry taking the size whole ends
// the search, an earlier entry wins a tie.
GridSplit find_split(std::uint64_t width, std::uint64_t height, const std::vector<SizeLimits>& limits);

// The pieces of a found split, row by row, relative to the split area's top-left corner. They
// cover every column and row; where a dimension is cut, its pieces have even sizes, and an odd
// length makes the last piece overlap the one before it by one pixel.
std::vector<Rect> split_grid(const GridSplit& split);

// The grid of one region size for the encoder of `factory`.
vuq_base::Result<std::vector<Rect>> split_region(GstElementFactory* factory, Size size);

// --- JSON -------------------------------------------------------------------------------------

// Compact forms: {"x":..,"y":..}, {"width":..,"height":..}, {"pos":..,"size":..},
// {"rects":[..],"size":..}. Readers take the object form in any key order, or the array form.
void write_json(vuq_base::json::Writer& w, const Position& value);
void write_json(vuq_base::json::Writer& w, const Size& value);
void write_json(vuq_base::json::Writer& w, const Rect& value);
void write_json(vuq_base::json::Writer& w, const Regions& value);

vuq_base::json::Read<Position> read_position(vuq_base::json::Reader& r);
vuq_base::json::Read<Size> read_size(vuq_base::json::Reader& r);
vuq_base::json::Read<Rect> read_rect(vuq_base::json::Reader& r);
vuq_base::json::Read<Regions> read_regions(vuq_base::json::Reader& r);

} // namespace segmentation::geometry
