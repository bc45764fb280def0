/*
 * Checks the JSON line protocol in both directions. command::Core::parse turns one text line into
 * nested variants of command groups, and describe walks them with std::visit to produce a short
 * label, or the parser's error text, for comparison. Replies are built as reply::Core values,
 * wrapped in response::Response and serialised into a string whose exact JSON is checked. Further
 * tests cover a failed serialisation leaving the output string as it was, element and device
 * descriptions, and a configuration read inside a Start command and written back unchanged.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "roraravu_common/protocol/command.hpp"
#include "roraravu_common/protocol/reply.hpp"

using namespace roraravu_common::protocol;
namespace v4 = roraravu_common::configuration::version4;

namespace {

// Combines several lambdas into one callable, so std::visit picks a handler by alternative type.
// The using-declaration puts every lambda's operator() into a single overload set.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};

// A short text naming the parsed command, or the reader's error text.
std::string describe(std::string_view line) {
    // The whole line is parsed at once. On failure the label is the error text with an "error: "
    // prefix, which is how the error cases are matched.
    auto parsed = command::Core::parse(line);
    if (!parsed) return "error: " + parsed.error().text();
    using C = command::Core;
    // The outer visit dispatches on the top-level group, and Misc, Recording and Probe visit their
    // own inner variants. std::visit needs a handler for every alternative, so a new command needs
    // a lambda here or this file stops compiling.
    return std::visit(
        Overload{
            [](const C::GetProtocolVersion&) -> std::string { return "GetProtocolVersion"; },
            [](const C::Exit&) -> std::string { return "Exit"; },
            [](const C::SetLogging& s) { return fmt::format("SetLogging({})", log_level::name(s.level)); },
            [](const C::GetLogFile&) -> std::string { return "GetLogFile"; },
            [](const command::Misc& m) {
                using M = command::Misc;
                return std::visit(
                    Overload{
                        [](const M::QueryElementsByNames& q) {
                            // Names are joined with commas in the order received, duplicates
                            // included.
                            return fmt::format("QueryElementsByNames[{}]", fmt::join(q.names, ","));
                        },
                        [](const M::QueryElements& q) { return fmt::format("QueryElements({:#x})", q.media_type.bits()); },
                        [](const M::QueryDevices& q) {
                            // A missing filter prints as null and an empty one as two quotes, so
                            // the cases can tell them apart.
                            return fmt::format("QueryDevices({}, {})", q.filter ? "\"" + *q.filter + "\"" : "null",
                                               q.show_all);
                        },
                        [](const M::LoadConfiguration&) -> std::string { return "LoadConfiguration"; },
                        [](const M::SaveConfiguration& s) {
                            // Only the version of the configuration is shown, e.g. v2 for a
                            // configuration tagged version2.
                            return fmt::format("SaveConfiguration(v{})", s.configuration->version());
                        },
                        [](const M::DumpSysinfo&) -> std::string { return "DumpSysinfo"; },
                        [](const M::DumpPluginRegister&) -> std::string { return "DumpPluginRegister"; },
                    },
                    m.value);
            },
            [](const command::Recording& m) {
                using R = command::Recording;
                return std::visit(
                    Overload{
                        [](const R::Start& s) { return fmt::format("Start(v{})", s.configuration->version()); },
                        [](const R::Stop&) -> std::string { return "Stop"; },
                        [](const R::IsRecording&) -> std::string { return "IsRecording"; },
                        [](const R::GetCreatedLocations&) -> std::string { return "GetCreatedLocations"; },
                        [](const R::CreateDotFile&) -> std::string { return "CreateDotFile"; },
                    },
                    m.value);
            },
            [](const command::Probe& m) {
                using P = command::Probe;
                return std::visit(
                    Overload{
                        [](const P::Source& s) { return fmt::format("Source({})", s.source.key); },
                        [](const P::SourcePad& s) { return fmt::format("SourcePad({}, {})", s.source.key, s.pad.name); },
                        [](const P::SourceFull& s) { return fmt::format("SourceFull({})", s.source.key); },
                        [](const P::Reencode& s) {
                            return fmt::format("Reencode({}, {}, {})", s.input, s.encoder.key, s.output);
                        },
                    },
                    m.value);
            },
            [](const command::AutoStart& m) {
                // AutoStart has two alternatives here, so SetEnabled is checked with get_if and
                // anything else is labelled IsEnabled.
                if (const auto* set = std::get_if<command::AutoStart::SetEnabled>(&m.value)) {
                    return fmt::format("SetEnabled({})", set->enabled);
                }
                return std::string("IsEnabled");
            },
        },
        parsed->value);
}

// One input line and the label or error text that describe must return for it.
struct Case {
    const char* line;
    const char* expected;
};

}  // namespace

TEST(ProtocolCommands, CoreAndLogging) {
    const Case cases[] = {
        {"\"GetProtocolVersion\"", "GetProtocolVersion"},
        {"{\"GetProtocolVersion\":null}", "GetProtocolVersion"},
        {"\"Exit\"", "Exit"},
        {" {\"Exit\" : null} ", "Exit"},
        {"{\"Exit\":{}}", "error: invalid type: map, expected unit at line 1 column 8"},
        {"{\"Exit\":[]}", "error: invalid type: sequence, expected unit at line 1 column 8"},
        {"\"GetLogFile\"", "GetLogFile"},
        {"{\"SetLogging\":\"Debug\"}", "SetLogging(Debug)"},
        {"{\"SetLogging\":{\"Debug\":null}}", "SetLogging(Debug)"},
        {"{\"SetLogging\":\"Warning\"}", "SetLogging(Warning)"},
        {"\"SetLogging\"", "error: invalid type: unit variant, expected newtype variant"},
        {"{\"SetLogging\":\"Warn\"}",
         "error: unknown variant `Warn`, expected one of `Off`, `Error`, `Warning`, `Info`, `Debug`, `Trace` at line 1 column 20"},
        {"{\"SetLogging\":\"debug\"}",
         "error: unknown variant `debug`, expected one of `Off`, `Error`, `Warning`, `Info`, `Debug`, `Trace` at line 1 column 21"},
        {"\"exit\"",
         "error: unknown variant `exit`, expected one of `GetProtocolVersion`, `Exit`, `SetLogging`, `GetLogFile`, "
         "`Misc`, `Recording`, `Probe`, `AutoStart` at line 1 column 6"},
        {"{\"E\\u0078it\":null}", "Exit"},
        {"{\"Exit\":null,\"Exit\":null}", "error: expected value at line 1 column 12"},
        {"\xC2\xA0\"Exit\"", "error: expected value at line 1 column 1"},
        {"\"Exit\" x", "error: trailing characters at line 1 column 8"},
        {"5", "error: expected value at line 1 column 1"},
        {"", "error: EOF while parsing a value at line 1 column 0"},
    };
    // The failing line is streamed with each mismatch, so the failing case can be seen.
    for (const auto& c : cases) EXPECT_EQ(describe(c.line), c.expected) << c.line;
}

TEST(ProtocolCommands, Misc) {
    // QueryElements takes a text of |-separated flag names or a 0x hex number. Spaces around names
    // are ignored, empty or blank text gives no flags, and hex bits with no name, such as 0x40000,
    // are kept. An empty piece between separators, a lowercase name, invalid hex, or hex wider
    // than 64 bits is refused. QueryDevices is a two-element tuple of filter or null and a
    // boolean. SaveConfiguration needs a configuration tagged version0 to version4.
    const Case cases[] = {
        {"{\"Misc\":{\"QueryElementsByNames\":[]}}", "QueryElementsByNames[]"},
        {"{\"Misc\":{\"QueryElementsByNames\":[\"a\",\"b\",\"a\"]}}", "QueryElementsByNames[a,b,a]"},
        {"{\"Misc\":{\"QueryElementsByNames\":\"a\"}}",
         "error: invalid type: string \"a\", expected a sequence at line 1 column 35"},
        {"{\"Misc\":{\"QueryElementsByNames\":[1]}}", "error: invalid type: integer `1`, expected a string at line 1 column 34"},
        {"{\"Misc\":{\"QueryElements\":\" ENCODER|MEDIA_VIDEO \"}}", "QueryElements(0x2002)"},
        {"{\"Misc\":{\"QueryElements\":\"ENCODER | MEDIA_VIDEO\"}}", "QueryElements(0x2002)"},
        {"{\"Misc\":{\"QueryElements\":\"\"}}", "QueryElements(0x0)"},
        {"{\"Misc\":{\"QueryElements\":\"   \"}}", "QueryElements(0x0)"},
        {"{\"Misc\":{\"QueryElements\":\"0x3\"}}", "QueryElements(0x3)"},
        {"{\"Misc\":{\"QueryElements\":\"0x40000\"}}", "QueryElements(0x40000)"},
        {"{\"Misc\":{\"QueryElements\":\"ENCODER | | SINK\"}}", "error: encountered empty flag at line 1 column 43"},
        {"{\"Misc\":{\"QueryElements\":\"ENCODER |\"}}", "error: encountered empty flag at line 1 column 36"},
        {"{\"Misc\":{\"QueryElements\":\"encoder\"}}", "error: unrecognized named flag `encoder` at line 1 column 34"},
        {"{\"Misc\":{\"QueryElements\":\"0xZZ\"}}", "error: invalid hex flag `ZZ` at line 1 column 31"},
        {"{\"Misc\":{\"QueryElements\":\"0x\"}}", "error: invalid hex flag `` at line 1 column 29"},
        {"{\"Misc\":{\"QueryElements\":\"0x10000000000000000\"}}",
         "error: invalid hex flag `10000000000000000` at line 1 column 46"},
        {"{\"Misc\":{\"QueryElements\":3}}",
         "error: invalid type: integer `3`, expected a string value of `|` separated flags at line 1 column 26"},
        {"{\"Misc\":\"QueryElements\"}", "error: invalid type: unit variant, expected newtype variant"},
        {"{\"Misc\":\"QueryDevices\"}", "error: invalid type: unit variant, expected tuple variant"},
        {"{\"Misc\":{\"QueryDevices\":[null,false]}}", "QueryDevices(null, false)"},
        {"{\"Misc\":{\"QueryDevices\":[\"\",true]}}", "QueryDevices(\"\", true)"},
        {"{\"Misc\":{\"QueryDevices\":[\"Video/Source\"]}}",
         "error: invalid length 1, expected tuple variant Misc::QueryDevices with 2 elements at line 1 column 40"},
        {"{\"Misc\":{\"QueryDevices\":[null,false,1]}}", "error: trailing characters at line 1 column 37"},
        {"{\"Misc\":{\"QueryDevices\":[null,1]}}", "error: invalid type: integer `1`, expected a boolean at line 1 column 31"},
        {"{\"Misc\":{\"QueryDevices\":{}}}",
         "error: invalid type: map, expected tuple variant Misc::QueryDevices at line 1 column 24"},
        {"{\"Misc\":\"LoadConfiguration\"}", "LoadConfiguration"},
        {"{\"Misc\":\"DumpSysinfo\"}", "DumpSysinfo"},
        {"{\"Misc\":\"DumpPluginRegister\"}", "DumpPluginRegister"},
        {"{\"Misc\":{\"SaveConfiguration\":{\"version2\":{\"video_profiles\":[],\"video_source\":{\"key\":\"x\","
         "\"profile_name\":\"p\",\"caps_filter\":\"Any\"},\"audio_profiles\":[],\"audio_sources\":[],"
         "\"record_file_properties\":{}}}}}",
         "SaveConfiguration(v2)"},
        {"{\"Misc\":{\"SaveConfiguration\":{\"sources\":[],\"record_file_properties\":{}}}}",
         "error: unknown variant `sources`, expected one of `version0`, `version1`, `version2`, `version3`, `version4` "
         "at line 1 column 39"},
        {"{\"Misc\":{\"SaveConfiguration\":{\"version5\":{}}}}",
         "error: unknown variant `version5`, expected one of `version0`, `version1`, `version2`, `version3`, `version4` "
         "at line 1 column 40"},
        {"{\"Misc\":\"Unknown\"}",
         "error: unknown variant `Unknown`, expected one of `QueryElementsByNames`, `QueryElements`, `QueryDevices`, "
         "`LoadConfiguration`, `SaveConfiguration`, `DumpSysinfo`, `DumpPluginRegister` at line 1 column 17"},
    };
    // Each case goes through describe, so grouped commands are checked through both visit levels.
    for (const auto& c : cases) EXPECT_EQ(describe(c.line), c.expected) << c.line;
}

TEST(ProtocolCommands, RecordingProbeAutoStart) {
    // Recording Start needs a tagged configuration object and refuses null or a bare tag, while
    // Stop accepts only a bare name or null. Probe Source takes its source as a map and SourceFull
    // takes one as a one-element array. SourcePad is a two-element tuple, and a pad given as an
    // array must carry all three fields. Reencode's first element must be a path string; an empty
    // output string is accepted.
    const Case cases[] = {
        {"{\"Recording\":\"Stop\"}", "Stop"},
        {"{\"Recording\":{\"Stop\":null}}", "Stop"},
        {"{\"Recording\":{\"Stop\":0}}", "error: invalid type: integer `0`, expected unit at line 1 column 22"},
        {"{\"Recording\":\"Start\"}", "error: invalid type: unit variant, expected newtype variant"},
        {"{\"Recording\":{\"Start\":null}}", "error: expected value at line 1 column 23"},
        {"{\"Recording\":{\"Start\":{\"version0\":{\"video_profiles\":[],\"video_source\":{\"key\":\"x\","
         "\"profile_name\":\"p\",\"caps_filter\":\"Any\"},\"audio_profiles\":[],\"audio_sources\":[],"
         "\"record_file_properties\":{}}}}}",
         "Start(v0)"},
        {"{\"Recording\":{\"Start\":{\"version4\":{\"sources\":[],\"record_file_properties\":{}}}}}", "Start(v4)"},
        {"{\"Recording\":{\"Start\":\"version4\"}}", "error: invalid type: unit variant, expected newtype variant"},
        {"{\"Recording\":{\"Stop\":null,\"Start\":null}}", "error: expected value at line 1 column 25"},
        {"{\"Recording\":\"stop\"}",
         "error: unknown variant `stop`, expected one of `Start`, `Stop`, `IsRecording`, `GetCreatedLocations`, "
         "`CreateDotFile` at line 1 column 19"},
        {"{\"Recording\":\" Stop\"}",
         "error: unknown variant ` Stop`, expected one of `Start`, `Stop`, `IsRecording`, `GetCreatedLocations`, "
         "`CreateDotFile` at line 1 column 20"},
        {"{\"Recording\":\"IsRecording\"}", "IsRecording"},
        {"{\"Recording\":\"GetCreatedLocations\"}", "GetCreatedLocations"},
        {"{\"Recording\":\"CreateDotFile\"}", "CreateDotFile"},
        {"{\"Probe\":\"Source\"}", "error: invalid type: unit variant, expected newtype variant"},
        {"{\"Probe\":\"Reencode\"}", "error: invalid type: unit variant, expected tuple variant"},
        {"{\"Probe\":{\"Source\":{\"key\":\"videotestsrc\"}}}", "Source(videotestsrc)"},
        {"{\"Probe\":{\"SourceFull\":[\"videotestsrc\"]}}", "SourceFull(videotestsrc)"},
        {"{\"Probe\":{\"SourcePad\":[{\"key\":\"v\"},{\"name\":\"src\",\"caps_filter\":\"Any\"}]}}", "SourcePad(v, src)"},
        {"{\"Probe\":{\"SourcePad\":[{\"key\":\"v\"}]}}",
         "error: invalid length 1, expected tuple variant Probe::SourcePad with 2 elements at line 1 column 35"},
        {"{\"Probe\":{\"SourcePad\":[]}}",
         "error: invalid length 0, expected tuple variant Probe::SourcePad with 2 elements at line 1 column 24"},
        {"{\"Probe\":{\"SourcePad\":[{\"key\":\"v\"},{\"name\":\"src\",\"caps_filter\":\"Any\"},1]}}",
         "error: trailing characters at line 1 column 71"},
        {"{\"Probe\":{\"SourcePad\":{}}}", "error: invalid type: map, expected tuple variant Probe::SourcePad at line 1 column 22"},
        {"{\"Probe\":{\"SourcePad\":[{\"key\":\"v\"},[\"src\",\"Any\"]]}}",
         "error: invalid length 2, expected struct Pad with 3 elements at line 1 column 48"},
        {"{\"Probe\":{\"Reencode\":[\"in.mkv\",{\"key\":\"x264enc\",\"caps_filter\":\"Any\"},\"\"]}}",
         "Reencode(in.mkv, x264enc, )"},
        {"{\"Probe\":{\"Reencode\":[1,{\"key\":\"x264enc\",\"caps_filter\":\"Any\"},\"\"]}}",
         "error: invalid type: integer `1`, expected path string at line 1 column 23"},
        {"{\"AutoStart\":\"IsEnabled\"}", "IsEnabled"},
        {"{\"AutoStart\":{\"SetEnabled\":true}}", "SetEnabled(true)"},
        {"{\"AutoStart\":\"SetEnabled\"}", "error: invalid type: unit variant, expected newtype variant"},
        {"{\"AutoStart\":\"Enable\"}",
         "error: unknown variant `Enable`, expected `IsEnabled` or `SetEnabled` at line 1 column 21"},
    };
    // Each case goes through describe, so grouped commands are checked through both visit levels.
    for (const auto& c : cases) EXPECT_EQ(describe(c.line), c.expected) << c.line;
}

TEST(ProtocolCommands, DeepUnknownMembersAreSkipped) {
    // Members a record does not know are skipped at any depth; what the readers enter stays shallow.
    std::string deep = std::string(500, '[') + std::string(500, ']');
    // 500 nested arrays inside an unknown member are skipped without error, and the known key
    // after them is still read.
    EXPECT_EQ(describe("{\"Probe\":{\"Source\":{\"extra\":" + deep + ",\"key\":\"v\"}}}"), "Source(v)");
}

namespace {

// Wraps a reply in a Response and serialises it. A failure is recorded through EXPECT_TRUE, so a
// mismatch in the calling test also shows the text produced.
std::string line_of(reply::Core core) {
    std::string out;
    auto ok = response::Response{std::move(core)}.serialize(out);
    EXPECT_TRUE(ok);
    return out;
}

}  // namespace

TEST(ProtocolReplies, ExactTexts) {
    using C = reply::Core;
    using R = reply::Recording;
    // The error text mixes a newline, byte 0x1b, byte 0x7f and a two-byte UTF-8 sequence. The
    // expected text shows that only the newline and 0x1b are escaped; the rest is written raw.
    const std::unexpected<std::string> failed("bad\nthing \x1b/\x7f\xC3\xA9");
    struct ReplyCase {
        reply::Core reply;
        const char* text;
    };
    // Successful results are written as Ok, with null for no value, and failures as Error with
    // their text. Replies with no payload, such as SetLogging, DumpSysinfo, DumpPluginRegister and
    // CreateDotFile, are bare strings. BadCommand carries the received line as a string, escaping
    // its quotes and tab. Duration{2, 500000000} is written as secs 2 and nanos 500000000. A
    // default configuration is written as an empty version4 configuration.
    const ReplyCase cases[] = {
        {C{C::SetLogging{}}, R"({"Reply":"SetLogging"})"},
        {C{C::Exit{{}}}, R"({"Reply":{"Exit":{"Ok":null}}})"},
        {C{C::GetProtocolVersion{6}}, R"({"Reply":{"GetProtocolVersion":6}})"},
        {C{C::BadCommand{"{\"x\":\"a\tb\"}"}}, R"({"Reply":{"BadCommand":"{\"x\":\"a\tb\"}"}})"},
        {C{C::GetLogFile{"/tmp/vuq.log"}}, R"({"Reply":{"GetLogFile":"/tmp/vuq.log"}})"},
        {C{reply::Misc{reply::Misc::QueryElements{reply::ElementSpecs{}}}}, R"({"Reply":{"Misc":{"QueryElements":{"Ok":[]}}}})"},
        {C{reply::Misc{reply::Misc::QueryElementsByName{failed}}},
         "{\"Reply\":{\"Misc\":{\"QueryElementsByName\":{\"Error\":\"bad\\nthing \\u001b/\x7f\xC3\xA9\"}}}}"},
        {C{reply::Misc{reply::Misc::QueryDevices{reply::DeviceSpecs{}}}}, R"({"Reply":{"Misc":{"QueryDevices":{"Ok":[]}}}})"},
        {C{reply::Misc{reply::Misc::LoadConfiguration{roraravu_common::configuration::cnf::Configuration{}}}},
         R"({"Reply":{"Misc":{"LoadConfiguration":{"Ok":{"version4":{"sources":[],"record_file_properties":{}}}}}}})"},
        {C{reply::Misc{reply::Misc::SaveConfiguration{{}}}}, R"({"Reply":{"Misc":{"SaveConfiguration":{"Ok":null}}}})"},
        {C{reply::Misc{reply::Misc::DumpPluginRegister{}}}, R"({"Reply":{"Misc":"DumpPluginRegister"}})"},
        {C{reply::Misc{reply::Misc::DumpSysinfo{}}}, R"({"Reply":{"Misc":"DumpSysinfo"}})"},
        {C{R{R::Start{{}}}}, R"({"Reply":{"Recording":{"Start":{"Ok":null}}}})"},
        {C{R{R::Stop{std::unexpected<std::string>("no")}}}, R"({"Reply":{"Recording":{"Stop":{"Error":"no"}}}})"},
        {C{R{R::IsRecording{true}}}, R"({"Reply":{"Recording":{"IsRecording":true}}})"},
        {C{R{R::GetCreatedLocations{}}}, R"({"Reply":{"Recording":{"GetCreatedLocations":[]}}})"},
        {C{R{R::GetCreatedLocations{{"/a.mkv", "/b.mkv"}}}}, R"({"Reply":{"Recording":{"GetCreatedLocations":["/a.mkv","/b.mkv"]}}})"},
        {C{R{R::CreateDotFile{}}}, R"({"Reply":{"Recording":"CreateDotFile"}})"},
        {C{reply::Probe{reply::Probe::SourcePad{std::string("report")}}}, R"({"Reply":{"Probe":{"SourcePad":{"Ok":"report"}}}})"},
        {C{reply::Probe{reply::Probe::Reencode{reply::Duration{2, 500000000}}}},
         R"({"Reply":{"Probe":{"Reencode":{"Ok":{"secs":2,"nanos":500000000}}}}})"},
        {C{reply::Probe{reply::Probe::Reencode{reply::Duration{}}}}, R"({"Reply":{"Probe":{"Reencode":{"Ok":{"secs":0,"nanos":0}}}}})"},
        {C{reply::AutoStart{reply::AutoStart::IsEnabled{false}}}, R"({"Reply":{"AutoStart":{"IsEnabled":{"Ok":false}}}})"},
        {C{reply::AutoStart{reply::AutoStart::SetEnabled{{}}}}, R"({"Reply":{"AutoStart":{"SetEnabled":{"Ok":null}}}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(line_of(c.reply), c.text);

    std::string read_more;
    // ReadMore is a response of its own, written without the Reply wrapper.
    ASSERT_TRUE(response::Response{response::ReadMore{3}}.serialize(read_more));
    EXPECT_EQ(read_more, R"({"ReadMore":3})");
}

TEST(ProtocolReplies, LogFilePathMustBeUtf8) {
    std::string out = "kept";
    // Byte 0xFF makes the log path invalid UTF-8, so serialisation must fail.
    auto result = response::Response{reply::Core{reply::Core::GetLogFile{"/tmp/\xFF.log"}}}.serialize(out);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "path contains invalid UTF-8 characters");
    // The output still holds only its earlier content, so a failed serialize leaves the target
    // string as it was.
    EXPECT_EQ(out, "kept");
}

TEST(ProtocolReplies, DescriptionsAreCompactWithFlagTextAndNullForInfinity) {
    namespace es = v4::element_spec;
    namespace ps = v4::property_spec;
    // The F64 type holds three values: 1e15, 0 and infinity. The writer prints 1e15 in full with
    // .0 and infinity as null.
    ps::Spec rate{ps::Key("rate"), "Rate", std::nullopt,
                  ps::ParamFlags::READABLE | ps::ParamFlags::WRITABLE,
                  ps::Type::F64{{1e15, 0.0, std::numeric_limits<double>::infinity()}}};
    ps::Spec name{ps::Key("name"), "Name", std::string("The name"), ps::ParamFlags::WRITABLE, ps::Type::String{}};
    es::Spec element;
    element.key = es::Key("videotestsrc");
    // Media type flags are written as names joined by " | ", here SOURCE | MEDIA_VIDEO.
    element.media_type = es::MediaType::SOURCE | es::MediaType::MEDIA_VIDEO;
    element.longname = "Video test source";
    element.description = "Creates a test video stream";
    element.properties.push_back(rate);
    element.pads.push_back(es::PadSpec{"src", es::PadDirection::Src, {}});

    // The fields are given in order: name, longname, classname, element spec and element
    // properties.
    device_spec::Spec device{"Screen :0", "X11 screen", "Video/Source", element, {}};
    device.element_properties.insert("display-name", v4::property::Property::string(std::string(":0")));

    using C = reply::Core;
    // The whole reply is compact JSON. A missing blurb is written as null, and parameter flags as
    // joined names.
    EXPECT_EQ(line_of(C{reply::Misc{reply::Misc::QueryElements{reply::ElementSpecs{element}}}}),
              R"({"Reply":{"Misc":{"QueryElements":{"Ok":[{"key":"videotestsrc","media_type":"SOURCE | MEDIA_VIDEO",)"
              R"("longname":"Video test source","description":"Creates a test video stream","properties":[)"
              R"({"key":"rate","nick":"Rate","blurb":null,"flags":"READABLE | WRITABLE","type_":{"F64":[1000000000000000.0,0.0,null]}}],)"
              R"("pads":[{"name":"src","direction":"Src","properties":[]}]}]}}}})");

    // The element is changed for the device case: its properties become just the name spec and its
    // pads are removed.
    element.properties = {};
    element.properties.push_back(name);
    element.pads.clear();
    // Assigning element_spec again puts the changed element into the device before it is written.
    device.element_spec = element;
    // The device's element properties are written as a property map, and a String type spec as
    // {"String":null}.
    EXPECT_EQ(line_of(C{reply::Misc{reply::Misc::QueryDevices{reply::DeviceSpecs{device}}}}),
              R"({"Reply":{"Misc":{"QueryDevices":{"Ok":[{"name":"Screen :0","longname":"X11 screen","classname":"Video/Source",)"
              R"("element_spec":{"key":"videotestsrc","media_type":"SOURCE | MEDIA_VIDEO","longname":"Video test source",)"
              R"("description":"Creates a test video stream","properties":[{"key":"name","nick":"Name","blurb":"The name",)"
              R"("flags":"WRITABLE","type_":{"String":null}}],"pads":[]},"element_properties":{"display-name":{"String":":0"}}}]}}}})");
}

TEST(ProtocolConfiguration, ExampleCommandReadsAndWritesBackTheSameText) {
    const std::string configuration =
        R"({"version4":{"sources":[{"key":"ximagesrc","properties":{"display-name":{"String":":0"}},"pads":[{"name":"src",)"
        R"("caps_filter":{"Struct":[{"key":{"media_type":"video/x-raw","feature":"memory:SystemMemory"},"properties":)"
        R"({"framerate":{"FractionI32":{"numer":30,"denom":1}}}}]},"encoder":{"key":"nvh264enc","properties":)"
        R"({"bitrate":{"U32":8000}},"caps_filter":"Any"}}]}],"record_file_properties":{"location":)"
        R"({"String":"{VIDEO}/recording_{Y}-{m}-{d}_{H}_{M}.mkv"}}}})";
    // The configuration text is embedded unchanged in a Start command line.
    auto parsed = command::Core::parse(R"({"Recording":{"Start":)" + configuration + "}}");
    ASSERT_TRUE(parsed) << parsed.error().text();
    // std::get throws if parse produced a different command, which fails the test.
    const auto& start = std::get<command::Recording::Start>(std::get<command::Recording>(parsed->value).value);
    vuq_base::json::Writer w(vuq_base::json::Writer::Layout::Compact);
    roraravu_common::configuration::cnf::write(w, *start.configuration);
    // The compact write-back must reproduce the input text exactly, so member order, property-map
    // order, the nested caps filter and the fraction all survive a round trip.
    EXPECT_EQ(w.text(), configuration);
}
