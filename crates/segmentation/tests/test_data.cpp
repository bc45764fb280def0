// The segmentation record's JSON text, which crosses from the service to the encoder bins.

#include "segmentation/data.hpp"

#include <gtest/gtest.h>

namespace {

using segmentation::data::Data;
using namespace segmentation::geometry;

// One full-HD screen at the origin, used both as the only capture rectangle and, through its size,
// as the frame size of the records below.
const Rect screen{{0, 0}, {1920, 1080}};

// The writer emits no whitespace and puts the keys in a fixed order: stream_regions then
// source_id, and rects before size inside the regions. That is why the whole text can be compared
// byte for byte.
TEST(DataJson, WritesTheCompactForm) {
    Data with_id{{{screen}, {1920, 1080}}, 3};
    auto text = with_id.to_string();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              R"({"stream_regions":{"rects":[{"pos":{"x":0,"y":0},"size":{"width":1920,"height":1080}}],)"
              R"("size":{"width":1920,"height":1080}},"source_id":3})");

    // An absent source_id is still written, as an explicit null, rather than left out.
    Data without_id{{{screen}, {1920, 1080}}, std::nullopt};
    auto no_id = without_id.to_string();
    ASSERT_TRUE(no_id);
    EXPECT_TRUE(no_id->ends_with(R"("source_id":null})")) << *no_id;

    // Reading each written text back must give a record equal to the original, both with and
    // without an id, so writer and reader agree on both forms.
    for (const Data& data : {with_id, without_id}) {
        auto back = Data::new_from_string(*data.to_string());
        ASSERT_TRUE(back) << back.error().full_text();
        EXPECT_EQ(*back, data);
    }
}

// The reader takes object keys in any order and ignores unknown keys. It treats a missing
// source_id and a null one alike, accepts the array form both for sizes and for the whole record,
// skips surrounding whitespace and keeps the full u64 range of source_id.
TEST(DataJson, ReadsAcceptedForms) {
    struct Case {
        const char* text;
        Data expected;
    };
    // The first and last cases both read as Data{}, so a record with no id, no rects and a zero
    // size equals the default one.
    const Case cases[] = {
        {R"({"stream_regions":{"rects":[],"size":{"width":0,"height":0}}})", Data{}},
        {R"({"source_id":7,"stream_regions":{"size":{"width":10,"height":10},"rects":[]},"other":[1,2]})",
         Data{{{}, {10, 10}}, 7}},
        {R"({"stream_regions":{"rects":[],"size":[1,2]},"source_id":null})", Data{{{}, {1, 2}}, std::nullopt}},
        {" \t\r\n[[[[[0,0],[1920,1080]]],[1920,1080]],18446744073709551615] \n",
         Data{{{screen}, {1920, 1080}}, UINT64_MAX}},
        {R"([{"rects":[],"size":[0,0]},null])", Data{}},
    };
    for (const Case& c : cases) {
        auto data = Data::new_from_string(c.text);
        ASSERT_TRUE(data) << c.text << ": " << data.error().full_text();
        EXPECT_EQ(*data, c.expected) << c.text;
    }
}

// Every rejection is wrapped once: the outer message is fixed, and the single cause is the
// reader's own text followed by the position it adds.
TEST(DataJson, RejectsWithTheReadersMessageAsCause) {
    struct Case {
        const char* text;
        const char* cause;
    };
    // The array form must have both elements even though the object form may omit source_id. A
    // repeated key is refused rather than taking the later value.
    const Case cases[] = {
        {R"({"source_id":1})", "missing field `stream_regions`"},
        {"", "EOF while parsing a value"},
        {R"({"stream_regions":{"rects":[],"size":[0,0]}} {})", "trailing characters"},
        {R"({"stream_regions":{"rects":[],"size":[0,0]},"source_id":-1})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"stream_regions":{"rects":[],"size":[0,0]},"source_id":1.5})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"([{"rects":[],"size":[0,0]}])", "invalid length 1, expected struct Data with 2 elements"},
        {R"("data")", "invalid type: string \"data\", expected struct Data"},
        {R"({"stream_regions":{"rects":[{"pos":[1]}],"size":[0,0]}})",
         "invalid length 1, expected struct Position with 2 elements"},
        {R"({"stream_regions":{"rects":[],"size":[0,0]},"stream_regions":{"rects":[],"size":[0,0]}})",
         "duplicate field `stream_regions`"},
    };
    for (const Case& c : cases) {
        auto data = Data::new_from_string(c.text);
        ASSERT_FALSE(data) << c.text;
        // Exactly two entries: the fixed message and the reader's cause, with nothing between
        // them.
        ASSERT_EQ(data.error().chain().size(), 2u) << c.text;
        EXPECT_EQ(data.error().message(), "Cannot deserialize segmentation data") << c.text;
        // The reader's own text, with the position it adds.
        EXPECT_TRUE(data.error().chain()[1].starts_with(std::string(c.cause) + " at line 1 column "))
            << c.text << " gave: " << data.error().chain()[1];
    }
}

} // namespace
