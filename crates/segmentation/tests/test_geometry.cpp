// Clipping to a crop window and the JSON forms of the geometry types.

#include "segmentation/geometry.hpp"

#include <gtest/gtest.h>

namespace {

using namespace segmentation::geometry;
namespace json = vuq_base::json;

// Builds a rectangle from its corner x, y and its width and height.
Rect rect(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h) { return {{x, y}, {w, h}}; }

// One clip scenario: the input rectangles, the window given as left, top, right and bottom edges,
// and the rectangles expected afterwards, measured from the window's corner.
struct ClipCase {
    const char* name;
    std::vector<Rect> input;
    std::uint64_t left, top, right, bottom;
    std::vector<Rect> expected;
};

// A rectangle is cut to the window and shifted by the window's left and top edges, so
// 0,0,1920,1080 in the window 100,50 to 1000,600 becomes 0,0,900,550. A rectangle is dropped if it
// only touches an edge, has zero width or height, or lies under a window whose right edge is left
// of its left edge. The survivors keep their order.
TEST(RegionsClip, CasesTable) {
    const ClipCase cases[] = {
        {"window holding everything keeps the list",
         {rect(0, 0, 1920, 1080), rect(1920, 0, 1280, 1024)}, 0, 0, 3200, 1080,
         {rect(0, 0, 1920, 1080), rect(1920, 0, 1280, 1024)}},
        {"cut on every side", {rect(0, 0, 1920, 1080)}, 100, 50, 1000, 600, {rect(0, 0, 900, 550)}},
        {"made relative to the window", {rect(1920, 0, 1920, 1080)}, 1000, 0, 3000, 1080,
         {rect(920, 0, 1080, 1080)}},
        {"right edge on left", {rect(0, 0, 100, 100)}, 100, 0, 200, 200, {}},
        {"x on right", {rect(200, 0, 100, 100)}, 100, 0, 200, 200, {}},
        {"bottom edge on top", {rect(0, 0, 100, 100)}, 0, 100, 200, 200, {}},
        {"y on bottom", {rect(0, 200, 100, 100)}, 0, 100, 200, 200, {}},
        {"wholly outside", {rect(5000, 5000, 10, 10)}, 0, 0, 1920, 1080, {}},
        {"zero width inside", {rect(10, 10, 0, 50), rect(20, 10, 50, 0)}, 0, 0, 1920, 1080, {}},
        {"reversed window holds nothing", {rect(0, 0, 100, 100)}, 50, 0, 10, 100, {}},
        {"edges near the top of the range do not wrap", {rect(50, 0, UINT64_MAX, 10)}, 60, 0, 100, 100,
         {rect(0, 0, 40, 10)}},
        {"order kept, dropped ones removed",
         {rect(1000, 0, 500, 500), rect(9000, 0, 10, 10), rect(0, 0, 500, 500)}, 0, 0, 2000, 2000,
         {rect(1000, 0, 500, 500), rect(0, 0, 500, 500)}},
    };
    // The case with width UINT64_MAX at x 50 expects 40 wide from x 0, which is the window's right
    // 100 minus its left 60, so the rectangle's far edge must not wrap past zero.
    for (const ClipCase& c : cases) {
        Regions regions{c.input, {3840, 2160}};
        regions.clip(c.left, c.top, c.right, c.bottom);
        EXPECT_EQ(regions.rects, c.expected) << c.name;
        // Clipping changes only the rectangles; the frame size stays as given.
        EXPECT_EQ(regions.size, (Size{3840, 2160})) << c.name;
    }
}

// A size with only one zero side is not zero.
TEST(GeometrySize, IsZeroOnlyWhenBothAreZero) {
    EXPECT_TRUE((Size{0, 0}).is_zero());
    EXPECT_FALSE((Size{0, 1080}).is_zero());
    EXPECT_FALSE((Size{1920, 0}).is_zero());
}

// Renders any geometry value through its write_json overload into compact JSON text, for
// byte-exact comparisons.
template <class T>
std::string write(const T& value) {
    json::Writer w(json::Writer::Layout::Compact);
    write_json(w, value);
    return w.take();
}

// Keys come out in a fixed order: x then y, width then height, pos then size, rects then size. The
// largest u64 is written as its full integer digits.
TEST(GeometryJson, WritesCompactForms) {
    EXPECT_EQ(write(Position{0, 0}), R"({"x":0,"y":0})");
    EXPECT_EQ(write(Size{1920, 1080}), R"({"width":1920,"height":1080})");
    EXPECT_EQ(write(rect(1920, 0, 1920, 1080)),
              R"({"pos":{"x":1920,"y":0},"size":{"width":1920,"height":1080}})");
    EXPECT_EQ(write(Regions{{}, {3840, 1080}}), R"({"rects":[],"size":{"width":3840,"height":1080}})");
    EXPECT_EQ(write(Regions{{rect(0, 0, 1920, 1080)}, {1920, 1080}}),
              R"({"rects":[{"pos":{"x":0,"y":0},"size":{"width":1920,"height":1080}}],)"
              R"("size":{"width":1920,"height":1080}})");
    EXPECT_EQ(write(Position{UINT64_MAX, 1}), R"({"x":18446744073709551615,"y":1})");
}

// The reader matches keys by name in any order and skips unknown keys whatever their value. It
// accepts the array form anywhere, even mixed with the object form inside one rect.
TEST(GeometryJson, ReadsObjectAndArrayForms) {
    auto position = json::parse(R"({"y":5,"x":3,"z":true})", read_position);
    ASSERT_TRUE(position) << position.error().text();
    EXPECT_EQ(*position, (Position{3, 5}));

    auto regions = json::parse(
        R"({"size":[3840,1080],"rects":[[[1920,0],{"height":1080,"width":1920}]],"extra":{"a":[1]}})",
        read_regions);
    ASSERT_TRUE(regions) << regions.error().text();
    EXPECT_EQ(*regions, (Regions{{rect(1920, 0, 1920, 1080)}, {3840, 1080}}));

    // A Regions may also be a two-element array of the rect list and the size.
    auto array_form = json::parse(R"([[],[0,0]])", read_regions);
    ASSERT_TRUE(array_form) << array_form.error().text();
    EXPECT_EQ(*array_form, (Regions{{}, {0, 0}}));

    // Whatever the writer produces must read back equal.
    auto round_trip = json::parse(write(Regions{{rect(1, 2, 3, 4), rect(5, 6, 7, 8)}, {9, 10}}),
                                  read_regions);
    ASSERT_TRUE(round_trip);
    EXPECT_EQ(*round_trip, (Regions{{rect(1, 2, 3, 4), rect(5, 6, 7, 8)}, {9, 10}}));
}

// Whether `text` reads as a whole with `read`.
template <auto read>
json::Read<bool> parses(std::string_view text) {
    // Collapses the read value to true, so readers of different value types share the one function
    // pointer type that the Bad table stores.
    auto value = json::parse(text, read);
    if (!value) return std::unexpected(value.error());
    return true;
}

// Each error only has to contain the expected text, not equal it.
TEST(GeometryJson, RejectsWithTheReadersMessage) {
    struct Bad {
        const char* text;
        json::Read<bool> (*read)(std::string_view);
        const char* message_part;
    };
    // One instantiation per reader, each a plain function whose address fits the table.
    constexpr auto as_position = parses<read_position>;
    constexpr auto as_size = parses<read_size>;
    constexpr auto as_rect = parses<read_rect>;
    constexpr auto as_regions = parses<read_regions>;
    // Beyond the usual wrong types and lengths, 1e3 is refused as a u64 even though its value is
    // whole. A width of 2 to the 64th does not fit a u64, and a third element in a size is
    // reported as trailing characters.
    const Bad cases[] = {
        {R"({"x":3})", as_position, "missing field `y`"},
        {R"([3])", as_position, "invalid length 1, expected struct Position with 2 elements"},
        {R"({"x":-1,"y":0})", as_position, "invalid value: integer `-1`, expected u64"},
        {R"({"x":1.5,"y":0})", as_position, "expected u64"},
        {R"({"x":1e3,"y":0})", as_position, "expected u64"},
        {R"({"x":1,"x":2,"y":0})", as_position, "duplicate field `x`"},
        {R"("p")", as_position, "expected struct Position"},
        {R"(7)", as_size, "expected struct Size"},
        {R"([1,2,3])", as_size, "trailing characters"},  // the reader reports extra elements so
        {R"(true)", as_rect, "expected struct Rect"},
        {R"([[0,0]])", as_rect, "invalid length 1, expected struct Rect with 2 elements"},
        {R"(null)", as_regions, "expected struct Regions"},
        {R"([[]])", as_regions, "invalid length 1, expected struct Regions with 2 elements"},
        {R"({"rects":[],"size":{"width":18446744073709551616,"height":0}})", as_regions, "expected u64"},
    };
    for (const Bad& c : cases) {
        auto result = c.read(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_NE(result.error().text().find(c.message_part), std::string::npos)
            << c.text << " gave: " << result.error().text();
    }
}

} // namespace
