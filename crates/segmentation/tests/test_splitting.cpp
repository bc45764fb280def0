// Encoder size limits read from element factories, the grid split and the splitting of capture
// areas into encoder-sized regions, against factories registered here.

#include "segmentation/geometry.hpp"
#include "segmentation/size_limits.hpp"
#include "test_encoders.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <variant>

namespace {

using namespace segmentation::geometry;
using segmentation::testing::register_encoder;
using segmentation::testing::register_sink_encoder;
using segmentation::testing::standard_encoder;

// Builds a rectangle from its corner x, y and its width and height.
Rect rect(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h) { return {{x, y}, {w, h}}; }

// The pieces of a columns x rows grid of pw x ph pieces, row by row.
std::vector<Rect> grid(std::uint64_t columns, std::uint64_t rows, std::uint64_t pw, std::uint64_t ph) {
    // Pieces sit at multiples of pw and ph, so this describes only grids of equal pieces with no
    // overlap, listed row by row as the split lists them.
    std::vector<Rect> out;
    for (std::uint64_t r = 0; r < rows; ++r)
        for (std::uint64_t c = 0; c < columns; ++c) out.push_back(rect(c * pw, r * ph, pw, ph));
    return out;
}

// A width range of 3000 to 4096 leaves no way to cut 4200: part_count gives 2 columns, and 4200 /
// 2 = 2100 is below the minimum 3000.
GstElementFactory* min_width_3000_encoder() {
    return register_sink_encoder("testencminw3000",
                                 "video/x-raw, width=(int)[3000,4096], height=(int)[49,4096]");
}

// One call of determine_encoder_streams_regions: the factory to read limits from, the capture
// area, the target frame size and the outcome.
struct RegionsCase {
    const char* name;
    // Called per case inside the loop, so the factory is registered there rather than while the
    // table is built.
    GstElementFactory* (*factory)();
    // The capture rectangles and the frame size they are measured in; an empty list stands for the
    // whole frame.
    Regions input;
    // The encoder frame the result is scaled to; every success must report exactly this size.
    Size to_size;
    // The expected regions, or a text the error must equal.
    std::variant<std::vector<Rect>, std::string> expected;
};

// The worked examples, and the decisions on sizes the callers should never pass.
TEST(DetermineEncoderStreamsRegions, CasesTable) {
    using Rects = std::vector<Rect>;
    // With the standard encoder a region may be at most 4096 wide or high. Two 1920 screens make
    // 3840 and fit; three make 5760 and do not, so the table expects the first two joined and the
    // third alone. Five 1000 screens end as 3000 + 2000 rather than 4000 + 1000. In the 4000, 200,
    // 150 row only the two small screens join, to 350.
    const RegionsCase cases[] = {
        {"two screens side by side join", standard_encoder,
         {{rect(0, 0, 1920, 1080), rect(1920, 0, 1920, 1080)}, {3840, 1080}}, {3840, 1080},
         Rects{rect(0, 0, 3840, 1080)}},
        {"three screens side by side: balancing keeps 2 + 1", standard_encoder,
         {{rect(0, 0, 1920, 1080), rect(1920, 0, 1920, 1080), rect(3840, 0, 1920, 1080)}, {5760, 1080}},
         {5760, 1080}, Rects{rect(0, 0, 3840, 1080), rect(3840, 0, 1920, 1080)}},
        {"five screens side by side: 4 + 1 balanced to 3 + 2", standard_encoder,
         {{rect(0, 0, 1000, 1000), rect(1000, 0, 1000, 1000), rect(2000, 0, 1000, 1000),
           rect(3000, 0, 1000, 1000), rect(4000, 0, 1000, 1000)},
          {5000, 1000}},
         {5000, 1000}, Rects{rect(0, 0, 3000, 1000), rect(3000, 0, 2000, 1000)}},
        {"input order does not matter", standard_encoder,
         {{rect(4000, 0, 1000, 1000), rect(0, 0, 1000, 1000), rect(3000, 0, 1000, 1000),
           rect(1000, 0, 1000, 1000), rect(2000, 0, 1000, 1000)},
          {5000, 1000}},
         {5000, 1000}, Rects{rect(0, 0, 3000, 1000), rect(3000, 0, 2000, 1000)}},
        {"balancing ends once nothing can move", standard_encoder,
         {{rect(0, 0, 4000, 1000), rect(4000, 0, 200, 1000), rect(4200, 0, 150, 1000)}, {4350, 1000}},
         {4350, 1000}, Rects{rect(0, 0, 4000, 1000), rect(4000, 0, 350, 1000)}},
        {"two screens stacked join", standard_encoder,
         {{rect(0, 0, 1920, 1080), rect(0, 1080, 1920, 1080)}, {1920, 2160}}, {1920, 2160},
         Rects{rect(0, 0, 1920, 2160)}},
        {"screens of different height stay apart", standard_encoder,
         {{rect(0, 0, 1920, 1080), rect(1920, 0, 1280, 1024)}, {3200, 1080}}, {3200, 1080},
         Rects{rect(0, 0, 1920, 1080), rect(1920, 0, 1280, 1024)}},
        {"one 7680x2160 screen", standard_encoder, {{rect(0, 0, 7680, 2160)}, {7680, 2160}}, {7680, 2160},
         Rects{rect(0, 0, 3840, 2160), rect(3840, 0, 3840, 2160)}},
        {"empty list: whole 7680x2160 frame", standard_encoder, {{}, {0, 0}}, {7680, 2160},
         Rects{rect(0, 0, 3840, 2160), rect(3840, 0, 3840, 2160)}},
        {"empty list: whole 1920x1080 frame", standard_encoder, {{}, {0, 0}}, {1920, 1080},
         Rects{rect(0, 0, 1920, 1080)}},
        {"empty list with zero size reaches the final pass", standard_encoder, {{}, {0, 0}}, {0, 0},
         std::string("Video encoder is incompatible to the resolution 0x0")},
        {"scaled by 0.5", standard_encoder, {{rect(1920, 0, 1920, 2160)}, {3840, 2160}}, {1920, 1080},
         Rects{rect(960, 0, 960, 1080)}},
        {"2x2 screens join in columns", standard_encoder,
         {{rect(0, 0, 2560, 1440), rect(2560, 0, 2560, 1440), rect(0, 1440, 2560, 1440),
           rect(2560, 1440, 2560, 1440)},
          {5120, 2880}},
         {5120, 2880}, Rects{rect(0, 0, 2560, 2880), rect(2560, 0, 2560, 2880)}},
        // Horizontal first: the top row joins, then the two lower screens stack: 2 regions.
        // Vertical first: the left column joins, the top right screen stays alone: 2 as well.
        {"equal counts keep horizontal first", standard_encoder,
         {{rect(0, 0, 2000, 1000), rect(2000, 0, 2000, 1000), rect(0, 1000, 2000, 1000),
           rect(0, 2000, 2000, 1000)},
          {4000, 3000}},
         {4000, 3000}, Rects{rect(0, 0, 4000, 1000), rect(0, 1000, 2000, 2000)}},
        // Horizontal first finds no row (the right screen is taller) and ends with 2 regions;
        // vertical first stacks the left pair and then joins it with the right screen.
        {"vertical first wins with fewer regions", standard_encoder,
         {{rect(0, 0, 1000, 1000), rect(0, 1000, 1000, 1000), rect(1000, 0, 1000, 2000)}, {2000, 2000}},
         {2000, 2000}, Rects{rect(0, 0, 2000, 2000)}},
        // Grid cases: an empty list stands for the whole frame, which the final pass cuts.
        {"grid 3840x2160 whole", standard_encoder, {{}, {0, 0}}, {3840, 2160}, Rects{rect(0, 0, 3840, 2160)}},
        {"grid 9000x1000: 4 columns, not 3", standard_encoder, {{}, {0, 0}}, {9000, 1000}, grid(4, 1, 2250, 1000)},
        // Every column and row is covered, by even pieces: an odd length makes the last piece
        // overlap the one before by one pixel.
        {"grid 9001x1000 covers the last column", standard_encoder, {{}, {0, 0}}, {9001, 1000},
         Rects{rect(0, 0, 2252, 1000), rect(2252, 0, 2250, 1000), rect(4502, 0, 2250, 1000),
               rect(6751, 0, 2250, 1000)}},
        {"grid 4097 wide: even pieces overlapping by one column", standard_encoder, {{}, {0, 0}}, {4097, 1000},
         Rects{rect(0, 0, 2050, 1000), rect(2049, 0, 2048, 1000)}},
        {"grid 4098 wide: even pieces, not two of 2049", standard_encoder, {{}, {0, 0}}, {4098, 1000},
         Rects{rect(0, 0, 2050, 1000), rect(2050, 0, 2048, 1000)}},
        {"grid 4097 high", standard_encoder, {{}, {0, 0}}, {1000, 4097},
         Rects{rect(0, 0, 1000, 2050), rect(0, 2049, 1000, 2048)}},
        {"grid 4098 high", standard_encoder, {{}, {0, 0}}, {1000, 4098},
         Rects{rect(0, 0, 1000, 2050), rect(0, 2050, 1000, 2048)}},
        {"grid 4097x4097", standard_encoder, {{}, {0, 0}}, {4097, 4097},
         Rects{rect(0, 0, 2050, 2050), rect(2049, 0, 2048, 2050), rect(0, 2049, 2050, 2048),
               rect(2049, 2049, 2048, 2048)}},
        {"grid 12288x1000: exact multiple", standard_encoder, {{}, {0, 0}}, {12288, 1000}, grid(3, 1, 4096, 1000)},
        {"grid 8200x8200: 4x4", standard_encoder, {{}, {0, 0}}, {8200, 8200}, grid(4, 4, 2050, 2050)},
        {"grid 100x100 below the minimum", standard_encoder, {{}, {0, 0}}, {100, 100},
         std::string("Video encoder is incompatible to the resolution 100x100")},
        {"minimum width 3000: 4200 cannot be cut", min_width_3000_encoder, {{}, {0, 0}}, {4200, 1000},
         std::string("Video encoder is incompatible to the resolution 4200x1000")},
        {"minimum width 3000: a screen that cannot be cut", min_width_3000_encoder,
         {{rect(0, 0, 4200, 1000)}, {4200, 1000}}, {4200, 1000},
         std::string("Video encoder is incompatible to the resolution 4200x1000")},
        // Sizes callers should never pass end in an error, not a crash.
        {"zero to_size with a capture area", standard_encoder, {{rect(0, 0, 1920, 1080)}, {1920, 1080}},
         {0, 0}, std::string("assertion failed: !to_size.is_zero()")},
        {"zero frame size", standard_encoder, {{rect(0, 0, 1920, 1080)}, {0, 1080}}, {1920, 1080},
         std::string("Cannot scale a capture area measured in a frame of 0x1080")},
        {"a screen beyond the frame is cut off", standard_encoder,
         {{rect(0, 0, 1920, 1080), rect(1920, 0, 1920, 1080), rect(1000, 500, 1920, 1080)}, {1920, 1080}},
         {1920, 1080}, Rects{rect(0, 0, 1920, 1080), rect(1000, 500, 920, 580)}},
        {"nothing inside the frame", standard_encoder, {{rect(4000, 0, 100, 100)}, {1920, 1080}},
         {1920, 1080}, std::string("The capture area lies outside the video frame 1920x1080")},
        {"absurd frame size", standard_encoder, {{}, {0, 0}}, {1ull << 31, 1ull << 31},
         std::string("Resolution 2147483648x2147483648 would need 524288x524288 encoder regions, "
                     "more than 4096")},
    };
    // In the grid cases part_count picks the count. 9000 wide gives 9000 / 4096 = 2 remainder 808,
    // raised to the even 4, so pieces are 2250. 12288 is an exact 3 x 4096 and keeps the odd
    // count. 8200 gives 4 pieces of 2050 each way. 2^31 gives an exact 524288 per side, 2^38
    // pieces in all, over the 4096 limit.
    for (const RegionsCase& c : cases) {
        // For 9001, the 4501 pixel pairs share out as 1126 + 3 x 1125, giving lengths 2252 then
        // 2250. The last piece is placed at 9001 - 2250 = 6751, one pixel into the piece before,
        // which ends at 6752. For 4097 the same rule gives 2050 and 2048 at 2049, while 4098
        // places the second at 2050 with no overlap.
        auto result = c.input.determine_encoder_streams_regions(c.factory(), c.to_size);
        // A single 7680x2160 screen, or an empty list at that size, becomes two 3840 columns, with
        // 2160 fitting whole. The right half of a 3840x2160 frame scaled to 1920x1080 becomes
        // 960,0,960,1080. In a 1920 wide frame, a screen at x 1920 lies wholly outside and is
        // dropped, while 1000,500,1920,1080 is cut to 920x580.
        if (const auto* rects = std::get_if<std::vector<Rect>>(&c.expected)) {
            ASSERT_TRUE(result) << c.name << ": " << result.error().full_text();
            EXPECT_EQ(result->rects, *rects) << c.name;
            // Zero sizes end in errors. A zero target fails its assertion text, and a frame with a
            // zero side cannot be scaled. An empty list with a zero target reaches the grid pass,
            // which finds no entry that takes 0x0.
            EXPECT_EQ(result->size, c.to_size) << c.name;
        } else {
            // The whole error text must equal the expected one.
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().full_text(), std::get<std::string>(c.expected)) << c.name;
        }
    }
}

// An encoder with only audio caps fails while its limits are read. That error comes out unchanged
// whether a capture area or an empty Regions is given.
TEST(DetermineEncoderStreamsRegions, LimitErrorsPassThrough) {
    GstElementFactory* audio = register_sink_encoder("testencaudio", "audio/x-raw");
    Regions area{{rect(0, 0, 1920, 1080)}, {1920, 1080}};
    auto result = area.determine_encoder_streams_regions(audio, {1920, 1080});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), "Video encoder testencaudio has no compatible capability video/x-raw");
    auto whole = Regions{}.determine_encoder_streams_regions(audio, {1920, 1080});
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().full_text(), result.error().full_text());
}

// Only sink templates count, and their caps structures are read in order. The audio structure in
// sink_a is skipped. The one with the CUDAMemory feature still counts as video/x-raw and gives
// fixed 1920x1080 bounds. A missing width means no bound, and ANY caps give an entry bounded in
// neither dimension.
TEST(EncoderSizeLimits, ReadsSinkTemplatesInOrder) {
    GstElementFactory* factory = register_encoder(
        "testencmany",
        {{"src", GST_PAD_SRC, "video/x-raw, width=(int)[1,16], height=(int)[1,16]"},
         {"sink_a", GST_PAD_SINK,
          "video/x-raw, width=(int)[145,2048], height=(int)[49,2048]; audio/x-raw; "
          "video/x-raw(memory:CUDAMemory), width=(int)1920, height=(int)1080"},
         {"sink_b", GST_PAD_SINK, "video/x-raw, height=(int)[1,100]"},
         {"sink_c", GST_PAD_SINK, "ANY"}});
    auto limits = encoder_size_limits(factory);
    ASSERT_TRUE(limits) << limits.error().full_text();
    const std::vector<SizeLimits> expected{
        {DimensionRange{145, 2048}, DimensionRange{49, 2048}},
        {DimensionRange{1920, 1920}, DimensionRange{1080, 1080}},
        {std::nullopt, DimensionRange{1, 100}},
        {std::nullopt, std::nullopt},
    };
    EXPECT_EQ(*limits, expected);
}

// No sink template, only audio caps, or EMPTY caps with no structures each leave the list empty,
// and the error names the factory.
TEST(EncoderSizeLimits, FailsWithoutAVideoSinkEntry) {
    const std::pair<const char*, GstElementFactory*> cases[] = {
        {"testencsrconly", register_encoder("testencsrconly", {{"src", GST_PAD_SRC, "video/x-raw"}})},
        {"testencaudio", register_sink_encoder("testencaudio", "audio/x-raw")},
        {"testencempty", register_sink_encoder("testencempty", "EMPTY")},
    };
    for (const auto& [name, factory] : cases) {
        auto limits = encoder_size_limits(factory);
        ASSERT_FALSE(limits) << name;
        EXPECT_EQ(limits.error().full_text(),
                  fmt::format("Video encoder {} has no compatible capability video/x-raw", name));
    }
}

// A negative bound fails the whole read rather than skipping the entry; the message names the
// range type and which end was negative.
TEST(EncoderSizeLimits, NegativeBoundsFail) {
    auto limits = encoder_size_limits(
        register_sink_encoder("testencnegative", "video/x-raw, width=(int)[-5,4096], height=(int)[1,4096]"));
    ASSERT_FALSE(limits);
    EXPECT_EQ(limits.error().full_text(), "Failed to convert IntRange<i32>.min() -5 to u64");
}

// Each GValue type the reader knows, checked on the width field. Fixed ints pass in 32 and 64 bits
// and fail when negative, and unsigned ints pass up to UINT64_MAX. In an int range a step such as
// [16,8192,2] is ignored, and 64-bit ranges are read too. An absent width gives no range and no
// error, while a list of values fails.
TEST(StructureFieldRange, ValueTypes) {
    segmentation::testing::ensure_gst();
    struct Case {
        const char* structure;
        std::optional<DimensionRange> range;  // when no error
        const char* error;
    };
    const Case cases[] = {
        {"video/x-raw, width=(int)1920", DimensionRange{1920, 1920}, nullptr},
        {"video/x-raw, width=(int)-1", std::nullopt, "Failed to convert i32 -1 to u64"},
        {"video/x-raw, width=(gint64)5000000000", DimensionRange{5000000000, 5000000000}, nullptr},
        {"video/x-raw, width=(gint64)-7", std::nullopt, "Failed to convert i64 -7 to u64"},
        {"video/x-raw, width=(uint)640", DimensionRange{640, 640}, nullptr},
        {"video/x-raw, width=(guint64)18446744073709551615",
         DimensionRange{UINT64_MAX, UINT64_MAX}, nullptr},
        {"video/x-raw, width=(int)[16,8192,2]", DimensionRange{16, 8192}, nullptr},
        {"video/x-raw, width=(int)[-16,-8]", std::nullopt, "Failed to convert IntRange<i32>.min() -16 to u64"},
        {"video/x-raw, width=(gint64)[1,9000000000]", DimensionRange{1, 9000000000}, nullptr},
        {"video/x-raw, width=(gint64)[-3,5]", std::nullopt, "Failed to convert IntRange<i64>.min() -3 to u64"},
        {"video/x-raw, height=(int)5", std::nullopt, nullptr},
        {"video/x-raw, width=(int){640,1280}", std::nullopt, "not implemented: Unknown value type width"},
    };
    // Each structure is freed before the checks; the result holds only plain numbers.
    for (const Case& c : cases) {
        GstStructure* s = gst_structure_from_string(c.structure, nullptr);
        ASSERT_NE(s, nullptr) << c.structure;
        auto range = structure_field_range(s, "width");
        gst_structure_free(s);
        if (c.error) {
            ASSERT_FALSE(range) << c.structure;
            EXPECT_EQ(range.error().full_text(), c.error);
        } else {
            ASSERT_TRUE(range) << c.structure << ": " << range.error().full_text();
            EXPECT_EQ(*range, c.range) << c.structure;
        }
    }

    // A negative maximum needs a range GStreamer's parser would not build.
    GstStructure* s = gst_structure_new("video/x-raw", "width", GST_TYPE_INT64_RANGE, G_GINT64_CONSTANT(1),
                                        G_GINT64_CONSTANT(2), nullptr);
    // The height range is built by hand as -10 to -2. The minimum is checked before the maximum,
    // so the error names the minimum.
    GValue v = G_VALUE_INIT;
    g_value_init(&v, GST_TYPE_INT_RANGE);
    gst_value_set_int_range(&v, -10, -2);
    // take_value moves v into the structure, so v needs no unset here.
    gst_structure_take_value(s, "height", &v);
    auto height = structure_field_range(s, "height");
    gst_structure_free(s);
    ASSERT_FALSE(height);
    EXPECT_EQ(height.error().full_text(), "Failed to convert IntRange<i32>.min() -10 to u64");
}

// part_count returns the exact quotient when the length divides evenly, otherwise the smallest
// even count above the quotient. 5000 gives 1 raised to 2, and 9000 gives 2 raised to 4. 13000
// gives 3, lowered to 2 and raised to 4. 12288 gives exactly 3, and UINT64_MAX over 1 gives
// exactly UINT64_MAX.
TEST(PartCount, RoundsUpToAnEvenCount) {
    EXPECT_EQ(part_count(5000, 4096), 2u);
    EXPECT_EQ(part_count(9000, 4096), 4u);
    EXPECT_EQ(part_count(12288, 4096), 3u);
    EXPECT_EQ(part_count(13000, 4096), 4u);
    EXPECT_EQ(part_count(UINT64_MAX, 1), UINT64_MAX);
}

// find_split returns at once on an entry that takes the size whole, even a later one. Otherwise it
// keeps the entry with the fewest pieces, the earlier one on a tie.
TEST(FindSplit, EntryChoice) {
    // An entry bounded 1..max in both dimensions.
    const auto up_to = [](std::uint64_t max) {
        return SizeLimits{DimensionRange{1, max}, DimensionRange{1, max}};
    };
    struct Case {
        const char* name;
        std::uint64_t width, height;
        std::vector<SizeLimits> limits;
        GridSplit expected;
    };
    // At 3000x3000, up_to(2048) gives 2 x 2 and the 1024 wide entry gives 4 x 1, both 4 pieces, so
    // the earlier is kept. A 1000 wide entry divides 3000 exactly into 3 x 1, fewer than 4. A
    // maximum of 0 makes its entry unusable, and a failed split keeps the size with 0 columns and
    // 0 rows.
    const Case cases[] = {
        {"a later entry taking the size whole wins", 3000, 1000, {up_to(2048), up_to(4096)},
         {true, 3000, 1000, 1, 1}},
        {"tie goes to the earlier entry", 3000, 3000,
         {SizeLimits{DimensionRange{1, 2048}, DimensionRange{1, 4096}},
          SizeLimits{DimensionRange{1, 4096}, DimensionRange{1, 2048}}},
         {true, 3000, 3000, 2, 1}},
        {"fewer pieces win", 3000, 3000,
         {up_to(2048), SizeLimits{DimensionRange{1, 1024}, DimensionRange{1, 4096}}},
         {true, 3000, 3000, 2, 2}},
        {"3 x 1 beats an earlier 2 x 2", 3000, 3000,
         {up_to(2048), SizeLimits{DimensionRange{1, 1000}, DimensionRange{1, 4096}}},
         {true, 3000, 3000, 3, 1}},
        {"unlimited entry", 100000, 100000, {SizeLimits{}}, {true, 100000, 100000, 1, 1}},
        {"maximum 0 is passed over", 1920, 1080,
         {SizeLimits{DimensionRange{0, 0}, DimensionRange{0, 0}}, up_to(4096)}, {true, 1920, 1080, 1, 1}},
        {"maximum 0 alone cannot cut", 1920, 1080, {SizeLimits{DimensionRange{0, 0}, std::nullopt}},
         {false, 1920, 1080, 0, 0}},
        {"no entries", 10, 10, {}, {false, 10, 10, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_split(c.width, c.height, c.limits), c.expected) << c.name;
    }
}

// split_region reads the factory's limits and cuts the whole frame. 7680x2160 becomes two 3840
// columns, any size under ANY caps stays one piece, and 100x100 fails under the 145 minimum width.
TEST(SplitRegion, GridPiecesAndErrors) {
    auto pieces = split_region(standard_encoder(), {7680, 2160});
    ASSERT_TRUE(pieces);
    EXPECT_EQ(*pieces, (std::vector<Rect>{rect(0, 0, 3840, 2160), rect(3840, 0, 3840, 2160)}));

    auto any = split_region(register_sink_encoder("testencany", "ANY"), {100000, 3});
    ASSERT_TRUE(any);
    EXPECT_EQ(*any, (std::vector<Rect>{rect(0, 0, 100000, 3)}));

    auto small = split_region(standard_encoder(), {100, 100});
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error().full_text(), "Video encoder is incompatible to the resolution 100x100");

    // Pieces are listed row by row, so index 4 of a 4 x 4 grid is the first piece of the second
    // row, at y 2050.
    EXPECT_EQ(split_grid(GridSplit{true, 8200, 8200, 4, 4})[4], rect(0, 2050, 2050, 2050));
}

} // namespace
