// The frame sizes an encoder accepts, read from its factory's sink templates, and the grid a frame
// size is cut into for it.

#include "segmentation/size_limits.hpp"
#include "size_limits_internal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace segmentation::geometry {

using vuq_base::Result;
using vuq_base::fail;

namespace {

constexpr const char* kVideoRaw = "video/x-raw";

// Range of a single non-negative number.
template <class T>
Result<std::optional<DimensionRange>> single(T value, const char* type_text) {
    if (value < 0) return fail(fmt::format("Failed to convert {} {} to u64", type_text, value));
    auto v = static_cast<std::uint64_t>(value);
    return DimensionRange{v, v};
}

template <class T>
Result<std::optional<DimensionRange>> range(T min, T max, const char* type_text) {
    if (min < 0) return fail(fmt::format("Failed to convert {}.min() {} to u64", type_text, min));
    if (max < 0) return fail(fmt::format("Failed to convert {}.max() {} to u64", type_text, max));
    return DimensionRange{static_cast<std::uint64_t>(min), static_cast<std::uint64_t>(max)};
}

// The pieces of one dimension, or none when the range cannot take `n` pixels.
std::optional<std::uint64_t> dimension_parts(std::uint64_t n, const std::optional<DimensionRange>& range) {
    if (!range) return 1;
    if (n < range->min) return std::nullopt;
    if (n <= range->max) return 1;
    // A maximum of 0 can hold no pixel at all, and cutting by it would divide by zero.
    if (range->max == 0) return std::nullopt;
    const std::uint64_t parts = part_count(n, range->max);
    if (n / parts < range->min) return std::nullopt;
    return parts;
}

} // namespace

Result<std::optional<DimensionRange>> structure_field_range(const GstStructure* structure,
                                                            const char* field) {
    const GValue* value = gst_structure_get_value(structure, field);
    if (value == nullptr) return std::optional<DimensionRange>{};
    if (G_VALUE_HOLDS(value, G_TYPE_INT)) return single(g_value_get_int(value), "i32");
    if (G_VALUE_HOLDS(value, G_TYPE_INT64)) return single(g_value_get_int64(value), "i64");
    if (G_VALUE_HOLDS(value, G_TYPE_UINT)) {
        std::uint64_t v = g_value_get_uint(value);
        return DimensionRange{v, v};
    }
    if (G_VALUE_HOLDS(value, G_TYPE_UINT64)) {
        std::uint64_t v = g_value_get_uint64(value);
        return DimensionRange{v, v};
    }
    if (G_VALUE_HOLDS(value, GST_TYPE_INT_RANGE)) {
        return range(gst_value_get_int_range_min(value), gst_value_get_int_range_max(value),
                     "IntRange<i32>");
    }
    if (G_VALUE_HOLDS(value, GST_TYPE_INT64_RANGE)) {
        return range(gst_value_get_int64_range_min(value), gst_value_get_int64_range_max(value),
                     "IntRange<i64>");
    }
    // A list of sizes, for instance: no bounds can be taken from it.
    return fail(fmt::format("not implemented: Unknown value type {}", field));
}

Result<std::optional<SizeLimits>> structure_size_limits(const GstStructure* structure) {
    if (!gst_structure_has_name(structure, kVideoRaw)) return std::optional<SizeLimits>{};
    auto width = structure_field_range(structure, "width");
    if (!width) return std::unexpected(std::move(width.error()));
    auto height = structure_field_range(structure, "height");
    if (!height) return std::unexpected(std::move(height.error()));
    return SizeLimits{*width, *height};
}

Result<std::vector<SizeLimits>> encoder_size_limits(GstElementFactory* factory) {
    std::vector<SizeLimits> limits;
    for (const GList* item = gst_element_factory_get_static_pad_templates(factory); item != nullptr;
         item = item->next) {
        auto* templ = static_cast<GstStaticPadTemplate*>(item->data);
        if (templ->direction != GST_PAD_SINK) continue;
        GstCaps* caps = gst_static_pad_template_get_caps(templ);
        if (caps == nullptr) continue;
        if (gst_caps_is_any(caps)) {
            limits.push_back(SizeLimits{});
        } else {
            for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
                auto entry = structure_size_limits(gst_caps_get_structure(caps, i));
                if (!entry) {
                    gst_caps_unref(caps);
                    return std::unexpected(std::move(entry.error()));
                }
                if (*entry) limits.push_back(**entry);
            }
        }
        gst_caps_unref(caps);
    }
    if (limits.empty()) {
        gchar* name = gst_object_get_name(GST_OBJECT(factory));
        std::string text = fmt::format("Video encoder {} has no compatible capability {}",
                                       name != nullptr ? name : "", kVideoRaw);
        g_free(name);
        return fail(std::move(text));
    }
    return limits;
}

std::uint64_t part_count(std::uint64_t n, std::uint64_t max) {
    if (max == 0) return std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t q = n / max;
    if (n % max == 0) return q;
    // An even count: the smallest one above q.
    const std::uint64_t even = q & ~std::uint64_t{1};
    if (even > std::numeric_limits<std::uint64_t>::max() - 2) return std::numeric_limits<std::uint64_t>::max();
    return even + 2;
}

GridSplit find_split(std::uint64_t width, std::uint64_t height, const std::vector<SizeLimits>& limits) {
    GridSplit best{false, width, height, 0, 0};
    unsigned __int128 best_pieces = 0;
    for (const SizeLimits& entry : limits) {
        auto columns = dimension_parts(width, entry.width);
        if (!columns) continue;
        auto rows = dimension_parts(height, entry.height);
        if (!rows) continue;
        if (*columns == 1 && *rows == 1) return GridSplit{true, width, height, 1, 1};
        const unsigned __int128 pieces = static_cast<unsigned __int128>(*columns) * *rows;
        if (!best.found || pieces < best_pieces) {
            best = GridSplit{true, width, height, *columns, *rows};
            best_pieces = pieces;
        }
    }
    return best;
}

namespace {

struct Span {
    std::uint64_t pos;
    std::uint64_t length;
};

// One dimension of n pixels cut into `count` pieces. A single piece is the whole length. Several
// pieces are even (a 4:2:0 encoder takes no odd size), as equal as can be, the longer ones first,
// and together cover all n pixels: the last one ends at n, so that an odd n makes it overlap the
// one before by a pixel. With an even maximum no piece exceeds what the count was chosen for.
std::vector<Span> split_length(std::uint64_t n, std::uint64_t count) {
    if (count <= 1) return {Span{0, n}};
    const std::uint64_t pairs = n / 2 + n % 2;
    const std::uint64_t base = pairs / count;
    const std::uint64_t longer = pairs % count;
    std::vector<Span> spans;
    spans.reserve(count);
    std::uint64_t pos = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t length = 2 * (base + (i < longer ? 1 : 0));
        spans.push_back(Span{i + 1 == count ? n - std::min(n, length) : pos, length});
        pos += length;
    }
    return spans;
}

} // namespace

std::vector<Rect> split_grid(const GridSplit& split) {
    std::vector<Rect> pieces;
    if (!split.found || split.columns == 0 || split.rows == 0) return pieces;
    const std::vector<Span> columns = split_length(split.width, split.columns);
    const std::vector<Span> rows = split_length(split.height, split.rows);
    pieces.reserve(columns.size() * rows.size());
    for (const Span& row : rows) {
        for (const Span& column : columns) {
            pieces.push_back(Rect{{column.pos, row.pos}, {column.length, row.length}});
        }
    }
    return pieces;
}

Result<std::vector<Rect>> grid_pieces(const std::vector<SizeLimits>& limits, Size size) {
    const GridSplit split = find_split(size.width, size.height, limits);
    if (!split.found) {
        return fail(fmt::format("Video encoder is incompatible to the resolution {}x{}", size.width,
                                size.height));
    }
    const unsigned __int128 pieces = static_cast<unsigned __int128>(split.columns) * split.rows;
    if (pieces > kMaxGridPieces) {
        return fail(fmt::format("Resolution {}x{} would need {}x{} encoder regions, more than {}",
                                size.width, size.height, split.columns, split.rows, kMaxGridPieces));
    }
    return split_grid(split);
}

Result<std::vector<Rect>> split_region(GstElementFactory* factory, Size size) {
    auto limits = encoder_size_limits(factory);
    if (!limits) return std::unexpected(std::move(limits.error()));
    return grid_pieces(*limits, size);
}

} // namespace segmentation::geometry
