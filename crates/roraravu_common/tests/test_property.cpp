// Property values: JSON forms and errors, display and caps texts, conversions, and the property map.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "roraravu_common/configuration/version4/property.hpp"

using namespace roraravu_common::configuration::version4;
using namespace roraravu_common::configuration::version4::property;
using vuq_base::json::Reader;
using vuq_base::json::Writer;

namespace {

// Writes a property as single-line JSON. It serves as the success outcome in read_outcome and as
// the failure label in the other tests.
std::string compact(const Property& p) {
    Writer w(Writer::Layout::Compact);
    write(w, p);
    return w.take();
}

// "= <compact JSON of the value read>" or the reader's error text.
std::string read_outcome(std::string_view text) {
    // parse applies read_property to the whole text, so input left over after a value becomes a
    // trailing-characters error rather than being ignored.
    auto p = vuq_base::json::parse(text, read_property);
    // Errors are compared verbatim, including the reader's line and column. The column points at
    // the last character consumed, e.g. 20 for the final digit of 4294967296 in {"Flags":
    // 4294967296}.
    if (!p) return p.error().text();
    return "= " + compact(*p);
}

TEST(Property, ReadsEveryFormAndRefusesTheRest) {
    // The variant names in declaration order, as the reader lists them in an unknown-variant
    // error.
    const std::string all_names =
        "one of `None`, `Bool`, `String`, `Enum`, `Flags`, `I32`, `I64`, `U32`, `U64`, `F32`, `F64`, "
        "`FractionI32`";
    struct Case {
        std::string_view text;
        std::string expected;
    } cases[] = {
        {R"("None")", R"(= "None")"},
        {R"({"None": null})", R"(= "None")"},
        {R"({"None": 0})", "invalid type: integer `0`, expected unit at line 1 column 10"},
        {R"("Bool")", "invalid type: unit variant, expected newtype variant"},
        {R"({"Bool": null})", "invalid type: null, expected a boolean at line 1 column 13"},
        {R"({"Bool": true, "I32": 1})", "expected value at line 1 column 13"},
        {R"({})", "expected value at line 1 column 2"},
        {R"(5)", "expected value at line 1 column 1"},
        {R"({5: true})", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
        {R"("bool")", "unknown variant `bool`, expected " + all_names + " at line 1 column 6"},
        {R"({"String": null})", R"(= {"String":null})"},
        {R"({"String": "a\"b"})", R"(= {"String":"a\"b"})"},
        {R"({"Enum": -1})", R"(= {"Enum":-1})"},
        {R"({"Flags": 4294967295})", R"(= {"Flags":4294967295})"},
        {R"({"Flags": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
        {R"({"Flags": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
        {R"({"I32": 2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 18"},
        {R"({"I32": 1.0})", "invalid type: floating point `1.0`, expected i32 at line 1 column 11"},
        {R"({"U64": -0})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 10"},
        {R"({"I64": -9223372036854775808})", R"(= {"I64":-9223372036854775808})"},
        {R"({"U64": 18446744073709551615})", R"(= {"U64":18446744073709551615})"},
        {R"({"U64": 18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 28"},
        {R"({"F64": 3})", R"(= {"F64":3.0})"},
        {R"({"F64": 1e400})", "number out of range at line 1 column 13"},
        {R"({"F32": null})", "invalid type: null, expected f32 at line 1 column 12"},
        {R"({"FractionI32": {"numer": 30, "denom": 1}})", R"(= {"FractionI32":{"numer":30,"denom":1}})"},
        {R"({"FractionI32": [30000, 1001]})", R"(= {"FractionI32":{"numer":30000,"denom":1001}})"},
        {R"({"FractionI32": [1]})", "invalid length 1, expected struct Fraction with 2 elements at line 1 column 19"},
        {R"({"FractionI32": {"numer": 1}})", "missing field `denom` at line 1 column 28"},
        {R"({"FractionI32": {}})", "missing field `numer` at line 1 column 18"},
        {R"({"FractionI32": [1, 0, 2]})", "trailing characters at line 1 column 24"},
    };
    // None is accepted bare or as a map with null; every other kind is refused in bare form. Flags
    // refuses 4294967296, one past the u32 maximum, and -1. -0 is read as floating point, so U64
    // refuses it. A U64 one past its maximum also falls back to a double and is refused. The
    // integer 3 becomes 3.0 for F64. FractionI32 is accepted as a map or a two-element array, but
    // not with a third element.
    for (const auto& c : cases) EXPECT_EQ(read_outcome(c.text), c.expected) << c.text;
}

TEST(Property, DisplayAndCapsTexts) {
    struct Case {
        Property value;
        std::string display;
        // Left empty for kinds that have no caps text: None, a string without text, Enum and
        // Flags.
        std::optional<std::string> caps;
    } cases[] = {
        {Property::none(), "None", std::nullopt},
        {Property::boolean(true), "true", "true"},
        {Property::string(std::nullopt), "\"<NULL>\"", std::nullopt},
        {Property::string(""), "\"\"", ""},
        {Property::string("a\"b"), "\"a\"b\"", "a\"b"},
        {Property::enumeration(EnumValue(-1)), "-1", std::nullopt},
        {Property::flags(FlagsValue(0xffffffffu)), "4294967295", std::nullopt},
        {Property::i64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808", "-9223372036854775808"},
        {Property::u32(7), "7", "7"},
        {Property::f32(30.0f), "30", "30"},
        {Property::f32(0.1f), "0.1", "0.1"},
        {Property::f64(0.5), "0.5", "0.5"},
        {Property::f64(1e20), "100000000000000000000", "100000000000000000000"},
        {Property::f64(1e-7), "0.0000001", "0.0000001"},
        // The shortest digits of the value's own width, laid out without an exponent.
        {Property::f32(1e12f), "1000000000000", "1000000000000"},
        {Property::f64(1e23), "100000000000000000000000", "100000000000000000000000"},
        {Property::f32(std::numeric_limits<float>::max()), "340282350000000000000000000000000000000",
         "340282350000000000000000000000000000000"},
        {Property::f64(std::numeric_limits<double>::max()), "17976931348623157" + std::string(292, '0'),
         "17976931348623157" + std::string(292, '0')},
        {Property::f32(1.5e-7f), "0.00000015", "0.00000015"},
        {Property::f64(-2.5), "-2.5", "-2.5"},
        {Property::f64(std::nan("")), "NaN", "NaN"},
        {Property::f32(-std::numeric_limits<float>::infinity()), "-inf", "-inf"},
        {Property::fraction_i32(FractionI32(30, 1)), "30/1", "30/1"},
        {Property::fraction_i32(FractionI32(30, 0)), "30/0", "30/0"},
        {Property::fraction_i32(FractionI32(-1, 2)), "-1/2", "-1/2"},
    };
    for (const auto& c : cases) {
        // to_string wraps strings in quotes without escaping inner quotes, shows a missing string
        // as "<NULL>", and prints floats with their width's shortest digits and no exponent. For
        // example, f32 max becomes 34028235 followed by zeros, and 1e23 as f64 becomes 1 followed
        // by 23 zeros.
        EXPECT_EQ(to_string(c.value), c.display) << compact(c.value);
        // get_val_as_string gives the same text as to_string, but strings come out bare and the
        // kinds without caps text give nullopt.
        EXPECT_EQ(get_val_as_string(c.value), c.caps) << compact(c.value);
    }
}

// try_into succeeds only when the held alternative matches the requested type exactly. I32 is not
// widened to int64_t, Enum is not read as int32_t, and U32 is not read as float.
TEST(Property, TryIntoTakesOnlyTheMatchingAlternative) {
    EXPECT_EQ(try_into<std::int32_t>(Property::i32(5)), 5);
    EXPECT_FALSE(try_into<std::int64_t>(Property::i32(5)));
    EXPECT_FALSE(try_into<std::int32_t>(Property::enumeration(EnumValue(5))));
    EXPECT_FALSE(try_into<float>(Property::u32(5)));
    EXPECT_FALSE(try_into<bool>(Property::none()));
    // A string property without text converts, to an absent text.
    auto text = try_into<std::optional<std::string>>(Property::string(std::nullopt));
    // An engaged outer result with an empty inner one separates a String holding no text from a
    // kind mismatch, which would leave the outer result empty.
    ASSERT_TRUE(text);
    EXPECT_FALSE(*text);
    EXPECT_EQ(try_into<FractionI32>(Property::fraction_i32(FractionI32(1, 2))), FractionI32(1, 2));
    EXPECT_EQ(try_into<FlagsValue>(Property::flags(FlagsValue(3u))), FlagsValue(3u));
}

// The JSON writer differs from the display text. Whole numbers keep .0, and large or small values
// take an exponent at points that depend on width: F32 1e12 stays plain but 1e13 does not.
// Infinity is written as null. In strings, quote, backslash, tab and the control byte 0x01 are
// escaped, while multibyte UTF-8 passes through unchanged.
TEST(Property, WriterUsesTheConfigurationFloatText) {
    struct Case {
        Property value;
        std::string json;
    } cases[] = {
        {Property::f64(1.0), R"({"F64":1.0})"},
        {Property::f64(1e16), R"({"F64":1e16})"},
        {Property::f64(0.000001), R"({"F64":1e-6})"},
        {Property::f64(-0.0), R"({"F64":-0.0})"},
        {Property::f32(0.1f), R"({"F32":0.1})"},
        {Property::f32(1e12f), R"({"F32":1000000000000.0})"},
        {Property::f32(1e13f), R"({"F32":1e13})"},
        {Property::f64(std::numeric_limits<double>::infinity()), R"({"F64":null})"},
        {Property::string("\"\\\t\x01\xc3\xa9"), "{\"String\":\"\\\"\\\\\\t\\u0001\xc3\xa9\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(compact(c.value), c.json);
}

TEST(Properties, LaterDuplicateWinsAndOrderIsStable) {
    // The input repeats key b and includes an empty key, so read_properties must yield three
    // entries.
    auto map = vuq_base::json::parse(R"({"b": {"I32": 1}, "a": "None", "b": {"I32": 2}, "": {"Bool": false}})",
                                     read_properties);
    ASSERT_TRUE(map) << map.error().text();
    ASSERT_EQ(map->size(), 3u);
    // The later b value 2 replaces 1, yet the entry keeps the position where b first appeared.
    EXPECT_EQ(*map->find("b"), Property::i32(2));
    EXPECT_TRUE(map->contains(""));

    // Entries keep the order of first appearance, so writing is repeatable.
    Writer w(Writer::Layout::Compact);
    write(w, *map);
    EXPECT_EQ(w.text(), R"({"b":{"I32":2},"a":"None","":{"Bool":false}})");

    // Equality does not depend on order.
    Properties other;
    other.insert("", Property::boolean(false));
    other.insert("a", Property::none());
    // insert returns nullopt for a new key, and the previous value when it replaces one.
    EXPECT_EQ(other.insert("b", Property::i32(9)), std::nullopt);
    // The maps differ only in b's value (9 against 2), so equality compares values as well as
    // keys.
    EXPECT_NE(other, *map);
    EXPECT_EQ(other.insert("b", Property::i32(2)), Property::i32(9));
    // After b is replaced with 2 the maps are equal, although their entries were inserted in a
    // different order.
    EXPECT_EQ(other, *map);

    // remove returns the value it took out, and the remaining entries are still found by key.
    EXPECT_EQ(other.remove("a"), Property::none());
    EXPECT_EQ(other.size(), 2u);
    EXPECT_EQ(*other.find("b"), Property::i32(2));
    EXPECT_EQ(*other.find(""), Property::boolean(false));
    // with_capacity reserves at least the requested count; the capacity may be larger.
    EXPECT_GE(Properties::with_capacity(10).capacity(), 10u);
}

TEST(Properties, RefusesWhatIsNoMap) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    } cases[] = {
        {"null", "invalid type: null, expected a map at line 1 column 4"},
        {"[]", "invalid type: sequence, expected a map at line 1 column 0"},
        {R"({"a": "None",})", "trailing comma at line 1 column 14"},
        {R"({"a" "None"})", "expected `:` at line 1 column 6"},
        {R"({"a": "Float"})",
         "unknown variant `Float`, expected one of `None`, `Bool`, `String`, `Enum`, `Flags`, `I32`, `I64`, "
         "`U32`, `U64`, `F32`, `F64`, `FractionI32` at line 1 column 13"},
    };
    for (const auto& c : cases) {
        // Every case must fail to parse: a top-level null or array, a trailing comma, a missing
        // colon, and an unknown variant inside an otherwise valid map.
        auto map = vuq_base::json::parse(c.text, read_properties);
        ASSERT_FALSE(map) << c.text;
        EXPECT_EQ(map.error().text(), c.expected) << c.text;
    }
}

}  // namespace
