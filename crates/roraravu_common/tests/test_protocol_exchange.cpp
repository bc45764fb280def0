// The front end's side of the protocol: commands as it writes them, responses as it reads them.
// Both sides share one codec per type, so every text is also checked against the other side.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "roraravu_common/protocol/command.hpp"
#include "roraravu_common/protocol/reply.hpp"

using namespace roraravu_common::protocol;
namespace v4 = roraravu_common::configuration::version4;
using roraravu_common::configuration::cnf::Configuration;

namespace {

// Serialization failure comes back as "error: " plus its message instead of an empty string. A
// failed write then shows as a readable mismatch in EXPECT_EQ rather than a silent blank.
std::string text_of(const command::Core& command) {
    std::string out;
    // `out` is filled only when `written` holds success; the Reencode test below shows it is left
    // as it was on failure.
    auto written = command.serialize(out);
    return written ? out : "error: " + written.error().message();
}

// The response read and written back, or "error" when it does not read.
std::string reread(std::string_view text) {
    // Each case is compared after one parse and one write, so equivalent inputs meet in a single
    // form. For example, `{"Reply":{"SetLogging":null}}` and `{"Reply":"SetLogging"}` both write
    // back as the latter.
    auto read = response::Response::parse(text);
    if (!read) return "error";
    std::string out;
    // "unwritable" is kept apart from "error" so a case can tell a text that reads but cannot be
    // written from one that does not read. No case expects "unwritable", so any such result fails.
    if (!read->serialize(out)) return "unwritable";
    return out;
}

// Deepest nesting of arrays and objects outside strings.
int depth_of(std::string_view text) {
    // `depth` is the current nesting and `deepest` the maximum it has reached. Only brackets
    // outside string literals count, so a `[` inside a key or value adds nothing.
    int depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skipping the character after a backslash keeps an escaped quote such as `\"` from
            // ending the string early.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            // Pre-increment before taking the maximum. For `[{` the two steps give 1 and then 2,
            // so `deepest` is 2.
            deepest = std::max(deepest, ++depth);
        } else if (c == '}' || c == ']') {
            // Unbalanced input can drive `depth` below zero; only `deepest` is returned, so that
            // does no harm here.
            --depth;
        }
    }
    return deepest;
}

// Builds one source with one property and one pad named "src" that carries an encoder. The Probe
// cases below spell out exactly this value in their expected texts.
v4::source::Source sample_source() {
    v4::source::Source source;
    source.key = "videotestsrc";
    // Written on the wire as `"pattern":{"Enum":18}`.
    source.properties.insert("pattern", v4::property::Property::enumeration(v4::property::EnumValue(18)));
    // An encoder with empty properties and any caps writes as
    // `{"key":"x264enc","properties":{},"caps_filter":"Any"}`.
    v4::encoder::Encoder encoder{"x264enc", {}, v4::capability::Capability::any()};
    source.pads.push_back(v4::source::Pad{"src", v4::capability::Capability::any(), encoder});
    return source;
}

}  // namespace

// Checks that each command writes exactly the listed text and that the service side parses that
// text back to a value writing the same text.
TEST(ProtocolExchange, CommandsAreWrittenCompactAndReadBackByTheService) {
    using C = command::Core;
    using M = command::Misc;
    using R = command::Recording;
    using P = command::Probe;
    using A = command::AutoStart;
    using MT = v4::element_spec::MediaType;
    // The Probe cases use `source.pads[0]`, and Reencode dereferences that pad's optional encoder,
    // so `sample_source` must keep one pad with an encoder.
    const v4::source::Source source = sample_source();
    // A default configuration writes as `{"version4":{"sources":[],"record_file_properties":{}}}`
    // inside both SaveConfiguration and Recording Start.
    const auto configuration = std::make_shared<const Configuration>();
    struct Case {
        C command;
        std::string text;
    };
    const Case cases[] = {
        {C{C::GetProtocolVersion{}}, R"("GetProtocolVersion")"},
        {C{C::Exit{}}, R"("Exit")"},
        {C{C::GetLogFile{}}, R"("GetLogFile")"},
        {C{C::SetLogging{log_level::LevelFilter::Warning}}, R"({"SetLogging":"Warning"})"},
        {C{M{M::QueryElementsByNames{{"a\"b", "c\x01", "/d"}}}},
         R"({"Misc":{"QueryElementsByNames":["a\"b","c\u0001","/d"]}})"},
        {C{M{M::QueryElementsByNames{}}}, R"({"Misc":{"QueryElementsByNames":[]}})"},
        {C{M{M::QueryElements{MT::all()}}},
         R"({"Misc":{"QueryElements":"DECODER | ENCODER | SINK | SOURCE | MUXER | DEMUXER | PARSER | PAYLOADER | )"
         R"(DEPAYLOADER | FORMATTER | DECRYPTOR | ENCRYPTOR | HARDWARE | MEDIA_VIDEO | MEDIA_AUDIO | MEDIA_IMAGE | )"
         R"(MEDIA_SUBTITLE | MEDIA_METADATA"}})"},
        {C{M{M::QueryElements{MT::SOURCE | MT::from_bits_retain(0xC0000)}}},
         R"({"Misc":{"QueryElements":"SOURCE | 0xc0000"}})"},
        {C{M{M::QueryElements{MT::empty()}}}, R"({"Misc":{"QueryElements":""}})"},
        {C{M{M::QueryDevices{std::nullopt, true}}}, R"({"Misc":{"QueryDevices":[null,true]}})"},
        {C{M{M::QueryDevices{std::string("Source"), false}}}, R"({"Misc":{"QueryDevices":["Source",false]}})"},
        {C{M{M::LoadConfiguration{}}}, R"({"Misc":"LoadConfiguration"})"},
        {C{M{M::SaveConfiguration{configuration}}},
         R"({"Misc":{"SaveConfiguration":{"version4":{"sources":[],"record_file_properties":{}}}}})"},
        {C{M{M::DumpSysinfo{}}}, R"({"Misc":"DumpSysinfo"})"},
        {C{M{M::DumpPluginRegister{}}}, R"({"Misc":"DumpPluginRegister"})"},
        {C{R{R::Start{configuration}}}, R"({"Recording":{"Start":{"version4":{"sources":[],"record_file_properties":{}}}}})"},
        {C{R{R::Stop{}}}, R"({"Recording":"Stop"})"},
        {C{R{R::IsRecording{}}}, R"({"Recording":"IsRecording"})"},
        {C{R{R::GetCreatedLocations{}}}, R"({"Recording":"GetCreatedLocations"})"},
        {C{R{R::CreateDotFile{}}}, R"({"Recording":"CreateDotFile"})"},
        {C{P{P::Source{source}}},
         R"({"Probe":{"Source":{"key":"videotestsrc","properties":{"pattern":{"Enum":18}},"pads":[{"name":"src",)"
         R"("caps_filter":"Any","encoder":{"key":"x264enc","properties":{},"caps_filter":"Any"}}]}}})"},
        {C{P{P::SourcePad{source, source.pads[0]}}},
         R"({"Probe":{"SourcePad":[{"key":"videotestsrc","properties":{"pattern":{"Enum":18}},"pads":[{"name":"src",)"
         R"("caps_filter":"Any","encoder":{"key":"x264enc","properties":{},"caps_filter":"Any"}}]},{"name":"src",)"
         R"("caps_filter":"Any","encoder":{"key":"x264enc","properties":{},"caps_filter":"Any"}}]}})"},
        {C{P{P::SourceFull{source}}},
         R"({"Probe":{"SourceFull":{"key":"videotestsrc","properties":{"pattern":{"Enum":18}},"pads":[{"name":"src",)"
         R"("caps_filter":"Any","encoder":{"key":"x264enc","properties":{},"caps_filter":"Any"}}]}}})"},
        {C{P{P::Reencode{"/in.mkv", *source.pads[0].encoder, "/out \xC3\xA9.mkv"}}},
         R"({"Probe":{"Reencode":["/in.mkv",{"key":"x264enc","properties":{},"caps_filter":"Any"},"/out )"
         "\xC3\xA9"
         R"(.mkv"]}})"},
        {C{A{A::IsEnabled{}}}, R"({"AutoStart":"IsEnabled"})"},
        {C{A{A::SetEnabled{false}}}, R"({"AutoStart":{"SetEnabled":false}})"},
        {C{A{A::SetEnabled{true}}}, R"({"AutoStart":{"SetEnabled":true}})"},
    };
    // One loop covers both directions: the front end's writing and the service's parsing of the
    // same text.
    for (const auto& c : cases) {
        const std::string text = text_of(c.command);
        EXPECT_EQ(text, c.text);
        // The service reads every command the front end writes, to the same value.
        auto read = command::Core::parse(text);
        // ASSERT stops the test at the first text that does not parse, since `*read` below would
        // otherwise be invalid.
        ASSERT_TRUE(read) << text << ": " << read.error().text();
        // Comparing re-written text catches any field that parsing drops or changes.
        EXPECT_EQ(text_of(*read), text);
    }
}

// The 0xFF byte cannot occur in valid UTF-8, so writing this path must fail with the exact message
// checked below.
TEST(ProtocolExchange, ReencodePathThatIsNotUtf8WritesNothing) {
    // The encoder's caps are brace-initialised and so default-constructed; only the path's
    // encoding is under test.
    command::Core command{command::Probe{command::Probe::Reencode{"/in\xFF.mkv", {"x264enc", {}, {}}, "/out.mkv"}}};
    // `out` is pre-filled so the test proves a failed write appends no partial text.
    std::string out = "kept";
    auto written = command.serialize(out);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(out, "kept");
}

// Covers which response texts read and how each is written back, including the forms that must be
// refused.
TEST(ProtocolExchange, ResponsesReadAsTheServiceWritesThem) {
    struct Case {
        std::string text;
        std::string written_back;  // "error" when the text must not read
    };
    // The input omits a property's "blurb". `specs_written` shows that an absent blurb reads as
    // empty and is written out as `"blurb":null`.
    const std::string specs =
        R"([{"key":"videotestsrc","media_type":"SOURCE | MEDIA_VIDEO","longname":"L","description":"D",)"
        R"("properties":[{"key":"rate","nick":"Rate","flags":"READABLE | WRITABLE","type_":{"F64":[1.0,0.0,2.0]}}],)"
        R"("pads":[{"name":"src","direction":"Src","properties":[]}]}])";
    const std::string specs_written =
        R"([{"key":"videotestsrc","media_type":"SOURCE | MEDIA_VIDEO","longname":"L","description":"D",)"
        R"("properties":[{"key":"rate","nick":"Rate","blurb":null,"flags":"READABLE | WRITABLE","type_":{"F64":[1.0,0.0,2.0]}}],)"
        R"("pads":[{"name":"src","direction":"Src","properties":[]}]}])";
    // Unit replies accept a bare string or `{"X":null}` but no other value, and the top level must
    // hold exactly one of Reply or ReadMore. ReadMore is a non-negative integer, and
    // GetProtocolVersion must fit 0..4294967295. Whitespace may surround tokens, but trailing
    // characters are refused. A Reencode duration reads as `[secs,nanos]` or as an object in any
    // key order, with excess nanoseconds carried, e.g. `[2,1500000000]` becomes secs 3 and nanos
    // 500000000. A carry that overflows the largest seconds value, or a missing "nanos", is an
    // error.
    const Case cases[] = {
        {R"({"Reply":"SetLogging"})", R"({"Reply":"SetLogging"})"},
        {R"({"Reply":{"SetLogging":null}})", R"({"Reply":"SetLogging"})"},
        {R"({"Reply":{"SetLogging":0}})", "error"},
        {R"("Reply")", "error"},
        {R"({"Reply":{"Exit":{"Ok":null}}})", R"({"Reply":{"Exit":{"Ok":null}}})"},
        {R"({"Reply":{"Exit":{"Ok":1}}})", "error"},
        {R"({"Reply":{"Exit":{"Error":"gone"}}})", R"({"Reply":{"Exit":{"Error":"gone"}}})"},
        {R"({"ReadMore":3})", R"({"ReadMore":3})"},
        {R"({"ReadMore":-1})", "error"},
        {R"({"ReadMore":1.5})", "error"},
        {R"({"ReadMore":3,"Reply":"SetLogging"})", "error"},
        {R"({})", "error"},
        {"", "error"},
        {" \t", "error"},
        {R"({"Reply":{"GetProtocolVersion":6}})", R"({"Reply":{"GetProtocolVersion":6}})"},
        {R"({"Reply":{"GetProtocolVersion":4294967295}})", R"({"Reply":{"GetProtocolVersion":4294967295}})"},
        {R"({"Reply":{"GetProtocolVersion":4294967296}})", "error"},
        {R"({"Reply":{"GetProtocolVersion":-6}})", "error"},
        {"{ \"Reply\" : { \"GetProtocolVersion\" : 6 } }\r\n \t", R"({"Reply":{"GetProtocolVersion":6}})"},
        {R"({"Reply":{"GetProtocolVersion":6}}x)", "error"},
        {R"({"Reply":{"GetProtocolVersions":6}})", "error"},
        {R"({"Reply":{"BadCommand":"\"Exi\""}})", R"({"Reply":{"BadCommand":"\"Exi\""}})"},
        {R"({"Reply":{"GetLogFile":"/run/0_background_service/vuq_roraravu_service.log"}})",
         R"({"Reply":{"GetLogFile":"/run/0_background_service/vuq_roraravu_service.log"}})"},
        {R"({"Reply":{"Misc":"DumpSysinfo"}})", R"({"Reply":{"Misc":"DumpSysinfo"}})"},
        {R"({"Reply":{"Misc":{"DumpPluginRegister":null}}})", R"({"Reply":{"Misc":"DumpPluginRegister"}})"},
        {R"({"Reply":{"Misc":"QueryDevices"}})", "error"},
        {R"({"Reply":{"Misc":{"QueryElements":{"Ok":[]}}}})", R"({"Reply":{"Misc":{"QueryElements":{"Ok":[]}}}})"},
        {R"({"Reply":{"Misc":{"QueryElements":{"Ok":null}}}})", "error"},
        {R"({"Reply":{"Misc":{"QueryElements":{"Ok":)" + specs + "}}}}",
         R"({"Reply":{"Misc":{"QueryElements":{"Ok":)" + specs_written + "}}}}"},
        {R"({"Reply":{"Misc":{"QueryElementsByName":{"Error":"no such element"}}}})",
         R"({"Reply":{"Misc":{"QueryElementsByName":{"Error":"no such element"}}}})"},
        {R"({"Reply":{"Misc":{"QueryDevices":{"Ok":[]}}}})", R"({"Reply":{"Misc":{"QueryDevices":{"Ok":[]}}}})"},
        {R"({"Reply":{"Misc":{"LoadConfiguration":{"Ok":{"version4":{"sources":[],"record_file_properties":{}}}}}}})",
         R"({"Reply":{"Misc":{"LoadConfiguration":{"Ok":{"version4":{"sources":[],"record_file_properties":{}}}}}}})"},
        {R"({"Reply":{"Misc":{"SaveConfiguration":{"Ok":null}}}})", R"({"Reply":{"Misc":{"SaveConfiguration":{"Ok":null}}}})"},
        {R"({"Reply":{"Recording":{"IsRecording":true}}})", R"({"Reply":{"Recording":{"IsRecording":true}}})"},
        {R"({"Reply":{"Recording":{"IsRecording":{"Ok":true}}}})", "error"},
        {R"({"Reply":{"Recording":{"GetCreatedLocations":["/a.mkv"]}}})",
         R"({"Reply":{"Recording":{"GetCreatedLocations":["/a.mkv"]}}})"},
        {R"({"Reply":{"Recording":"CreateDotFile"}})", R"({"Reply":{"Recording":"CreateDotFile"}})"},
        {R"({"Reply":{"Recording":{"Stop":{"Ok":null}}}})", R"({"Reply":{"Recording":{"Stop":{"Ok":null}}}})"},
        {R"({"Reply":{"Probe":{"SourcePad":{"Ok":"report"}}}})", R"({"Reply":{"Probe":{"SourcePad":{"Ok":"report"}}}})"},
        {R"({"Reply":{"Probe":{"Reencode":{"Ok":[2,1500000000]}}}})",
         R"({"Reply":{"Probe":{"Reencode":{"Ok":{"secs":3,"nanos":500000000}}}}})"},
        {R"({"Reply":{"Probe":{"Reencode":{"Ok":{"nanos":5,"secs":1}}}}})",
         R"({"Reply":{"Probe":{"Reencode":{"Ok":{"secs":1,"nanos":5}}}}})"},
        {R"({"Reply":{"Probe":{"Reencode":{"Ok":{"secs":1}}}}})", "error"},
        {R"({"Reply":{"Probe":{"Reencode":{"Ok":[18446744073709551615,1000000000]}}}})", "error"},
        {R"({"Reply":{"AutoStart":{"IsEnabled":{"Ok":false}}}})", R"({"Reply":{"AutoStart":{"IsEnabled":{"Ok":false}}}})"},
        {R"({"Reply":{"AutoStart":{"SetEnabled":{"Error":"read-only"}}}})",
         R"({"Reply":{"AutoStart":{"SetEnabled":{"Error":"read-only"}}}})"},
    };
    // Streaming the input text names the failing case in the test output.
    for (const auto& c : cases) EXPECT_EQ(reread(c.text), c.written_back) << c.text;
}

// Checks that responses nest to at most 127 levels.
TEST(ProtocolExchange, NestingAllowsDepth127AndRefuses128) {
    // Nested array types of one property description make the depth.
    auto reply_with_array_types = [](int arrays) {
        std::string type = R"("Unknown")";
        // Each pass adds one object level. With arrays = 2 the type becomes
        // `{"Array":{"Array":"Unknown"}}`, two levels deeper than the bare string.
        for (int i = 0; i < arrays; ++i) type = R"({"Array":)" + type + "}";
        return R"({"Reply":{"Misc":{"QueryElements":{"Ok":[{"key":"k","media_type":"","longname":"",)"
               R"("description":"","properties":[{"key":"p","nick":"p","blurb":null,"flags":"","type_":)" +
               type + R"(}],"pads":[]}]}}}})";
    };
    // The envelope's own depth is measured rather than hard-coded, so `127 - base` extra levels
    // reach exactly 127 whatever the envelope's nesting.
    const int base = depth_of(reply_with_array_types(0));
    const std::string deepest_read = reply_with_array_types(127 - base);
    const std::string too_deep = reply_with_array_types(128 - base);
    // These ASSERTs confirm the texts really have the intended depths before the parser is judged
    // on them.
    ASSERT_EQ(depth_of(deepest_read), 127);
    ASSERT_EQ(depth_of(too_deep), 128);
    EXPECT_TRUE(response::Response::parse(deepest_read));
    EXPECT_FALSE(response::Response::parse(too_deep));
}

// Checks that flag names read to raw bits regardless of order and spacing, and that null float
// bounds read as NaN.
TEST(ProtocolExchange, DescriptionsKeepFlagBitsAndReadNullFloatsAsNaN) {
    // The media type names appear reversed and padded with spaces. The float triples are [default,
    // minimum, maximum], with null in the default of "rate" and in the minimum of "gain".
    const std::string text =
        R"({"Reply":{"Misc":{"QueryElements":{"Ok":[{"key":"videotestsrc","media_type":" MEDIA_VIDEO|SOURCE ",)"
        R"("longname":"L","description":"D","properties":[{"key":"rate","nick":"Rate","flags":"READWRITE",)"
        R"("type_":{"F64":[null,0,2]}},{"key":"gain","nick":"Gain","flags":"DEPRECATED","type_":{"F32":[1,null,5]}}],)"
        R"("pads":[]}]}}}})";
    auto read = response::Response::parse(text);
    ASSERT_TRUE(read) << read.error().text();
    // `std::get` throws if the reply is another alternative, which fails the test rather than
    // reading the wrong value.
    const auto& core = std::get<reply::Core>(read->value);
    const auto& misc = std::get<reply::Misc>(core.value);
    // `result` holds either the specs or an error; the ASSERT below requires the specs.
    const auto& specs = std::get<reply::Misc::QueryElements>(misc.value).result;
    ASSERT_TRUE(specs);
    ASSERT_EQ(specs->size(), 1u);
    const auto& spec = specs->front();
    // The names given in reversed order and with stray spaces must still produce this exact bit
    // set.
    EXPECT_EQ(spec.media_type.bits(), 0x2008u);
    ASSERT_EQ(spec.properties.size(), 2u);
    EXPECT_EQ(spec.properties.value[0].flags.bits(), 0x3u);
    // A high flag bit must survive reading exactly, which the test checks against its raw value.
    EXPECT_EQ(spec.properties.value[1].flags.bits(), 0x80000000u);
    const auto& rate = std::get<v4::property_spec::Type::F64>(spec.properties.value[0].type_.value);
    // NaN never equals itself, so `isnan` is used instead of EXPECT_EQ.
    EXPECT_TRUE(std::isnan(rate.default_value));
    EXPECT_EQ(rate.maximum, 2.0);
    const auto& gain = std::get<v4::property_spec::Type::F32>(spec.properties.value[1].type_.value);
    EXPECT_TRUE(std::isnan(gain.minimum));
    // Only floating-point places take null: a null count is still refused.
    EXPECT_FALSE(response::Response::parse(R"({"ReadMore":null})"));
}
