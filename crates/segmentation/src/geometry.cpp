// Clipping and the JSON forms of the geometry types.

#include "segmentation/geometry.hpp"

#include <algorithm>
#include <array>

namespace segmentation::geometry {

namespace json = vuq_base::json;

namespace {

// Stops at UINT64_MAX instead of wrapping, so a rectangle reaching past the top of the range still
// reads as extending far right or down; for example, a = UINT64_MAX - 1 and b = 5 give UINT64_MAX.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

} // namespace

void Regions::clip(std::uint64_t left, std::uint64_t top, std::uint64_t right, std::uint64_t bottom) {
    std::vector<Rect> kept;
    // A reversed window holds nothing; without this the edges below would wrap around.
    if (right < left || bottom < top) {
        rects = std::move(kept);
        return;
    }
    kept.reserve(rects.size());
    for (const Rect& rect : rects) {
        // The right and bottom edges are exclusive: x + width is one past the last column.
        const std::uint64_t r = saturating_add(rect.pos.x, rect.size.width);
        const std::uint64_t b = saturating_add(rect.pos.y, rect.size.height);
        // Strict on purpose: a rectangle touching the window passes here and loses its last
        // column or row below.
        if (r < left || rect.pos.x > right || b < top || rect.pos.y > bottom) continue;

        // Worked example: window left 10, right 20 and a rectangle at x 5 of width 10 (r 15) give
        // new_x 0 and new_right min(20, 15) - 10 = 5, so a width of 5.
        const std::uint64_t new_x = rect.pos.x >= left ? rect.pos.x - left : 0;
        // Cannot wrap: the test above leaves r >= left here, and the early return keeps right >=
        // left.
        const std::uint64_t new_right = std::min(right, r) - left;
        // A rectangle ending exactly at left (x 0, width 10, left 10) passes the test above but
        // gets new_right 0 and is dropped here.
        if (new_right <= new_x) continue;

        const std::uint64_t new_y = rect.pos.y >= top ? rect.pos.y - top : 0;
        const std::uint64_t new_bottom = std::min(bottom, b) - top;
        if (new_bottom <= new_y) continue;

        kept.push_back(Rect{{new_x, new_y}, {new_right - new_x, new_bottom - new_y}});
    }
    // The list is replaced even when nothing survives; size is never touched.
    rects = std::move(kept);
}

void write_json(json::Writer& w, const Position& value) {
    w.begin_object();
    w.key("x").unsigned_integer(value.x);
    w.key("y").unsigned_integer(value.y);
    w.end_object();
}

void write_json(json::Writer& w, const Size& value) {
    w.begin_object();
    w.key("width").unsigned_integer(value.width);
    w.key("height").unsigned_integer(value.height);
    w.end_object();
}

void write_json(json::Writer& w, const Rect& value) {
    w.begin_object();
    w.key("pos");
    write_json(w, value.pos);
    w.key("size");
    write_json(w, value.size);
    w.end_object();
}

// "rects" holds the rectangles in list order, followed by "size"; read_regions reads this form
// back.
void write_json(json::Writer& w, const Regions& value) {
    w.begin_object();
    w.key("rects").begin_array();
    for (const Rect& rect : value.rects) write_json(w, rect);
    w.end_array();
    w.key("size");
    write_json(w, value.size);
    w.end_object();
}

namespace {

// A record of two required members.
template <class A, class B, class ReadA, class ReadB>
json::Read<std::pair<A, B>> read_pair(json::Reader& r, std::string_view name,
                                      std::string_view key_a, std::string_view key_b,
                                      ReadA read_a, ReadB read_b) {
    // The member order gives the index passed to the callback: 0 for key_a, 1 for key_b.
    const std::array<json::Member, 2> members{{{key_a, json::Presence::Required},
                                               {key_b, json::Presence::Required}}};
    std::optional<A> a;
    std::optional<B> b;
    auto done = r.record(name, members, [&](std::size_t i) -> json::Read<void> {
        return i == 0 ? json::fill(a, read_a(r)) : json::fill(b, read_b(r));
    });
    if (!done) return std::unexpected(std::move(done.error()));
    // Both dereferences rely on the record reader failing when either Required member is missing.
    return std::pair<A, B>{std::move(*a), std::move(*b)};
}

// Wraps the member function so it can be passed where read_pair expects a free reader like
// read_position.
json::Read<std::uint64_t> read_u64(json::Reader& r) { return r.u64(); }

} // namespace

json::Read<Position> read_position(json::Reader& r) {
    // Position and Size share the same two-number record; only the record name and the keys
    // differ.
    auto v = read_pair<std::uint64_t, std::uint64_t>(r, "struct Position", "x", "y", read_u64, read_u64);
    if (!v) return std::unexpected(std::move(v.error()));
    return Position{v->first, v->second};
}

json::Read<Size> read_size(json::Reader& r) {
    auto v = read_pair<std::uint64_t, std::uint64_t>(r, "struct Size", "width", "height", read_u64,
                                                     read_u64);
    if (!v) return std::unexpected(std::move(v.error()));
    return Size{v->first, v->second};
}

json::Read<Rect> read_rect(json::Reader& r) {
    auto v = read_pair<Position, Size>(r, "struct Rect", "pos", "size", read_position, read_size);
    if (!v) return std::unexpected(std::move(v.error()));
    return Rect{v->first, v->second};
}

json::Read<Regions> read_regions(json::Reader& r) {
    // The lambda reads through its own parameter because read_pair hands it the reader; each array
    // element becomes one Rect in order.
    auto read_rects = [](json::Reader& reader) { return reader.list([&] { return read_rect(reader); }); };
    auto v = read_pair<std::vector<Rect>, Size>(r, "struct Regions", "rects", "size", read_rects,
                                                read_size);
    if (!v) return std::unexpected(std::move(v.error()));
    return Regions{std::move(v->first), v->second};
}

} // namespace segmentation::geometry
