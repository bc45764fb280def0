/*
 * Tests the version4 descriptions of properties, elements, pads and caps through their JSON form:
 * compact writing, reading back to an equal value, other accepted input forms, and reader error
 * texts with line and column. It also checks derived values, namely a property type's default, a
 * caps field as a Property, the caps spec a pad template exposes, and explicit raw video or audio
 * caps. every_property_type and every_field_type give one value per alternative in declaration
 * order, and the expected arrays are matched to them by index, so each alternative added needs an
 * entry in every parallel array. The PrintTo overloads make failing gtest messages show these
 * values as compact JSON.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>

#include "roraravu_common/configuration/version4/capability_spec.hpp"
#include "roraravu_common/configuration/version4/element_spec.hpp"
#include "roraravu_common/configuration/version4/property_spec.hpp"

namespace v4 = roraravu_common::configuration::version4;
namespace json = vuq_base::json;
using v4::capability_spec::PropertyType;
using v4::element_spec::MediaType;
using v4::element_spec::PadDirection;
using v4::element_spec::PadSpec;
using v4::fraction::FractionI32;
using v4::property::Property;
using v4::property_spec::ParamFlags;
using v4::property_spec::Type;
using CapsSpec = v4::capability_spec::Spec;

namespace {

// Writes any value through the write overload found for its type into a compact Writer, which puts
// no whitespace between tokens. The result serves both as the expected form in tests and as the
// failure text.
template <class T>
std::string compact(const T& value) {
    json::Writer w(json::Writer::Layout::Compact);
    write(w, value);
    return w.take();
}

}  // namespace

// Failures show the descriptions as JSON rather than as bytes.
namespace roraravu_common::configuration::version4 {
namespace property_spec {
// gtest looks for PrintTo in the namespace of the printed type, so these overloads have to stay
// inside the namespaces of the types they print.
void PrintTo(const Type& type, std::ostream* os) { *os << compact(type); }
void PrintTo(const Spec& spec, std::ostream* os) { *os << compact(spec); }
}  // namespace property_spec
namespace capability_spec {
void PrintTo(const PropertyType& type, std::ostream* os) { *os << compact(type); }
void PrintTo(const Spec& spec, std::ostream* os) { *os << compact(spec); }
}  // namespace capability_spec
namespace element_spec {
void PrintTo(const Spec& spec, std::ostream* os) { *os << compact(spec); }
}  // namespace element_spec
}  // namespace roraravu_common::configuration::version4

namespace {

// The value read and written back compactly ("= ..."), or the reader's error text.
template <class Read>
std::string reread(std::string_view text, Read read) {
    // parse takes the reader for the target type. On failure the error text carries the line and
    // column where reading stopped.
    auto value = json::parse(text, read);
    if (!value) return value.error().text();
    // The "= " prefix separates a value that was read from an error text, so each expected outcome
    // also tells which path was taken.
    return "= " + compact(*value);
}

// A caps structure with the given media type and feature and no fields. The default feature
// memory:SystemMemory is what most written caps in these tests show.
v4::capability_spec::SpecData structure(std::string media_type, std::string feature = "memory:SystemMemory") {
    return {{v4::capability_spec::MediaType(std::move(media_type)), v4::capability_spec::Feature(std::move(feature))},
            {}};
}

// A readable and writable spec with the fixed nick "nick" and no blurb. The absent blurb is
// written as "blurb":null.
v4::property_spec::Spec property(std::string key, Type type) {
    return {v4::property_spec::Key(std::move(key)), "nick", std::nullopt, ParamFlags::READABLE | ParamFlags::WRITABLE,
            std::move(type)};
}

// One value of every alternative of the property type, in declaration order.
std::vector<Type> every_property_type() {
    Type::Object object;
    // b is inserted before a, yet the written object lists a first, so the members are written in
    // key order.
    object.members["b"] = Type::Bool{true};
    object.members["a"] = Type::Array{Type::Unknown{}};
    // The order here must follow the declaration order of Type's alternatives, because both the
    // default-value and JSON tests match entries by index.
    return {
        Type::Bool{true},
        Type::String{std::nullopt},
        Type::Enum{v4::enums::EnumValue(-1), {{{"GST_A", "a", -1}, {"GST_B", "b", 2}}}},
        Type::Flags{v4::flags::FlagsValue(5u), {{{"GST_X", "x", 1}, {"GST_Y", "y", 4}}}},
        Type::I32{{5, 0, 3}},
        Type::I64{{-9223372036854775807 - 1, -9223372036854775807 - 1, 9223372036854775807}},
        Type::U32{{1, 0, 4294967295u}},
        Type::U64{{0, 0, 18446744073709551615u}},
        Type::F32{{0.1f, -1e13f, 1e12f}},
        Type::F64{{0.5, 0.000001, std::numeric_limits<double>::infinity()}},
        Type::FractionI32{{FractionI32(30, 1), FractionI32(0, 1), FractionI32(2147483647, 1)}},
        Type::Array{Type(Type::Array{Type::I32{{1, 0, 2}}})},
        std::move(object),
        Type::Capabilities{CapsSpec::Some{{structure("video/x-raw")}}},
        Type::Unknown{},
    };
}

// For the numeric types the triple is default, minimum, maximum, and default_value takes the first
// element. Array, Object, Capabilities and Unknown have no default and yield Property::none().
TEST(PropertyDescription, DefaultValueOfEachType) {
    const Property expected[] = {
        Property::boolean(true),
        Property::string(std::nullopt),
        Property::enumeration(v4::enums::EnumValue(-1)),
        Property::flags(v4::flags::FlagsValue(5u)),
        Property::i32(5),  // outside its bounds, still the default as reported
        Property::i64(-9223372036854775807 - 1),
        Property::u32(1),
        Property::u64(0),
        Property::f32(0.1f),
        Property::f64(0.5),
        Property::fraction_i32(FractionI32(30, 1)),
        Property::none(),
        Property::none(),
        Property::none(),
        Property::none(),
    };
    auto types = every_property_type();
    ASSERT_EQ(types.size(), std::size(expected));
    for (std::size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(types[i].default_value(), expected[i]) << compact(types[i]);
        // A property spec reports the same default as its type.
        EXPECT_EQ(property("p", types[i]).default_value(), expected[i]);
    }
    // A String type that carries a value gives that value as its default.
    EXPECT_EQ(Type(Type::String{"x264"}).default_value(), Property::string("x264"));
}

TEST(PropertyDescription, JsonOfEachTypeReadsBackEqual) {
    const std::string_view written[] = {
        R"({"Bool":true})",
        R"({"String":null})",
        R"({"Enum":[-1,[{"name":"GST_A","nick":"a","value":-1},{"name":"GST_B","nick":"b","value":2}]]})",
        R"({"Flags":[5,[{"name":"GST_X","nick":"x","value":1},{"name":"GST_Y","nick":"y","value":4}]]})",
        R"({"I32":[5,0,3]})",
        R"({"I64":[-9223372036854775808,-9223372036854775808,9223372036854775807]})",
        R"({"U32":[1,0,4294967295]})",
        R"({"U64":[0,0,18446744073709551615]})",
        R"({"F32":[0.1,-1e13,1000000000000.0]})",
        R"({"F64":[0.5,1e-6,null]})",
        R"({"FractionI32":[{"numer":30,"denom":1},{"numer":0,"denom":1},{"numer":2147483647,"denom":1}]})",
        R"({"Array":{"Array":{"I32":[1,0,2]}}})",
        R"({"Object":{"a":{"Array":"Unknown"},"b":{"Bool":true}}})",
        R"({"Capabilities":{"Some":[{"key":{"media_type":"video/x-raw","feature":"memory:SystemMemory"},"properties":[]}]}})",
        R"("Unknown")",
    };
    auto types = every_property_type();
    ASSERT_EQ(types.size(), std::size(written));
    for (std::size_t i = 0; i < types.size(); ++i) {
        // The writer gives integers in full range, F64's 0.000001 as 1e-6, and an infinite bound
        // as null.
        EXPECT_EQ(compact(types[i]), written[i]);
        // Index 9 is the F64 entry, whose infinite maximum is written as null. The reader refuses
        // null where it expects an f64, as ReaderFaults shows, so this entry cannot round-trip.
        if (i == 9) continue;  // an infinite bound is written as null, which no float reader takes
        auto back = json::parse(written[i], v4::property_spec::read_type);
        ASSERT_TRUE(back) << written[i] << ": " << back.error().text();
        EXPECT_EQ(*back, types[i]) << written[i];
    }
}

TEST(PropertyDescription, ReaderAcceptsOtherFormsAndNamesFaults) {
    struct Case {
        std::string_view text;
        std::string_view outcome;
    };
    // The reader is looser than the writer. A unit variant may come as {"Unknown":null}, an
    // integer is taken for a float and written back with .0, and an enum element may be a [name,
    // nick, value] array. Of two equal Object member keys the last one wins.
    const Case types[] = {
        {R"({"Unknown":null})", R"(= "Unknown")"},
        {R"({"F64":[1,0,2]})", R"(= {"F64":[1.0,0.0,2.0]})"},
        {R"({"Object":{"x":"Unknown","x":{"Bool":false}}})", R"(= {"Object":{"x":{"Bool":false}}})"},
        {R"({"Enum":[1,[["GST_A","a",1]]]})", R"(= {"Enum":[1,[{"name":"GST_A","nick":"a","value":1}]]})"},
        {R"({"I32":[5,0]})", "invalid length 2, expected tuple variant Type::I32 with 3 elements at line 1 column 12"},
        {R"({"FractionI32":[]})",
         "invalid length 0, expected tuple variant Type::FractionI32 with 3 elements at line 1 column 17"},
        {R"({"I32":[5,0,10,1]})", "trailing characters at line 1 column 16"},
        {R"({"Enum":5})", "invalid type: integer `5`, expected tuple variant Type::Enum at line 1 column 9"},
        {R"("I32")", "invalid type: unit variant, expected tuple variant"},
        {R"("Array")", "invalid type: unit variant, expected newtype variant"},
        {R"({"U32":[-1,0,10]})", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
        {R"({"F64":[null,0,2]})", "invalid type: null, expected f64 at line 1 column 12"},
        {R"({"Enum":[1,[["GST_A","a"]]]})",
         "invalid length 2, expected struct EnumElement with 3 elements at line 1 column 25"},
        {R"({"Flags":[1,[{"name":"GST_A","nick":"a"}]]})", "missing field `value` at line 1 column 40"},
        {R"({"Flags":[1,[{"name":"A","nick":"a","value":-1}]]})",
         "invalid value: integer `-1`, expected u32 at line 1 column 46"},
        {R"({"Bool":true,"I32":[1,2,3]})", "expected value at line 1 column 12"},
        {R"({"Float":1})",
         "unknown variant `Float`, expected one of `Bool`, `String`, `Enum`, `Flags`, `I32`, `I64`, `U32`, `U64`, "
         "`F32`, `F64`, `FractionI32`, `Array`, `Object`, `Capabilities`, `Unknown` at line 1 column 8"},
    };
    for (const auto& c : types) EXPECT_EQ(reread(c.text, v4::property_spec::read_type), c.outcome) << c.text;

    // A spec is read from an object or from a five-element array. In object form a missing blurb
    // becomes null, while the array form needs every position, so four elements are refused.
    const Case specs[] = {
        {R"({"key":"bitrate","nick":"Bitrate","flags":"READABLE | WRITABLE","type_":{"U32":[2048,1,4096]}})",
         R"(= {"key":"bitrate","nick":"Bitrate","blurb":null,"flags":"READABLE | WRITABLE","type_":{"U32":[2048,1,4096]}})"},
        {R"(["bitrate","Bitrate","Kbit/s","WRITABLE","Unknown"])",
         R"(= {"key":"bitrate","nick":"Bitrate","blurb":"Kbit/s","flags":"WRITABLE","type_":"Unknown"})"},
        {R"(["bitrate","Bitrate",null,"WRITABLE"])",
         "invalid length 4, expected struct Spec with 5 elements at line 1 column 37"},
        {R"(["bitrate","Bitrate","WRITABLE","Unknown"])", "unrecognized named flag `Unknown` at line 1 column 41"},
        {R"({"key":"a","flags":"","type_":"Unknown"})", "missing field `nick` at line 1 column 40"},
        {R"({"key":"a","nick":"a","blurb":null,"blurb":"b","flags":"","type_":"Unknown"})",
         "duplicate field `blurb` at line 1 column 42"},
        {R"({"key":"a","nick":"a","flags":"READABLE|WRITEABLE","type_":"Unknown"})",
         "unrecognized named flag `WRITEABLE` at line 1 column 50"},
        {R"({"key":"a","nick":"a","flags":3,"type_":"Unknown"})",
         "invalid type: integer `3`, expected a string value of `|` separated flags at line 1 column 31"},
        {"null", "invalid type: null, expected struct Spec at line 1 column 4"},
    };
    for (const auto& c : specs) EXPECT_EQ(reread(c.text, v4::property_spec::read_spec), c.outcome) << c.text;
}

TEST(ElementDescription, WritesEveryFieldInOrder) {
    // The fields are written in declaration order: key, media_type, longname, description,
    // properties, pads. media_type flags are joined with " | ", and quotes inside strings are
    // escaped.
    v4::element_spec::Spec spec{
        v4::element_spec::Key("x264enc"),
        MediaType::ENCODER | MediaType::MEDIA_VIDEO,
        "x264 H.264 Encoder",
        "Encode \"raw\" video",
        {{property("bitrate", Type::U32{{2048, 1, 2048000}})}},
        {PadSpec{"src", PadDirection::Src, {{property("caps", Type::Capabilities{CapsSpec::Any{}})}}},
         PadSpec{"sink", PadDirection::Sink, {}}},
    };
    // The blurb is set after construction because property() leaves it absent. The pad's caps
    // property keeps its null blurb, so both forms appear in one document.
    spec.properties.value[0].blurb = "Bitrate in kbit/sec";
    const std::string_view expected =
        R"({"key":"x264enc","media_type":"ENCODER | MEDIA_VIDEO","longname":"x264 H.264 Encoder",)"
        R"("description":"Encode \"raw\" video","properties":[{"key":"bitrate","nick":"nick",)"
        R"("blurb":"Bitrate in kbit/sec","flags":"READABLE | WRITABLE","type_":{"U32":[2048,1,2048000]}}],)"
        R"("pads":[{"name":"src","direction":"Src","properties":[{"key":"caps","nick":"nick","blurb":null,)"
        R"("flags":"READABLE | WRITABLE","type_":{"Capabilities":"Any"}}]},)"
        R"({"name":"sink","direction":"Sink","properties":[]}]})";
    EXPECT_EQ(compact(spec), expected);
    auto back = json::parse(expected, v4::element_spec::read_spec);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, spec);

    // An empty classification is an empty string, read back as the empty set.
    v4::element_spec::Spec bare{v4::element_spec::Key("fakesrc"), MediaType::empty(), "", "", {}, {}};
    const std::string_view bare_text =
        R"({"key":"fakesrc","media_type":"","longname":"","description":"","properties":[],"pads":[]})";
    EXPECT_EQ(compact(bare), bare_text);
    auto bare_back = json::parse(bare_text, v4::element_spec::read_spec);
    ASSERT_TRUE(bare_back);
    EXPECT_TRUE(bare_back->media_type.is_empty());

    // The pretty layout is the same document with indentation.
    json::Writer pretty;
    write(pretty, PadSpec{"sink", PadDirection::Unknown, {}});
    EXPECT_EQ(pretty.text(), "{\n  \"name\": \"sink\",\n  \"direction\": \"Unknown\",\n  \"properties\": []\n}");
}

TEST(ElementDescription, ReaderFaults) {
    struct Case {
        std::string_view text;
        std::string_view outcome;
    };
    // The first case shows the array form of both element and pad, and a pad direction given as
    // {"Src":null}. A unit variant's payload must be null, so {"Src":0} is refused, and a
    // direction with two keys is refused at the comma.
    const Case cases[] = {
        {R"(["v4l2src","SOURCE | MEDIA_VIDEO","Video","Reads",[],[["src",{"Src":null},[]]]])",
         R"(= {"key":"v4l2src","media_type":"SOURCE | MEDIA_VIDEO","longname":"Video","description":"Reads",)"
         R"("properties":[],"pads":[{"name":"src","direction":"Src","properties":[]}]})"},
        {R"(["v4l2src","SOURCE","Video","Reads",[]])",
         "invalid length 5, expected struct Spec with 6 elements at line 1 column 39"},
        {R"(["v4l2src","SOURCE","Video","Reads",[],[],1])", "trailing characters at line 1 column 43"},
        {R"({"key":"a","media_type":"VIDEO","longname":"","description":"","properties":[],"pads":[]})",
         "unrecognized named flag `VIDEO` at line 1 column 31"},
        {R"({"key":"a","media_type":"","longname":"","description":"","properties":[],"pads":[["src","Src"]]})",
         "invalid length 2, expected struct PadSpec with 3 elements at line 1 column 95"},
        {R"({"key":"a","media_type":"","longname":"","description":"","properties":[],"pads":[["src","src",[]]]})",
         "unknown variant `src`, expected one of `Unknown`, `Src`, `Sink` at line 1 column 94"},
        {R"({"key":"a","media_type":"","longname":"","description":"","properties":[],"pads":[["src",{"Src":0},[]]]})",
         "invalid type: integer `0`, expected unit at line 1 column 97"},
        {R"({"key":"a","media_type":"","longname":"","description":"","properties":[],)"
         R"("pads":[["src",{"Src":null,"Sink":null},[]]]})",
         "expected value at line 1 column 100"},
    };
    for (const auto& c : cases) EXPECT_EQ(reread(c.text, v4::element_spec::read_spec), c.outcome) << c.text;
}

// get_caps_spec returns the first pad property named exactly "caps" whose type is Capabilities. It
// passes over earlier "caps" entries of another type and differs from "Caps" by case, and gives
// nullptr when no property fits.
TEST(ElementDescription, CapsSpecOfAPadTemplate) {
    const CapsSpec video = CapsSpec::Some{{structure("video/x-raw")}};
    const CapsSpec audio = CapsSpec::Some{{structure("audio/x-raw")}};
    struct Case {
        const char* what;
        PadSpec pad;
        const CapsSpec* expected;
    };
    const Case cases[] = {
        {"no properties", PadSpec{"src", PadDirection::Src, {}}, nullptr},
        {"caps of another type", PadSpec{"src", PadDirection::Src, {{property("caps", Type::String{"video/x-raw"})}}},
         nullptr},
        {"name differs in case", PadSpec{"src", PadDirection::Src, {{property("Caps", Type::Capabilities{video})}}},
         nullptr},
        {"wrong type passed over",
         PadSpec{"src", PadDirection::Src,
                 {{property("caps", Type::Unknown{}), property("caps", Type::Capabilities{audio})}}},
         &audio},
        {"first of two",
         PadSpec{"src", PadDirection::Src,
                 {{property("other", Type::Capabilities{CapsSpec::Empty{}}), property("caps", Type::Capabilities{video}),
                   property("caps", Type::Capabilities{audio})}}},
         &video},
    };
    for (const auto& c : cases) {
        // The returned pointer points into the pad, so it is only used while c.pad lives. The
        // match is compared by value, not by address.
        const CapsSpec* found = c.pad.get_caps_spec();
        if (!c.expected) {
            EXPECT_EQ(found, nullptr) << c.what;
        } else {
            ASSERT_NE(found, nullptr) << c.what;
            EXPECT_EQ(*found, *c.expected) << c.what;
        }
    }
}

TEST(CapabilityDescription, ExplicitRawVideoAndAudio) {
    struct Case {
        CapsSpec spec;
        bool video;
        bool audio;
    };
    // A structure counts only when its media type is exactly video/x-raw or audio/x-raw, whatever
    // its feature, so CUDAMemory and an empty feature both pass. A parenthesised feature in the
    // type, a capital letter or a trailing space do not count, and Any, Empty and an empty Some
    // give false for both.
    const Case cases[] = {
        {CapsSpec::Any{}, false, false},
        {CapsSpec::Empty{}, false, false},
        {CapsSpec::Some{}, false, false},
        {CapsSpec::Some{{structure("video/x-raw", "memory:CUDAMemory")}}, true, false},
        {CapsSpec::Some{{structure("video/x-h264"), structure("audio/x-raw")}}, false, true},
        {CapsSpec::Some{{structure("video/x-raw(memory:NVMM)"), structure("Video/x-raw"), structure("audio/x-raw ")}},
         false, false},
        {CapsSpec::Some{{structure("audio/x-raw", ""), structure("video/x-raw", "")}}, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.spec.has_explicit_video_caps(), c.video) << compact(c.spec);
        EXPECT_EQ(c.spec.has_explicit_audio_caps(), c.audio) << compact(c.spec);
    }
}

// One value of every alternative of the caps field type, in declaration order.
std::vector<PropertyType> every_field_type() {
    // This has the same order contract as every_property_type, now over PropertyType's
    // alternatives. The fraction with denominator 0 is kept and written as it is, without
    // normalising.
    return {
        PropertyType::Bool{false},
        PropertyType::String{std::nullopt},
        PropertyType::I32{-5},
        PropertyType::I64{-9223372036854775807 - 1},
        PropertyType::U32{4294967295u},
        PropertyType::U64{18446744073709551615u},
        PropertyType::F32{0.1f},
        PropertyType::F64{1e16},
        PropertyType::FractionI32{FractionI32(30, 0)},
        PropertyType::RangeI32{{{1, 2147483647, 2}}},
        PropertyType::RangeI64{{{-1, 1, 1}}},
        PropertyType::RangeFractionI32{FractionI32(0, 1), FractionI32(2147483647, 1)},
        PropertyType::List{{PropertyType::String{"I420"}, PropertyType::String{"NV12"}}},
        PropertyType::Array{{PropertyType::List{{PropertyType::I32{1}}}, PropertyType::Unknown{}}},
        PropertyType::Unknown{},
    };
}

// property() gives a Property only for the single-value alternatives. The ranges, List, Array and
// Unknown give nullopt.
TEST(CapabilityDescription, FieldValueAsProperty) {
    const std::optional<Property> expected[] = {
        Property::boolean(false),
        Property::string(std::nullopt),
        Property::i32(-5),
        Property::i64(-9223372036854775807 - 1),
        Property::u32(4294967295u),
        Property::u64(18446744073709551615u),
        Property::f32(0.1f),
        Property::f64(1e16),
        Property::fraction_i32(FractionI32(30, 0)),
        std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
    };
    auto fields = every_field_type();
    ASSERT_EQ(fields.size(), std::size(expected));
    for (std::size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(fields[i].property(), expected[i]) << compact(fields[i]);
}

TEST(CapabilityDescription, JsonOfEachFieldTypeReadsBackEqual) {
    const std::string_view written[] = {
        R"({"Bool":false})",
        R"({"String":null})",
        R"({"I32":-5})",
        R"({"I64":-9223372036854775808})",
        R"({"U32":4294967295})",
        R"({"U64":18446744073709551615})",
        R"({"F32":0.1})",
        R"({"F64":1e16})",
        R"({"FractionI32":{"numer":30,"denom":0}})",
        R"({"RangeI32":{"min":1,"max":2147483647,"step":2}})",
        R"({"RangeI64":{"min":-1,"max":1,"step":1}})",
        R"({"RangeFractionI32":[{"numer":0,"denom":1},{"numer":2147483647,"denom":1}]})",
        R"({"List":[{"String":"I420"},{"String":"NV12"}]})",
        R"({"Array":[{"List":[{"I32":1}]},"Unknown"]})",
        R"("Unknown")",
    };
    auto fields = every_field_type();
    ASSERT_EQ(fields.size(), std::size(written));
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(compact(fields[i]), written[i]);
        auto back = json::parse(written[i], v4::capability_spec::read_property_type);
        ASSERT_TRUE(back) << written[i] << ": " << back.error().text();
        EXPECT_EQ(*back, fields[i]) << written[i];
    }

    v4::capability_spec::SpecData data = structure("video/x-raw");
    // Caps fields are kept as (key, type) pairs in the given order and written as objects with key
    // and type_.
    data.properties = {{"format", PropertyType::String{"BGRx"}}, {"framerate", fields[11]}};
    const CapsSpec specs[] = {CapsSpec::Any{}, CapsSpec::Empty{}, CapsSpec::Some{}, CapsSpec::Some{{data}}};
    const std::string_view spec_texts[] = {
        R"("Any")",
        R"("Empty")",
        R"({"Some":[]})",
        R"({"Some":[{"key":{"media_type":"video/x-raw","feature":"memory:SystemMemory"},"properties":[)"
        R"({"key":"format","type_":{"String":"BGRx"}},{"key":"framerate","type_":{"RangeFractionI32":[)"
        R"({"numer":0,"denom":1},{"numer":2147483647,"denom":1}]}}]}]})",
    };
    for (std::size_t i = 0; i < std::size(specs); ++i) {
        EXPECT_EQ(compact(specs[i]), spec_texts[i]);
        auto back = json::parse(spec_texts[i], v4::capability_spec::read_spec);
        ASSERT_TRUE(back) << spec_texts[i] << ": " << back.error().text();
        EXPECT_EQ(*back, specs[i]);
    }
    // Empty is written as "Empty" and Some{} as {"Some":[]}, and they compare unequal.
    EXPECT_NE(specs[1], specs[2]);  // no caps at all is not an empty list of structures
}

TEST(CapabilityDescription, ReaderFaults) {
    struct Case {
        std::string_view text;
        std::string_view outcome;
    };
    // Ranges are also read as [min, max, step] arrays, and a fraction range as [numer, denom]
    // pairs. Both are written back in object form.
    const Case fields[] = {
        {R"({"RangeI32":[1,8,1]})", R"(= {"RangeI32":{"min":1,"max":8,"step":1}})"},
        {R"({"RangeFractionI32":[[0,1],[30,1]]})",
         R"(= {"RangeFractionI32":[{"numer":0,"denom":1},{"numer":30,"denom":1}]})"},
        {R"({"RangeI32":[1,8]})", "invalid length 2, expected struct Range with 3 elements at line 1 column 17"},
        {R"({"RangeI64":{"min":1,"max":8}})", "missing field `step` at line 1 column 29"},
        {R"({"RangeFractionI32":[{"numer":0,"denom":1}]})",
         "invalid length 1, expected tuple variant PropertyType::RangeFractionI32 with 2 elements at line 1 column 43"},
        {R"({"RangeFractionI32":"1/2"})",
         "invalid type: string \"1/2\", expected tuple variant PropertyType::RangeFractionI32 at line 1 column 25"},
        {R"({"List":null})", "invalid type: null, expected a sequence at line 1 column 12"},
        {R"({"I32":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 17"},
        {R"("Bool")", "invalid type: unit variant, expected newtype variant"},
        {R"({"Range":1})",
         "unknown variant `Range`, expected one of `Bool`, `String`, `I32`, `I64`, `U32`, `U64`, `F32`, `F64`, "
         "`FractionI32`, `RangeI32`, `RangeI64`, `RangeFractionI32`, `List`, `Array`, `Unknown` at line 1 column 8"},
    };
    for (const auto& c : fields) {
        EXPECT_EQ(reread(c.text, v4::capability_spec::read_property_type), c.outcome) << c.text;
    }

    // A caps spec accepts {"Empty":null} for the unit variant and fully nested arrays for
    // structures and their fields. Each nested record still needs all of its fields, and "None" is
    // no variant.
    const Case specs[] = {
        {R"({"Empty":null})", R"(= "Empty")"},
        {R"({"Some":[[["video/x-raw","memory:SystemMemory"],[["width",{"I32":1}]]]]})",
         R"(= {"Some":[{"key":{"media_type":"video/x-raw","feature":"memory:SystemMemory"},)"
         R"("properties":[{"key":"width","type_":{"I32":1}}]}]})"},
        {R"("Some")", "invalid type: unit variant, expected newtype variant"},
        {R"({"Some":[[["video/x-raw","memory:SystemMemory"]]]})",
         "invalid length 1, expected struct SpecData with 2 elements at line 1 column 48"},
        {R"({"Some":[{"key":{"media_type":"video/x-raw","feature":""},"properties":[["width"]]}]})",
         "invalid length 1, expected struct PropertySpec with 2 elements at line 1 column 81"},
        {R"({"Some":[{"properties":[]}]})", "missing field `key` at line 1 column 26"},
        {R"("None")", "unknown variant `None`, expected one of `Any`, `Empty`, `Some` at line 1 column 6"},
    };
    for (const auto& c : specs) EXPECT_EQ(reread(c.text, v4::capability_spec::read_spec), c.outcome) << c.text;
}

TEST(Descriptions, CopiesAreDeepAndCompareFieldByField) {
    // Type::Array reaches its element through a pointer (element->). These checks show that
    // copying duplicates the element rather than sharing it, so growing the copy's inner structure
    // list leaves the original with one structure.
    Type array = Type::Array{Type::Capabilities{CapsSpec::Some{{structure("video/x-raw")}}}};
    Type copy = array;
    EXPECT_EQ(copy, array);
    auto& inner = std::get<Type::Capabilities>(std::get<Type::Array>(copy.value).element->value);
    std::get<CapsSpec::Some>(inner.spec.value).structures.push_back(structure("audio/x-raw"));
    EXPECT_NE(copy, array);
    EXPECT_EQ(std::get<CapsSpec::Some>(
                  std::get<Type::Capabilities>(std::get<Type::Array>(array.value).element->value).spec.value)
                  .structures.size(),
              1u);
    Type taken = std::move(copy);
    // A moved-from Type can still be copied, and the copy equals it. The moved-to value keeps the
    // changed structure list, so it differs from the original.
    Type copy_of_moved_from = copy;  // must not touch the element that moved away
    EXPECT_EQ(copy_of_moved_from, copy);
    EXPECT_NE(taken, array);

    auto a = property("p", Type::Bool{true});
    auto b = a;
    b.blurb = "";
    // blurb is optional, and an empty string differs from an absent one. Equality compares every
    // field, flags included.
    EXPECT_NE(a, b);  // an empty blurb is not an absent one
    b.blurb.reset();
    EXPECT_EQ(a, b);
    b.flags = ParamFlags::WRITABLE;
    EXPECT_NE(a, b);

    // with_capacity reserves room but leaves the vector empty. Iteration gives the specs in
    // insertion order, as the joined keys "pq" show.
    auto specs = v4::property_spec::SpecVec::with_capacity(8);
    EXPECT_TRUE(specs.empty());
    EXPECT_GE(specs.value.capacity(), 8u);
    specs.push_back(a);
    specs.push_back(property("q", Type::Unknown{}));
    std::string keys;
    for (const auto& spec : specs) keys += spec.key.value;
    EXPECT_EQ(keys, "pq");
}

}  // namespace
