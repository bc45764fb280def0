// The upgrade chain: each case is a document of an earlier version and the current data it becomes.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "roraravu_common/configuration/cnf.hpp"

namespace cfg = roraravu_common::configuration;
using vuq_base::json::Writer;

namespace {

std::string upgraded(std::string_view document) {
    auto parsed = cfg::cnf::parse_tagged(document);
    if (!parsed) return parsed.error().text();
    Writer w(Writer::Layout::Compact);
    write(w, cfg::cnf::upgrade(std::move(*parsed)));
    return w.take();
}

// Version 2 data with the given profiles and sources; the video source names "v".
std::string v2(std::string_view video_profiles, std::string_view audio_profiles, std::string_view audio_sources) {
    return fmt::format(R"({{"version2":{{"video_profiles":[{}],"video_source":{{"key":"V","profile_name":"v",)"
                       R"("caps_filter":"Any"}},"audio_profiles":[{}],"audio_sources":[{}],"record_file_properties":{{}}}}}})",
                       video_profiles, audio_profiles, audio_sources);
}

std::string v3_caps(std::string_view caps) {
    return fmt::format(R"({{"version3":{{"video_source":{{"key":"V","caps_filter":{}}},"audio_sources":[],)"
                       R"("record_file_properties":{{}}}}}})",
                       caps);
}

std::string v4_caps(std::string_view caps) {
    return fmt::format(R"({{"sources":[{{"key":"V","properties":{{}},"pads":[{{"name":"src","caps_filter":{},)"
                       R"("encoder":null}}]}}],"record_file_properties":{{}}}})",
                       caps);
}

constexpr std::string_view video_none = R"({"key":"V","properties":{},"pads":[{"name":"src","caps_filter":"Any","encoder":null}]})";

TEST(Upgrade, StepsOfEveryVersion) {
    const std::string v0_empty_prefix =
        R"({"version0":{"version":9,"video_profiles":[],"video_source":{"key":"V","profile_name":"v","caps_filter":"Any"},)"
        R"("audio_profiles":[],"audio_sources":[],"record_file_properties":)";
    const std::string pattern = R"({"String":"{VIDEO}/recording_{Y}-{m}-{d}_{H}_{M}.mkv"})";
    const std::string profile_a = R"({"name":"p","enabled":false,"encoder_key":"first","properties":{"x":{"I32":1}}})";
    const std::string profile_b = R"({"name":"p","enabled":true,"encoder_key":"second"})";
    const std::string sources_of = R"({"sources":[)";
    struct Case {
        std::string document;
        std::string expected;
    } cases[] = {
        // 0 to 1: only the name `location`, exactly, gets the file-name pattern; nothing is added.
        {v0_empty_prefix + R"({"location":{"U32":5},"max-size-time":{"U64":600},"Location":"None","location ":"None"}}})",
         sources_of + std::string(video_none) + R"(],"record_file_properties":{"location":)" + pattern +
             R"(,"max-size-time":{"U64":600},"Location":"None","location ":"None"}})"},
        {v0_empty_prefix + "{}}}", sources_of + std::string(video_none) + R"(],"record_file_properties":{}})"},
        // 2 to 3: the first profile of the same name is taken, enabled or not; its caps filter is Any.
        {v2("", profile_a + "," + profile_b, R"({"key":"A","profile_name":"p","caps_filter":"Any"})"),
         sources_of +
             R"({"key":"A","properties":{},"pads":[{"name":"src","caps_filter":"Any","encoder":{"key":"first",)"
             R"("properties":{"x":{"I32":1}},"caps_filter":"Any"}}]},)" +
             std::string(video_none) + R"(],"record_file_properties":{}})"},
        // An audio source is never matched against the video profiles, nor the video source against
        // the audio profiles.
        {v2(R"({"name":"p","enabled":true,"encoder_key":"venc"})", R"({"name":"v","enabled":true,"encoder_key":"aenc"})",
            R"({"key":"A","profile_name":"p","caps_filter":"Any"})"),
         sources_of + R"({"key":"A","properties":{},"pads":[{"name":"src","caps_filter":"Any","encoder":null}]},)" +
             std::string(video_none) + R"(],"record_file_properties":{}})"},
        // The empty name matches the empty name; names are compared byte for byte.
        {v2("", R"({"name":"","enabled":true,"encoder_key":"e"},{"name":"P","enabled":true,"encoder_key":"f"})",
            R"({"key":"A","profile_name":"","caps_filter":"Any"},{"key":"B","profile_name":"p","caps_filter":"Any"})"),
         sources_of +
             R"({"key":"A","properties":{},"pads":[{"name":"src","caps_filter":"Any","encoder":{"key":"e",)"
             R"("properties":{},"caps_filter":"Any"}}]},)"
             R"({"key":"B","properties":{},"pads":[{"name":"src","caps_filter":"Any","encoder":null}]},)" +
             std::string(video_none) + R"(],"record_file_properties":{}})"},
        // 3 to 4: audio sources in order, then the video source.
        {R"({"version3":{"video_source":{"key":"V","caps_filter":"Any"},"audio_sources":[{"key":"A1","caps_filter":"Any"},)"
         R"({"key":"A2","caps_filter":{"String":"audio/x-raw"}}],"record_file_properties":{}}})",
         sources_of + R"({"key":"A1","properties":{},"pads":[{"name":"src","caps_filter":"Any","encoder":null}]},)"
                      R"({"key":"A2","properties":{},"pads":[{"name":"src","caps_filter":{"String":"audio/x-raw"},)"
                      R"("encoder":null}]},)" +
             std::string(video_none) + R"(],"record_file_properties":{}})"},
        // The first Any-keyed structure wins over every other structure of the list.
        {v3_caps(R"({"Struct":[{"key":{"Specific":["M1","F1"]},"properties":{"a":{"I32":1}}},)"
                 R"({"key":"Any","properties":{"b":{"I32":2}}},{"key":"Any","properties":{"c":{"I32":3}}}]})"),
         v4_caps(R"({"AnyMediaTypeAndFeature":{"b":{"I32":2}}})")},
        {v3_caps(R"({"Struct":[{"key":{"Specific":["M1","F1"]},"properties":{"a":{"I32":1}}}]})"),
         v4_caps(R"({"Struct":[{"key":{"media_type":"M1","feature":"F1"},"properties":{"a":{"I32":1}}}]})")},
        {v3_caps(R"({"Struct":[]})"), v4_caps(R"({"Struct":[]})")},
        // The current version passes unchanged.
        {R"({"version4":{"sources":[],"record_file_properties":{"q":"None"}}})",
         R"({"sources":[],"record_file_properties":{"q":"None"}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(upgraded(c.document), c.expected) << c.document;
}

}  // namespace
