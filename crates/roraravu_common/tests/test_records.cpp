// Record readers of every configuration version: object and array forms, missing, duplicate and
// unknown members, array lengths, caps filters and caps structure keys, with their exact messages and
// positions. Each case reads one text with one reader and shows either the value written back
// compactly ("= ...") or the reader's error text.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "roraravu_common/configuration/cnf.hpp"

namespace cfg = roraravu_common::configuration;
using vuq_base::json::Reader;
using vuq_base::json::Writer;

namespace {

// Parses `text` with the given reader function and returns either the error text, which carries
// line and column, or "= " plus the value written compactly. Every case in the tables is compared
// against this one string.
template <class F>
std::string outcome(std::string_view text, F read) {
    // Trailing-character errors in the cases show the parse rejects any text left after the value.
    auto value = vuq_base::json::parse(text, read);
    if (!value) return value.error().text();
    Writer w(Writer::Layout::Compact);
    // The unqualified `write` is found by argument-dependent lookup on the value's type, so each
    // configuration type uses its own writer.
    write(w, *value);
    return "= " + w.take();
}

// Maps case names to readers so the tables can stay plain data. The function-local static is built
// once on first call, and `std::less<>` lets `find` take a `string_view` without building a
// `std::string`.
const std::map<std::string, std::function<std::string(std::string_view)>, std::less<>>& readers() {
    static const std::map<std::string, std::function<std::string(std::string_view)>, std::less<>> table = {
        {"v0 data", [](auto t) { return outcome(t, cfg::version0::cnf::read_configuration_data); }},
        {"v1 data", [](auto t) { return outcome(t, cfg::version1::cnf::read_configuration_data); }},
        {"v3 data", [](auto t) { return outcome(t, cfg::version3::cnf::read_configuration_data); }},
        {"v4 data", [](auto t) { return outcome(t, cfg::version4::cnf::read_configuration_data); }},
        {"v0 profile", [](auto t) { return outcome(t, cfg::version0::profile::read_profile); }},
        {"v2 profile", [](auto t) { return outcome(t, cfg::version2::profile::read_profile); }},
        {"v0 video", [](auto t) { return outcome(t, cfg::version0::video_source::read_video_source); }},
        {"v0 audio", [](auto t) { return outcome(t, cfg::version0::audio_source::read_audio_source); }},
        {"v3 video", [](auto t) { return outcome(t, cfg::version3::video_source::read_video_source); }},
        {"v3 encoder", [](auto t) { return outcome(t, cfg::version3::encoder::read_encoder); }},
        {"v0 caps", [](auto t) { return outcome(t, cfg::version0::capability::read_capability); }},
        {"v0 struct", [](auto t) { return outcome(t, cfg::version0::capability::read_capability_struct); }},
        {"v0 key", [](auto t) { return outcome(t, cfg::version0::capability_spec::read_key); }},
        {"v4 source", [](auto t) { return outcome(t, cfg::version4::source::read_source); }},
        {"v4 pad", [](auto t) { return outcome(t, cfg::version4::source::read_pad); }},
        {"v4 encoder", [](auto t) { return outcome(t, cfg::version4::encoder::read_encoder); }},
        {"v4 caps", [](auto t) { return outcome(t, cfg::version4::capability::read_capability); }},
        {"v4 struct", [](auto t) { return outcome(t, cfg::version4::capability::read_capability_struct); }},
        {"v4 key", [](auto t) { return outcome(t, cfg::version4::capability_spec::read_key); }},
    };
    return table;
}

// `reader` must name an entry of `readers()`. `expected` is either "= " followed by the compact
// write-back or the reader's exact error text.
struct Case {
    std::string_view reader;
    std::string text;
    std::string expected;
};

void run(std::span<const Case> cases) {
    for (const auto& c : cases) {
        // This works with a `string_view` key because of the transparent comparator in the table.
        auto reader = readers().find(c.reader);
        // ASSERT stops at a misspelled reader name before `reader->second` dereferences `end()`.
        ASSERT_NE(reader, readers().end()) << c.reader;
        // The reader name and input are streamed so a failing case can be identified.
        EXPECT_EQ(reader->second(c.text), c.expected) << c.reader << ": " << c.text;
    }
}

// The smallest accepted v0 video source; reading it adds `"properties":{}` on write-back.
constexpr std::string_view v0_video = R"({"key":"k","profile_name":"p","caps_filter":"Any"})";

TEST(Records, ConfigurationData) {
    // The statics are built once and shared by the derived texts below.
    static const std::string v0_full = std::string(R"({"video_profiles":[],"video_source":)") +
                                       std::string(v0_video) +
                                       R"(,"audio_profiles":[],"audio_sources":[],"record_file_properties":{}})";
    // `substr(1)` drops the opening brace so a version member can be placed first.
    static const std::string v0_with_version = R"({"version":7,)" + v0_full.substr(1);
    static const std::string v0_negative = R"({"version":-1,)" + v0_full.substr(1);
    // Writing adds `"version":0` when the input had no version, and fills in empty properties.
    static const std::string v0_written =
        R"(= {"version":0,"video_profiles":[],"video_source":{"key":"k","properties":{},"profile_name":"p",)"
        R"("caps_filter":"Any"},"audio_profiles":[],"audio_sources":[],"record_file_properties":{}})";
    // Array form in field order: version, video_profiles, video_source, audio_profiles,
    // audio_sources, record_file_properties. That makes six elements, matching the error for `[]`.
    static const std::string v0_array = std::string(R"([0,[],)") + std::string(v0_video) + ",[],[],{}]";
    // `v0_array` is 66 characters, so both variants replace its closing bracket at column 66 and
    // their errors point at column 67.
    static const std::string v0_array7 = v0_array.substr(0, v0_array.size() - 1) + ",1]";
    static const std::string v0_array_comma = v0_array.substr(0, v0_array.size() - 1) + ",]";
    const Case cases[] = {
        {"v0 data", v0_full, v0_written},
        {"v0 data", v0_with_version, std::string(R"(= {"version":7,)") + v0_written.substr(15)},
        {"v0 data", v0_array, v0_written},
        {"v0 data", v0_negative, "invalid value: integer `-1`, expected u64 at line 1 column 13"},
        {"v0 data", "{}", "missing field `video_profiles` at line 1 column 2"},
        {"v0 data", "[]", "invalid length 1, expected struct ConfigurationData with 6 elements at line 1 column 2"},
        {"v0 data", "[[]]", "invalid type: sequence, expected u64 at line 1 column 1"},
        {"v0 data", v0_array7, "trailing characters at line 1 column 67"},
        {"v0 data", v0_array_comma, "trailing comma at line 1 column 67"},
        {"v0 data", R"({"video_profiles":[],"video_source":null})",
         "invalid type: null, expected struct VideoSource at line 1 column 40"},
        // `version` belongs to version 0 only; later versions skip it like any unknown key.
        {"v1 data", R"({"version":true,)" + v0_full.substr(1),
         R"(= {"video_profiles":[],"video_source":{"key":"k","properties":{},"profile_name":"p",)"
         R"("caps_filter":"Any"},"audio_profiles":[],"audio_sources":[],"record_file_properties":{}})"},
        {"v3 data", R"({"version":1,"video_source":{"key":"k","caps_filter":"Any"},"audio_sources":[],)"
                    R"("record_file_properties":{}})",
         R"(= {"video_source":{"key":"k","properties":{},"caps_filter":"Any","encoder":null},"audio_sources":[],)"
         R"("record_file_properties":{}})"},
        {"v4 data", "{}", "missing field `sources` at line 1 column 2"},
        {"v4 data", "[]", "invalid length 0, expected struct ConfigurationData with 2 elements at line 1 column 2"},
        {"v4 data", "5", "invalid type: integer `5`, expected struct ConfigurationData at line 1 column 1"},
        {"v4 data", R"({"sources": [], "sources": [], "record_file_properties": {}})",
         "duplicate field `sources` at line 1 column 25"},
        // Unknown keys are skipped whatever they hold; escapes that decode to a member name match it.
        {"v4 data", R"({"Sources ": 1, "version": 4, "\u0073ources": [], "record_file_properties": {}})",
         R"(= {"sources":[],"record_file_properties":{}})"},
        {"v4 data", R"({"x": [1,], "sources": [], "record_file_properties": {}})", "expected value at line 1 column 10"},
        {"v4 data", R"({"x": {"a": 1,}, "sources": [], "record_file_properties": {}})",
         "key must be a string at line 1 column 15"},
        {"v4 data", "{\n  \"sources\": [],\n  \"record_file_properties\": {\"é\": 5}\n}",
         "expected value at line 3 column 36"},
    };
    // All cases run even when one fails, because `run` uses EXPECT for results.
    run(cases);
}

// In v0 the preset is optional in both forms, and a four-element array is accepted while three is
// too short. v2 has no preset, accepts three elements and drops a given preset as unknown.
TEST(Records, Profiles) {
    const Case cases[] = {
        {"v0 profile", R"({"name":"n","enabled":true,"encoder_key":"e"})",
         R"(= {"name":"n","enabled":true,"encoder_key":"e","preset":null,"properties":{}})"},
        {"v0 profile", R"({"name":"n","enabled":true,"encoder_key":"e","preset":"fast"})",
         R"(= {"name":"n","enabled":true,"encoder_key":"e","preset":"fast","properties":{}})"},
        {"v0 profile", R"(["n",true,"e"])", "invalid length 3, expected struct Profile with 5 elements at line 1 column 14"},
        {"v0 profile", R"(["n",true,"e",null])",
         R"(= {"name":"n","enabled":true,"encoder_key":"e","preset":null,"properties":{}})"},
        {"v0 profile", R"({"name":"n","encoder_key":"e"})", "missing field `enabled` at line 1 column 30"},
        {"v0 profile", R"({"encoder_key":"e"})", "missing field `name` at line 1 column 19"},
        {"v2 profile", R"(["n",false,"e"])", R"(= {"name":"n","enabled":false,"encoder_key":"e","properties":{}})"},
        {"v2 profile", R"({"name":"n","enabled":true,"encoder_key":"e","preset":"fast"})",
         R"(= {"name":"n","enabled":true,"encoder_key":"e","properties":{}})"},
    };
    // Cases share the same reader table as every other test here.
    run(cases);
}

// Unknown keys such as "Key" or "encoder" are skipped, so "key" is still missing. A duplicate is
// caught at its key before its malformed value is read. v0 array form needs all four elements. In
// v3 the encoder is optional in object form but required in array form, and "profile_name" becomes
// an unknown key.
TEST(Records, SourcesOfEarlierVersions) {
    const Case cases[] = {
        {"v0 video", "{}", "missing field `key` at line 1 column 2"},
        {"v0 video", R"({"key":"k"})", "missing field `profile_name` at line 1 column 11"},
        {"v0 video", R"({"caps_filter":"Any","profile_name":"","key":""})",
         R"(= {"key":"","properties":{},"profile_name":"","caps_filter":"Any"})"},
        {"v0 video", R"({"Key":"k","profile_name":"p","caps_filter":"Any"})", "missing field `key` at line 1 column 50"},
        {"v0 video", R"({"key":"k","key":[}, "profile_name":"p"})", "duplicate field `key` at line 1 column 16"},
        {"v0 video", R"({"caps_filter":"Any","key":1})", "invalid type: integer `1`, expected a string at line 1 column 28"},
        {"v0 video", R"({"key":"k","profile_name":"p","caps_filter":"Any","encoder":{"x":[[]]}})",
         R"(= {"key":"k","properties":{},"profile_name":"p","caps_filter":"Any"})"},
        {"v0 video", "[]", "invalid length 0, expected struct VideoSource with 4 elements at line 1 column 2"},
        {"v0 video", R"(["k"])", "invalid length 2, expected struct VideoSource with 4 elements at line 1 column 5"},
        {"v0 video", R"(["k",{}])", "invalid length 2, expected struct VideoSource with 4 elements at line 1 column 8"},
        {"v0 video", R"(["k",{},"p"])", "invalid length 3, expected struct VideoSource with 4 elements at line 1 column 12"},
        {"v0 video", R"(["k",{},"p","Any"])", R"(= {"key":"k","properties":{},"profile_name":"p","caps_filter":"Any"})"},
        {"v0 video", R"(["k",{},"p","Any",1])", "trailing characters at line 1 column 19"},
        {"v0 audio", "5", "invalid type: integer `5`, expected struct AudioSource at line 1 column 1"},
        {"v0 audio", "null", "invalid type: null, expected struct AudioSource at line 1 column 4"},
        {"v3 video", R"({"key":"k","caps_filter":"Any"})",
         R"(= {"key":"k","properties":{},"caps_filter":"Any","encoder":null})"},
        {"v3 video", R"({"key":"k","caps_filter":"Any","encoder":null,"encoder":null})",
         "duplicate field `encoder` at line 1 column 55"},
        {"v3 video", R"({"key":"k","caps_filter":"Any","profile_name":5})",
         R"(= {"key":"k","properties":{},"caps_filter":"Any","encoder":null})"},
        {"v3 video", R"(["k",{},"Any"])", "invalid length 3, expected struct VideoSource with 4 elements at line 1 column 14"},
        {"v3 video", R"(["k",{},"Any",null])", R"(= {"key":"k","properties":{},"caps_filter":"Any","encoder":null})"},
        {"v3 video", R"(["k",{},"Any",{"key":"e","caps_filter":"Any"}])",
         R"(= {"key":"k","properties":{},"caps_filter":"Any","encoder":{"key":"e","properties":{},"caps_filter":"Any"}})"},
        {"v3 encoder", R"(["e"])", "invalid length 2, expected struct Encoder with 3 elements at line 1 column 5"},
    };
    // Earlier-version sources and encoders are checked through the shared runner.
    run(cases);
}

// A v4 source may stop after "key" in array form, with properties and pads defaulting. Pads may
// mix object and array forms in one list, while a pad and an encoder need every field in array
// form.
TEST(Records, CurrentSourcesPadsAndEncoders) {
    const Case cases[] = {
        {"v4 source", R"({"key":"k"})", R"(= {"key":"k","properties":{},"pads":[]})"},
        {"v4 source", R"(["k"])", R"(= {"key":"k","properties":{},"pads":[]})"},
        {"v4 source", "[]", "invalid length 0, expected struct Source with 3 elements at line 1 column 2"},
        {"v4 source", R"({"key":"k","pads":[{"name":"a","caps_filter":"Any"},["b","Any",null]]})",
         R"(= {"key":"k","properties":{},"pads":[{"name":"a","caps_filter":"Any","encoder":null},)"
         R"({"name":"b","caps_filter":"Any","encoder":null}]})"},
        {"v4 pad", R"({"caps_filter":"Any"})", "missing field `name` at line 1 column 21"},
        {"v4 pad", R"({"name":"a"})", "missing field `caps_filter` at line 1 column 12"},
        {"v4 pad", R"(["src","Any"])", "invalid length 2, expected struct Pad with 3 elements at line 1 column 13"},
        {"v4 pad", R"("src")", R"(invalid type: string "src", expected struct Pad at line 1 column 5)"},
        {"v4 pad", R"({"name":"a","caps_filter":"Any","encoder":"x"})",
         R"(invalid type: string "x", expected struct Encoder at line 1 column 45)"},
        {"v4 pad", R"({"name":"a","caps_filter":"Any","encoder":nul})", "expected ident at line 1 column 46"},
        {"v4 encoder", R"({"key":"e"})", "missing field `caps_filter` at line 1 column 11"},
        {"v4 encoder", R"(["e",{}])", "invalid length 2, expected struct Encoder with 3 elements at line 1 column 8"},
        {"v4 encoder", R"({"caps_filter":{"String":"video/x-raw"},"key":"e"})",
         R"(= {"key":"e","properties":{},"caps_filter":{"String":"video/x-raw"}})"},
    };
    // Current-version records run like the others.
    run(cases);
}

// Unit variants read as a bare string or as `{"Any":null}`, and variants with data need the object
// form. Variant names are case-sensitive, and v0 has no AnyMediaTypeAndFeature. A v0 key is a
// two-string tuple, and a v4 key is a struct with media_type and feature. An array-form fraction
// is written back as an object with numer and denom. Errors about the variant's form carry no
// position.
TEST(Records, CapsFiltersStructuresAndKeys) {
    const Case cases[] = {
        {"v0 caps", R"("Any")", R"(= "Any")"},
        {"v0 caps", R"({"Any": null})", R"(= "Any")"},
        {"v0 caps", R"({"Any": 0})", "invalid type: integer `0`, expected unit at line 1 column 9"},
        {"v0 caps", R"("String")", "invalid type: unit variant, expected newtype variant"},
        {"v0 caps", R"("Struct")", "invalid type: unit variant, expected newtype variant"},
        {"v0 caps", "null", "expected value at line 1 column 1"},
        {"v0 caps", R"({"String": "x", "Struct": []})", "expected value at line 1 column 14"},
        {"v0 caps", R"("any")", "unknown variant `any`, expected one of `Any`, `String`, `Struct` at line 1 column 5"},
        {"v0 caps", R"({"AnyMediaTypeAndFeature": {}})",
         "unknown variant `AnyMediaTypeAndFeature`, expected one of `Any`, `String`, `Struct` at line 1 column 25"},
        {"v0 caps", R"({"Struct": []})", R"(= {"Struct":[]})"},
        {"v0 caps", R"({"Struct": [{"key": "Any", "properties": {}}, [{"Specific": ["a", "b"]}, {}]]})",
         R"(= {"Struct":[{"key":"Any","properties":{}},{"key":{"Specific":["a","b"]},"properties":{}}]})"},
        {"v0 struct", R"({"key": "Any"})", "missing field `properties` at line 1 column 14"},
        {"v0 key", R"({"Any": null})", R"(= "Any")"},
        {"v0 key", R"("Specific")", "invalid type: unit variant, expected tuple variant"},
        {"v0 key", R"("any")", "unknown variant `any`, expected `Any` or `Specific` at line 1 column 5"},
        {"v0 key", R"({"Specific": ["a"]})",
         "invalid length 1, expected tuple variant Key::Specific with 2 elements at line 1 column 18"},
        {"v0 key", R"({"Specific": ["a", "b", "c"]})", "trailing characters at line 1 column 25"},
        {"v0 key", R"({"Specific": "a"})", R"(invalid type: string "a", expected tuple variant Key::Specific at line 1 column 16)"},
        {"v0 key", R"({"Specific": null})", "invalid type: null, expected tuple variant Key::Specific at line 1 column 17"},
        {"v0 key", R"({"Specific": ["a", 1]})", "invalid type: integer `1`, expected a string at line 1 column 20"},
        {"v4 caps", R"("AnyMediaTypeAndFeature")", "invalid type: unit variant, expected newtype variant"},
        {"v4 caps", R"({"AnyMediaTypeAndFeature": {}})", R"(= {"AnyMediaTypeAndFeature":{}})"},
        {"v4 caps", R"({"String": null})", "invalid type: null, expected a string at line 1 column 15"},
        {"v4 caps", R"("Strukt")",
         "unknown variant `Strukt`, expected one of `Any`, `AnyMediaTypeAndFeature`, `String`, `Struct` at line 1 "
         "column 8"},
        {"v4 struct", R"({"key": {"media_type": "video/x-raw", "feature": "memory:SystemMemory"}, "properties": )"
                      R"({"framerate": {"FractionI32": [30, 1]}}})",
         R"(= {"key":{"media_type":"video/x-raw","feature":"memory:SystemMemory"},"properties":)"
         R"({"framerate":{"FractionI32":{"numer":30,"denom":1}}}})"},
        {"v4 struct", R"({"key": ["a", "b"]})", "missing field `properties` at line 1 column 19"},
        {"v4 key", R"(["a"])", "invalid length 1, expected struct Key with 2 elements at line 1 column 5"},
        {"v4 key", R"({"feature": "f"})", "missing field `media_type` at line 1 column 16"},
        {"v4 key", R"({"media_type": "m", "media_type": "m"})", "duplicate field `media_type` at line 1 column 32"},
        {"v4 key", R"("Any")", R"(invalid type: string "Any", expected struct Key at line 1 column 5)"},
    };
    // Caps filters, structures and keys of both versions go through the same runner.
    run(cases);
}

// An unknown member's value is skipped even when nested 10000 levels deep and even when its string
// holds an unpaired surrogate escape.
TEST(Records, SkippedValuesMayNestDeeplyAndHoldLoneSurrogates) {
    // 10000 brackets on each side, around one JSON string whose escape is a low surrogate with no
    // high surrogate before it.
    std::string deep = std::string(10000, '[') + "\"\\uDE00\"" + std::string(10000, ']');
    std::string text = R"({"unknown": )" + deep + R"(, "sources": [], "record_file_properties": {}})";
    // "v4 data" is a fixed table entry, so its `find` result is dereferenced without a check.
    EXPECT_EQ(readers().find("v4 data")->second(text), R"(= {"sources":[],"record_file_properties":{}})");
}

}  // namespace
