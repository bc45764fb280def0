/*
 * Checks the JSON writer's text. float_text writes doubles and floats with the shortest digits
 * that read back exactly, switching to exponent form beyond limits pinned by the cases, and writes
 * non-finite values as null. Writer builds a document through chained calls such as key, string,
 * begin_object and tagged, laid out either pretty (two-space indent) or compact. The last test
 * parses float_text's output with the reader to confirm round trips.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vuq_base/json.hpp"

using vuq_base::json::float_text;
using vuq_base::json::Writer;

TEST(JsonWriter, DoubleText) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {1, "1.0"},
        {0.1, "0.1"},
        {1e16, "1e16"},
        {9999999999999998.0, "9999999999999998.0"},
        {123456.0, "123456.0"},
        {1500, "1500.0"},
        {12.5, "12.5"},
        {0.001, "0.001"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {-2.5, "-2.5"},
        {1e300, "1e300"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {5e-324, "5e-324"},
        {0.1 + 0.2, "0.30000000000000004"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.value;
}

TEST(JsonWriter, FloatText) {
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {1e12f, "1000000000000.0"},
        {1e13f, "1e13"},
        {0.000001f, "0.000001"},
        {1e-7f, "1e-7"},
        {0.1f, "0.1"},
        {-0.0f, "-0.0"},
        {16777216.0f, "16777216.0"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.value;
}

TEST(JsonWriter, Escapes) {
    Writer w;
    w.string("q\"b\\t\t\x01\xC3\xA9/\x7f\b\f\n\r\x1f");
    EXPECT_EQ(w.text(), "\"q\\\"b\\\\t\\t\\u0001\xC3\xA9/\x7f\\b\\f\\n\\r\\u001f\"");
}

TEST(JsonWriter, IntegerExtremes) {
    Writer w(Writer::Layout::Compact);
    w.begin_array()
        .integer(std::numeric_limits<std::int64_t>::min())
        .unsigned_integer(std::numeric_limits<std::uint64_t>::max())
        .integer(0)
        .end_array();
    EXPECT_EQ(w.text(), "[-9223372036854775808,18446744073709551615,0]");
}

namespace {

// The document of the configuration file example: a source with one pad and a record-file property.
void write_example(Writer& w) {
    // After key, the next value call writes that member's value. tagged writes an object with a
    // single member named by the tag, and unit_variant writes the name as a bare string.
    w.begin_object().key("version4").begin_object();
    w.key("sources").begin_array();
    w.begin_object();
    w.key("key").string("k");
    w.key("properties").begin_object().key("p").tagged("F64", [](Writer& v) { v.f64(0.5); }).end_object();
    w.key("pads").begin_array().begin_object();
    w.key("name").string("src");
    w.key("caps_filter").unit_variant("Any");
    w.key("encoder").null();
    w.end_object().end_array();
    w.end_object();
    w.end_array();
    w.key("record_file_properties").begin_object().key("q").unit_variant("None").end_object();
    w.key("empty_list").begin_array().end_array();
    w.key("empty_map").begin_object().end_object();
    w.end_object().end_object();
}

}  // namespace

TEST(JsonWriter, PrettyLayout) {
    Writer w;
    write_example(w);
    // The pretty layout puts each element on its own line, indented two spaces per level, with ":
    // " after keys. Empty containers stay as [] and {}.
    EXPECT_EQ(w.text(),
              "{\n"
              "  \"version4\": {\n"
              "    \"sources\": [\n"
              "      {\n"
              "        \"key\": \"k\",\n"
              "        \"properties\": {\n"
              "          \"p\": {\n"
              "            \"F64\": 0.5\n"
              "          }\n"
              "        },\n"
              "        \"pads\": [\n"
              "          {\n"
              "            \"name\": \"src\",\n"
              "            \"caps_filter\": \"Any\",\n"
              "            \"encoder\": null\n"
              "          }\n"
              "        ]\n"
              "      }\n"
              "    ],\n"
              "    \"record_file_properties\": {\n"
              "      \"q\": \"None\"\n"
              "    },\n"
              "    \"empty_list\": [],\n"
              "    \"empty_map\": {}\n"
              "  }\n"
              "}");
}

TEST(JsonWriter, CompactLayout) {
    Writer w(Writer::Layout::Compact);
    write_example(w);
    EXPECT_EQ(w.text(),
              "{\"version4\":{\"sources\":[{\"key\":\"k\",\"properties\":{\"p\":{\"F64\":0.5}},"
              "\"pads\":[{\"name\":\"src\",\"caps_filter\":\"Any\",\"encoder\":null}]}],"
              "\"record_file_properties\":{\"q\":\"None\"},\"empty_list\":[],\"empty_map\":{}}}");
}

TEST(JsonWriter, TaggedWithSeveralValues) {
    Writer w;
    w.tagged("Specific", [](Writer& v) { v.begin_array().string("video/x-raw").string("ANY").end_array(); });
    // The tagged payload can be any value; here it is an array indented one level below the tag.
    EXPECT_EQ(w.text(), "{\n  \"Specific\": [\n    \"video/x-raw\",\n    \"ANY\"\n  ]\n}");
}

TEST(JsonWriter, WrittenFloatsReadBack) {
    for (double value : {0.1, 1e16, 1.5e-7, -0.0, 123456.789, 5e-324, 1.7976931348623157e308}) {
        auto text = float_text(value);
        auto back = vuq_base::json::parse(text, [](vuq_base::json::Reader& r) { return r.f64(); });
        ASSERT_TRUE(back) << text;
        // The sign is compared separately because -0.0 == 0.0, so the equality check alone would
        // not notice a lost minus sign.
        EXPECT_EQ(std::signbit(*back), std::signbit(value));
        EXPECT_EQ(*back, value) << text;
    }
}
