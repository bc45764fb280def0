/*
 * Drives the JSON reader through tables that pair an input text with its expected outcome. `run`
 * picks a reader by name, and `outcome` parses the whole text with it, turning success into "=
 * <value>" and failure into the error text, so one string comparison checks both. The helper
 * readers are built from Reader's pieces (`alternative`, `record`, `tuple`, `list`, `map`,
 * `optional`), each taking a callback that reads the next part from the same Reader. Positions in
 * error texts give a 1-based line and the number of bytes read so far on that line.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include "vuq_base/json.hpp"

using namespace vuq_base::json;

namespace {

// Runs a whole-text parse and returns "= <value>" or the error text, so one table can hold both.
template <class T, class Show>
std::string outcome(std::string_view text, std::function<Read<T>(Reader&)> read, Show show) {
    // Besides running the reader, parse rejects anything after the value other than whitespace,
    // giving "trailing characters".
    auto result = parse(text, read);
    if (!result) return result.error().text();
    return "= " + show(*result);
}

std::string run(std::string_view reader, std::string_view text);

// A small tagged type shaped like a property value: twelve alternatives, one without data.
constexpr Alternative property_alternatives[] = {
    {"None", Payload::None}, {"Bool", Payload::One},  {"String", Payload::One},
    {"Enum", Payload::One},  {"Flags", Payload::One}, {"I32", Payload::One},
    {"I64", Payload::One},   {"U32", Payload::One},   {"U64", Payload::One},
    {"F32", Payload::One},   {"F64", Payload::One},   {"FractionI32", Payload::One},
};

Read<std::string> read_fraction(Reader& r) {
    static constexpr Member members[] = {{"numer", Presence::Required}, {"denom", Presence::Required}};
    std::optional<std::int32_t> numer, denom;
    // The callback receives the index of the member found, in the order of `members`. It is
    // reached for keys in an object and for positions in an array alike.
    auto done = r.record("struct Fraction", members, [&](std::size_t i) -> Read<void> {
        return fill(i == 0 ? numer : denom, r.i32());
    });
    if (!done) return std::unexpected(done.error());
    // numer and denom are dereferenced without a check because record reports `missing field` for
    // an absent required member. When done holds no error, both have been filled.
    return fmt::format("{}/{}", *numer, *denom);
}

Read<std::string> read_property(Reader& r) {
    std::string out;
    // alternative matches the tag name against property_alternatives and passes its index. A
    // Payload::None entry is accepted as a bare string or as an object holding null, while a
    // Payload::One entry needs the object form.
    auto done = r.alternative(property_alternatives, [&](std::size_t i) -> Read<void> {
        auto name = property_alternatives[i].name;
        // This takes any Read result: on failure it passes the error on, and on success it records
        // "Name(value)" under the matched tag.
        auto show = [&](auto value) -> Read<void> {
            if (!value) return std::unexpected(value.error());
            out = fmt::format("{}({})", name, *value);
            return {};
        };
        switch (i) {
        case 0: out = "None"; return {};
        case 1: return show(r.boolean());
        case 2: {
            // optional gives an empty inner value for a JSON null, which is shown as <absent>
            // rather than failing.
            auto s = r.optional([&] { return r.string(); });
            if (!s) return std::unexpected(s.error());
            out = fmt::format("String({})", *s ? **s : std::string("<absent>"));
            return {};
        }
        // Enum and I32 share the signed 32-bit reader, and Flags and U32 share the unsigned one.
        case 3: case 5: return show(r.i32());
        case 4: case 7: return show(r.u32());
        case 6: return show(r.i64());
        case 8: return show(r.u64());
        case 9: {
            auto f = r.f32();
            // Floats go through float_text before formatting, so the shown value is written the
            // same way the writer writes it. A failed read is passed to show unchanged, and show
            // returns its error.
            return f ? show(Read<std::string>(float_text(*f))) : show(f);
        }
        case 10: {
            auto f = r.f64();
            return f ? show(Read<std::string>(float_text(*f))) : show(f);
        }
        // Index 11, FractionI32, reads a nested struct that may come as an object or as a
        // two-element array.
        default: return show(read_fraction(r));
        }
    });
    if (!done) return std::unexpected(done.error());
    return out;
}

// The caps structure key of the earlier versions: `Any` or `Specific` with two texts.
constexpr Alternative key_alternatives[] = {{"Any", Payload::None}, {"Specific", Payload::Several}};

Read<std::string> read_key(Reader& r) {
    std::string out;
    // Payload::Several makes the tag's value an array, which the tuple call below reads with
    // exactly two elements.
    auto done = r.alternative(key_alternatives, [&](std::size_t i) -> Read<void> {
        if (i == 0) {
            out = "Any";
            return {};
        }
        std::string parts[2];
        // tuple calls the callback once for each position k. Too few elements give "invalid
        // length", and a third element stops with "trailing characters" at that element.
        return r.tuple("tuple variant Key::Specific", 2, [&](std::size_t k) -> Read<void> {
            auto s = r.string();
            if (!s) return std::unexpected(s.error());
            parts[k] = *s;
            // out is rebuilt after every element, so after the second one it holds both parts.
            out = fmt::format("Specific({}, {})", parts[0], parts[1]);
            return {};
        });
    });
    if (!done) return std::unexpected(done.error());
    return out;
}

// A record with a required, an optional and a defaulted member.
Read<std::string> read_pad(Reader& r) {
    static constexpr Member members[] = {
        {"name", Presence::Required}, {"encoder", Presence::Optional}, {"properties", Presence::Defaulted}};
    std::optional<std::string> name;
    // The outer optional says whether the member appeared at all, and the inner one whether its
    // value was null.
    std::optional<std::optional<std::string>> encoder;
    std::optional<std::map<std::string, std::string>> properties;
    // Members may come in any order in an object form. In an array form they are taken by
    // position, and the defaulted last member may be left out.
    auto done = r.record("struct Pad", members, [&](std::size_t i) -> Read<void> {
        switch (i) {
        case 0: return fill(name, r.string());
        case 1: return fill(encoder, r.optional([&] { return r.string(); }));
        default: {
            std::map<std::string, std::string> map;
            auto m = r.map("a map", [&](std::string key) -> Read<void> {
                auto value = read_property(r);
                if (!value) return std::unexpected(value.error());
                map[key] = *value;  // a repeated name keeps the later value
                return {};
            });
            // m holds the map's error here, and returning it ends the record read.
            if (!m) return m;
            properties = std::move(map);
            return {};
        }
        }
    });
    if (!done) return std::unexpected(done.error());
    std::string props;
    // A Defaulted member that never appeared leaves properties empty, so an empty map is used in
    // its place.
    for (const auto& [k, v] : properties.value_or(std::map<std::string, std::string>{})) {
        props += fmt::format("{}{}:{}", props.empty() ? "" : ",", k, v);
    }
    // An absent encoder and an explicit null both collapse to an empty optional and print as
    // "null".
    auto enc = encoder.value_or(std::nullopt);
    // The doubled braces in the format are literal braces around props. For example, the map {"p":
    // "None"} prints as "{p:None}".
    return fmt::format("Pad({}, {}, {{{}}})", *name, enc ? *enc : "null", props);
}

template <class T>
std::string show_number(T value) {
    // Floats are shown through float_text, so a whole number such as 3 reads back as "3.0",
    // matching the writer.
    if constexpr (std::is_floating_point_v<T>) {
        return float_text(value);
    } else {
        return fmt::format("{}", value);
    }
}

std::string run(std::string_view reader, std::string_view text) {
    auto number = [&](auto method) {
        using T = typename std::invoke_result_t<decltype(method), Reader&>::value_type;
        return outcome<T>(text, method, show_number<T>);
    };
    auto str = [](const std::string& s) { return s; };
    if (reader == "u64") return number([](Reader& r) { return r.u64(); });
    if (reader == "u32") return number([](Reader& r) { return r.u32(); });
    if (reader == "i64") return number([](Reader& r) { return r.i64(); });
    if (reader == "i32") return number([](Reader& r) { return r.i32(); });
    if (reader == "f64") return number([](Reader& r) { return r.f64(); });
    if (reader == "f32") return number([](Reader& r) { return r.f32(); });
    if (reader == "bool") {
        return outcome<bool>(text, [](Reader& r) { return r.boolean(); },
                             [](bool b) { return std::string(b ? "true" : "false"); });
    }
    if (reader == "string") return outcome<std::string>(text, [](Reader& r) { return r.string(); }, str);
    if (reader == "property") return outcome<std::string>(text, read_property, str);
    if (reader == "key") return outcome<std::string>(text, read_key, str);
    if (reader == "pad") return outcome<std::string>(text, read_pad, str);
    if (reader == "list") {
        return outcome<std::string>(
            text,
            [](Reader& r) -> Read<std::string> {
                auto l = r.list([&] { return r.u32(); });
                if (!l) return std::unexpected(l.error());
                return fmt::format("{}", fmt::join(*l, ","));
            },
            str);
    }
    if (reader == "pads") {
        return outcome<std::string>(
            text,
            [](Reader& r) -> Read<std::string> {
                auto l = r.list([&] { return read_pad(r); });
                if (!l) return std::unexpected(l.error());
                return fmt::format("{}", fmt::join(*l, ";"));
            },
            str);
    }
    // An unknown reader name fails the test here. The empty string returned then also fails the
    // caller's comparison.
    ADD_FAILURE() << "unknown reader " << reader;
    return {};
}

struct Case {
    const char* reader;
    const char* text;
    const char* expected;
};

void check(std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        // The failure message names the reader and the input, since one table mixes many readers.
        EXPECT_EQ(run(c.reader, c.text), c.expected) << c.reader << " reading: " << c.text;
    }
}

}  // namespace

TEST(JsonReader, SyntaxAndPositions) {
    // Covers an empty or all-blank text and a leading byte-order mark, which is not skipped. Form
    // feed and comments are not whitespace. A bad literal reports "expected ident" when a byte
    // breaks it and EOF when the text runs out. The last cases show the column counting bytes, not
    // characters.
    check({
        {"u32", "", "EOF while parsing a value at line 1 column 0"},
        {"u32", "  ", "EOF while parsing a value at line 1 column 2"},
        {"pad", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"u32", "\n\n  x", "expected value at line 3 column 3"},
        {"u32", "01", "invalid number at line 1 column 2"},
        {"f64", "1.", "EOF while parsing a value at line 1 column 2"},
        {"f64", "1.x", "invalid number at line 1 column 3"},
        {"f64", "1e", "EOF while parsing a value at line 1 column 2"},
        {"f64", "1e+x", "invalid number at line 1 column 4"},
        {"f64", "-", "EOF while parsing a value at line 1 column 1"},
        {"f64", "-x", "invalid number at line 1 column 2"},
        {"bool", "tru ", "expected ident at line 1 column 4"},
        {"bool", "tru", "EOF while parsing a value at line 1 column 3"},
        {"bool", "True", "expected value at line 1 column 1"},
        {"u32", "5 6", "trailing characters at line 1 column 3"},
        {"u32", "5 \n ", "= 5"},
        {"u32", "5\n", "= 5"},
        {"u32", "\f5", "expected value at line 1 column 1"},
        {"u32", "/* c */ 5", "expected value at line 1 column 1"},
        // A multi-byte character counts its bytes in the column.
        {"string", "\"\xC3\xA9\xC3\xA9", "EOF while parsing a string at line 1 column 5"},
        {"string", "\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"list", "[1,\n  \"\xC3\xA9\"]", "invalid type: string \"\xC3\xA9\", expected u32 at line 2 column 6"},
    });
}

TEST(JsonReader, Strings) {
    check({
        {"string", "\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"string", "\"\\u00e9\"", "= \xC3\xA9"},
        {"string", "\"\\u00E9\"", "= \xC3\xA9"},
        {"string", "\"\\ud83d\\uDE00\"", "= \xF0\x9F\x98\x80"},
        {"string", "\"\\uDE00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"string", "\"\\uD83D\"", "unexpected end of hex escape at line 1 column 8"},
        {"string", "\"\\uD83D\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"string", "\"\\uD83D\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"string", "\"\\uD83D", "EOF while parsing a string at line 1 column 7"},
        {"string", "\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"string", "\"\\u12x4\"", "invalid escape at line 1 column 7"},
        {"string", "\"\\x\"", "invalid escape at line 1 column 3"},
        {"string", "\"\\/\\\\\\\"\\b\\f\\n\\r\\t\"", "= /\\\"\b\f\n\r\t"},
        {"string", "\"abc", "EOF while parsing a string at line 1 column 4"},
        {"string", "\"abc\\", "EOF while parsing a string at line 1 column 5"},
    });
}

TEST(JsonReader, IntegerReaders) {
    // Every out-of-range integer is named in the error. A fraction or exponent makes the number
    // floating point, so 1e2 is reported as `100.0` and -0 as `-0.0`. Integers past the u64
    // maximum or below the i64 minimum also turn floating point. For a sequence or map, the column
    // is the one just before its opening bracket.
    check({
        {"u32", "4294967295", "= 4294967295"},
        {"u32", "4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {"u32", "-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
        {"i32", "2147483648", "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
        {"i32", "-2147483648", "= -2147483648"},
        {"i32", "-2147483649", "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
        {"i32", "1.0", "invalid type: floating point `1.0`, expected i32 at line 1 column 3"},
        {"i32", "1e2", "invalid type: floating point `100.0`, expected i32 at line 1 column 3"},
        {"u64", "-0", "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
        {"u64", "18446744073709551615", "= 18446744073709551615"},
        {"u64", "18446744073709551616",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
        {"i64", "9223372036854775807", "= 9223372036854775807"},
        {"i64", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
        {"i64", "-9223372036854775808", "= -9223372036854775808"},
        {"i64", "-9223372036854775809",
         "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 20"},
        {"u32", "\"5\"", "invalid type: string \"5\", expected u32 at line 1 column 3"},
        {"u32", "true", "invalid type: boolean `true`, expected u32 at line 1 column 4"},
        {"u32", "null", "invalid type: null, expected u32 at line 1 column 4"},
        {"u32", "[1]", "invalid type: sequence, expected u32 at line 1 column 0"},
        {"u32", " {}", "invalid type: map, expected u32 at line 1 column 1"},
    });
}

TEST(JsonReader, FloatReaders) {
    // 1e400 is an error while 1e-400 reads as zero. f32 rounds 16777217 to the nearest float,
    // 16777216, and rejects 1e39 because it is beyond the float range.
    check({
        {"f64", "3", "= 3.0"},
        {"f64", "-0", "= -0.0"},
        {"f64", "1e400", "number out of range at line 1 column 5"},
        {"f64", "1e-400", "= 0.0"},
        {"f64", "-1.5E+3", "= -1500.0"},
        {"f64", "0.1", "= 0.1"},
        {"f32", "0.1", "= 0.1"},
        {"f32", "3", "= 3.0"},
        // Read straight to 32 bits: just above the midpoint between 1.0 and the next float, which
        // as a 64-bit value would first round onto the midpoint and then down to 1.0.
        {"f32", "1.0000000596046448", "= 1.0000001"},
        {"f32", "-1.0000000596046448", "= -1.0000001"},
        {"f32", "16777217", "= 16777216.0"},
        {"f32", "1e39", "invalid value: floating point `1e39`, expected f32 at line 1 column 4"},
        {"f64", "null", "invalid type: null, expected f64 at line 1 column 4"},
        {"f32", "null", "invalid type: null, expected f32 at line 1 column 4"},
        {"f64", "\"1\"", "invalid type: string \"1\", expected f64 at line 1 column 3"},
    });
}

TEST(JsonReader, DescriptionsOfStringsEscapeUnreadableCharacters) {
    EXPECT_EQ(describe_string("abc"), "string \"abc\"");
    EXPECT_EQ(describe_string("a\"b\\c\td\re\nf"), "string \"a\\\"b\\\\c\\td\\re\\nf\"");
    EXPECT_EQ(describe_string(std::string_view("\0\x01\x7f", 3)), "string \"\\0\\u{1}\\u{7f}\"");
    EXPECT_EQ(describe_string("\xC3\xA9'"), "string \"\xC3\xA9'\"");
    EXPECT_EQ(describe_string("e\xCC\x81"), "string \"e\\u{301}\"");
}

TEST(JsonReader, Alternatives) {
    // The object form must hold exactly one member: a second member fails at its comma, and an
    // empty object fails at its brace. A data-carrying tag given as a bare string fails without a
    // position. An unknown tag lists every name. A nested struct is read from an object or an
    // array.
    check({
        {"property", "\"None\"", "= None"},
        {"property", "{\"None\": null}", "= None"},
        {"property", "{\"None\": 0}", "invalid type: integer `0`, expected unit at line 1 column 10"},
        {"property", "\"Bool\"", "invalid type: unit variant, expected newtype variant"},
        {"property", "{\"Bool\": true}", "= Bool(true)"},
        {"property", "{\"Bool\": true, \"I32\": 1}", "expected value at line 1 column 13"},
        {"property", "{\"Bool\": true", "EOF while parsing an object at line 1 column 13"},
        {"property", "{}", "expected value at line 1 column 2"},
        {"property", "5", "expected value at line 1 column 1"},
        {"property", "[\"None\"]", "expected value at line 1 column 1"},
        {"property", "{5: true}", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
        {"property", "{\"Bool\" true}", "expected `:` at line 1 column 9"},
        {"property", "\"bool\"",
         "unknown variant `bool`, expected one of `None`, `Bool`, `String`, `Enum`, `Flags`, `I32`, "
         "`I64`, `U32`, `U64`, `F32`, `F64`, `FractionI32` at line 1 column 6"},
        {"property", "{\"String\": null}", "= String(<absent>)"},
        {"property", "{\"String\": nul}", "expected ident at line 1 column 15"},
        {"property", "{\"String\": nul", "EOF while parsing a value at line 1 column 14"},
        {"property", "{\"FractionI32\": {\"numer\": 30, \"denom\": 1}}", "= FractionI32(30/1)"},
        {"property", "{\"FractionI32\": [30, 1]}", "= FractionI32(30/1)"},
        {"property", "{\"FractionI32\": [30]}",
         "invalid length 1, expected struct Fraction with 2 elements at line 1 column 20"},
        {"property", "{\"F64\": 0.5}", "= F64(0.5)"},
        {"key", "\"Spec\"", "unknown variant `Spec`, expected `Any` or `Specific` at line 1 column 6"},
        {"key", "{\"Specific\": [\"video/x-raw\", \"memory:SystemMemory\"]}",
         "= Specific(video/x-raw, memory:SystemMemory)"},
        {"key", "{\"Specific\": [\"video/x-raw\"]}",
         "invalid length 1, expected tuple variant Key::Specific with 2 elements at line 1 column 28"},
        {"key", "{\"Specific\": [\"a\", \"b\", \"c\"]}", "trailing characters at line 1 column 25"},
        {"key", "{\"Specific\": \"a\"}",
         "invalid type: string \"a\", expected tuple variant Key::Specific at line 1 column 16"},
        {"key", "{\"Specific\": null}",
         "invalid type: null, expected tuple variant Key::Specific at line 1 column 17"},
        {"key", "\"Specific\"", "invalid type: unit variant, expected tuple variant"},
    });
}

TEST(JsonReader, UnknownVariantListsOneName) {
    static constexpr Alternative only[] = {{"Ok", Payload::One}};
    // This reader checks only how the name list is worded when there is one choice. The key table
    // shows that two choices are joined with "or".
    auto result = parse("\"Okay\"", [](Reader& r) { return r.alternative(only, [](std::size_t) -> Read<void> { return {}; }); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "unknown variant `Okay`, expected `Ok` at line 1 column 6");
}

TEST(JsonReader, Records) {
    // An object's members may come in any order, while an array fills them by position; the
    // required and optional members must be there, but the defaulted one may be missing. Names are
    // matched exactly after escapes are decoded. A repeated member is read before the repeat is
    // noticed, so a bad first value is reported first. A duplicate is reported after its second
    // key. Unknown members are skipped but still checked for form, though not for range: 1e999
    // passes.
    check({
        {"pad", "{\"name\": \"src\"}", "= Pad(src, null, {})"},
        {"pad", "{\"encoder\": \"x\", \"name\": \"src\"}", "= Pad(src, x, {})"},
        {"pad", "[\"src\", null]", "= Pad(src, null, {})"},
        {"pad", "[\"src\", \"e\", {\"p\": \"None\"}]", "= Pad(src, e, {p:None})"},
        {"pad", "{}", "missing field `name` at line 1 column 2"},
        {"pad", "{\n  \"Name\": \"src\"\n}", "missing field `name` at line 3 column 1"},
        {"pad", "{\"name\": 5, \"unknown\": 1}", "invalid type: integer `5`, expected a string at line 1 column 10"},
        {"pad", "{\"encoder\": 5}", "invalid type: integer `5`, expected a string at line 1 column 13"},
        {"pad", "{\"name\": null, \"name\": \"a\"}", "invalid type: null, expected a string at line 1 column 13"},
        {"pad", "{\"encoder\": null, \"x\": [], \"encoder\": [[[", "duplicate field `encoder` at line 1 column 36"},
        {"pad", "{\"encoder\": null, \"encoder\" : 1}", "duplicate field `encoder` at line 1 column 28"},
        {"pad", "{\"n\\u0061me\": \"src\"}", "= Pad(src, null, {})"},
        {"pad", "{\"a\": [1, {\"b\": [true, null, \"\\uDE00\"]}], \"name\": \"s\", \"z\": -1.5e3}",
         "= Pad(s, null, {})"},
        {"pad", "[\"src\"]", "invalid length 1, expected struct Pad with 3 elements at line 1 column 7"},
        {"pad", "[]", "invalid length 0, expected struct Pad with 3 elements at line 1 column 2"},
        {"pad", "[\"src\", null, {}, 4]", "trailing characters at line 1 column 19"},
        {"pad", "[\"src\", null,]", "trailing comma at line 1 column 14"},
        {"pad", "{\"name\": \"src\",}", "trailing comma at line 1 column 16"},
        {"pad", "{\"name\": \"src\" \"x\"}", "expected `,` or `}` at line 1 column 16"},
        {"pad", "{name: 1}", "key must be a string at line 1 column 2"},
        {"pad", "{\"name\"}", "expected `:` at line 1 column 8"},
        {"pad", "{\"name\"", "EOF while parsing an object at line 1 column 7"},
        {"pad", "{\"name\": \"a\"", "EOF while parsing an object at line 1 column 12"},
        {"pad", "[\"a\"", "EOF while parsing a list at line 1 column 4"},
        {"pad", "null", "invalid type: null, expected struct Pad at line 1 column 4"},
        {"pad", "\"pad\"", "invalid type: string \"pad\", expected struct Pad at line 1 column 5"},
        // Unknown members are checked for form while they are skipped.
        {"pad", "{\"x\": [1,], \"name\": \"a\"}", "expected value at line 1 column 10"},
        {"pad", "{\"x\": {\"a\": 1,}, \"name\": \"a\"}", "key must be a string at line 1 column 15"},
        {"pad", "{\"x\": 01, \"name\": \"a\"}", "invalid number at line 1 column 8"},
        {"pad", "{\"x\": 1e999, \"name\": \"a\"}", "= Pad(a, null, {})"},
        {"pad", "{\"x\": 1.", "invalid number at line 1 column 8"},
        {"pad", "{\"x\": [1 2]}", "expected `,` or `]` at line 1 column 10"},
        {"pad", "{\"x\": {\"a\" 1}}", "expected `:` at line 1 column 12"},
        {"pad", "{\"x\": {\"a\": 1 \"b\"}}", "expected `,` or `}` at line 1 column 15"},
        {"pad", "{\"x\": [", "EOF while parsing a list at line 1 column 7"},
        {"pad", "{\"x\": {", "EOF while parsing an object at line 1 column 7"},
        {"pad", "{\"x\": [1,", "EOF while parsing a value at line 1 column 9"},
        {"pad", "{\"x\": tru}", "expected ident at line 1 column 10"},
        // A property map keeps the later of two values and allows the empty name.
        {"pad", "{\"name\": \"a\", \"properties\": {\"p\": \"None\", \"\": \"None\", \"p\": {\"I32\": 3}}}",
         "= Pad(a, null, {:None,p:I32(3)})"},
        {"pad", "{\"name\": \"a\", \"properties\": {\"p\": \"Bool\"}}",
         "invalid type: unit variant, expected newtype variant at line 1 column 41"},
        {"pad", "{\"name\": \"a\", \"properties\": []}", "invalid type: sequence, expected a map at line 1 column 28"},
    });
}

TEST(JsonReader, Lists) {
    // An error inside a later element is reported where that element ends. Here the second pad
    // fails at its closing brace, at column 18.
    check({
        {"list", "[]", "= "},
        {"list", " [ 1 , 2 ] ", "= 1,2"},
        {"list", "[1,]", "trailing comma at line 1 column 4"},
        {"list", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"list", "[1,", "EOF while parsing a value at line 1 column 3"},
        {"list", "[", "EOF while parsing a list at line 1 column 1"},
        {"list", "null", "invalid type: null, expected a sequence at line 1 column 4"},
        {"pads", "[{\"name\": \"a\"}, {}]", "missing field `name` at line 1 column 18"},
    });
}

namespace {

// Reads nested arrays of the given depth: [[[...]]].
Read<int> read_nested(Reader& r) {
    int depth = 0;
    // element calls itself through the std::function so that each nested list opens one more
    // level. The innermost empty list never runs its callback, so depth ends equal to the number
    // of opening brackets.
    std::function<Read<void>()> element = [&]() -> Read<void> {
        ++depth;
        return r.list_with([&]() -> Read<void> { return element(); });
    };
    auto done = element();
    if (!done) return std::unexpected(done.error());
    return depth;
}

}  // namespace

TEST(JsonReader, NestingBudget) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // 127 levels fit the budget. The 128th opening bracket, at column 128, exceeds it.
    EXPECT_TRUE(parse(nested(127), read_nested));
    auto too_deep = parse(nested(128), read_nested);
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().text(), "recursion limit exceeded at line 1 column 128");

    // A skipped value takes nothing from the budget, at any depth, and need not pair surrogates.
    std::string deep = std::string(10000, '[') + "\"\\uDE00\"" + std::string(10000, ']');
    EXPECT_EQ(run("pad", "{\"x\": " + deep + ", \"name\": \"a\"}"), "= Pad(a, null, {})");
    std::string deep_objects;
    for (int i = 0; i < 10000; ++i) deep_objects += "{\"k\":";
    deep_objects += "1" + std::string(10000, '}');
    EXPECT_EQ(run("pad", "{\"x\": " + deep_objects + ", \"name\": \"a\"}"), "= Pad(a, null, {})");
}

TEST(JsonReader, Utf8Validation) {
    // Rejected here: a lead byte with no continuation, a lead whose second byte is out of its
    // allowed range, a lead byte never valid in UTF-8 such as C0, and FF.
    EXPECT_TRUE(is_valid_utf8("abc \xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xC3"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // an encoded surrogate
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // an overlong form
    EXPECT_FALSE(is_valid_utf8("\xFF"));
}
