// Element and property helpers: configured values onto element properties, caps filters into
// caps, source elements, stream classification, parser search and bus-error texts.

#include "support.hpp"
#include "test_element.hpp"

#include "gst_helper/errors.hpp"
#include "gst_helper/helpers.hpp"

namespace {

using namespace vuq_roraravu_service_lib::gst_helper;
using v4::capability::Capability;
using v4::capability::CapabilityStruct;
using v4::property::FractionI32;
using v4::property::Properties;
using v4::property::Property;

class Helpers : public ::testing::Test {
protected:
    void SetUp() override {
        // GStreamer has to be started before any element can be made, so start-up runs first; the
        // vuqtestprops element is registered after it, and every test body can then create it
        // whatever order the tests run in.
        service_test::start_service_gstreamer();
        service_test::register_test_element();
    }

    // Creates an element with a name chosen by GStreamer and takes its floating reference through
    // adopt. An unknown factory is recorded as a non-fatal failure naming the factory, and the
    // empty Ref is still returned, so the calling test carries on and its later checks fail as
    // well.
    static Ref<GstElement> make(const char* factory) {
        Ref<GstElement> element = adopt(gst_element_factory_make(factory, nullptr));
        EXPECT_TRUE(element) << factory;
        return element;
    }

    // Gives caps in GStreamer's text form so they can be compared exactly. The caller owns the
    // string from gst_caps_to_string, so it is copied into a std::string and released with g_free
    // before returning.
    static std::string caps_text(GstCaps* caps) {
        gchar* text = gst_caps_to_string(caps);
        std::string out = text;
        g_free(text);
        return out;
    }
};

// Each Property kind is set on a videotestsrc property of the matching GLib type (boolean, enum,
// int, uint). All four are then read back in a single g_object_get call to check that each value
// arrived unchanged.
TEST_F(Helpers, SetPropertyAppliesValuesOfTheMatchingKind) {
    Ref<GstElement> src = make("videotestsrc");
    set_property(src.get(), "is-live", Property::boolean(true));
    // An enum is passed as its number. 1 is a valid pattern of videotestsrc, so it is read back as
    // the plain int 1.
    set_property(src.get(), "pattern", Property::enumeration(v4::enums::EnumValue(1)));
    set_property(src.get(), "num-buffers", Property::i32(42));
    set_property(src.get(), "blocksize", Property::u32(1024));
    gboolean live = FALSE;
    gint pattern = 0, buffers = 0;
    guint blocksize = 0;
    g_object_get(src.get(), "is-live", &live, "pattern", &pattern, "num-buffers", &buffers, "blocksize",
                 &blocksize, nullptr);
    EXPECT_TRUE(live);
    EXPECT_EQ(pattern, 1);
    EXPECT_EQ(buffers, 42);
    EXPECT_EQ(blocksize, 1024u);

    // A string property given no value has to be cleared, not skipped. The location is first set
    // to a path and then set to std::nullopt.
    Ref<GstElement> filesrc = make("filesrc");
    set_property(filesrc.get(), "location", Property::string("/tmp/x"));
    set_property(filesrc.get(), "location", Property::string(std::nullopt));
    // Seeded with a non-null value so that the check below proves g_object_get actually wrote a
    // null location, rather than the variable keeping its starting value.
    gchar* location = reinterpret_cast<gchar*>(0x1);
    g_object_get(filesrc.get(), "location", &location, nullptr);
    EXPECT_EQ(location, nullptr);
}

// The test element exposes its stored fields directly. Fractions are expected back in lowest terms
// with a positive denominator, and a flags value keeps only the bits the property accepts.
TEST_F(Helpers, SetPropertyReducesFractionsAndKeepsOnlyDeclaredFlags) {
    Ref<GstElement> element = make("vuqtestprops");
    // The element instance is cast to the test element's struct, so the stored fields are read
    // without going through property getters.
    auto* props = reinterpret_cast<service_test::TestProps*>(element.get());
    struct Case {
        FractionI32 configured;
        gint numer, denom;
    };
    // Worked cases: 60/2 reduces to 30/1; -30/-1 loses both signs and becomes 30/1; 0/5 becomes
    // 0/1, so a zero numerator is stored with denominator 1.
    for (const Case& c : {Case{{60, 2}, 30, 1}, Case{{-30, -1}, 30, 1}, Case{{0, 5}, 0, 1}}) {
        set_property(element.get(), "fraction", Property::fraction_i32(c.configured));
        EXPECT_EQ(props->fraction_n, c.numer) << c.configured.numer() << "/" << c.configured.denom();
        EXPECT_EQ(props->fraction_d, c.denom) << c.configured.numer() << "/" << c.configured.denom();
    }
    // 0x9 holds bits 0 and 3, and only 0x1 is expected to remain, so bit 3 is dropped. 0x3 (bits 0
    // and 1) is then kept whole.
    set_property(element.get(), "flags", Property::flags(v4::flags::FlagsValue(0x9u)));
    EXPECT_EQ(props->flags, 0x1u);
    set_property(element.get(), "flags", Property::flags(v4::flags::FlagsValue(0x3u)));
    EXPECT_EQ(props->flags, 0x3u);
}

// Values that do not fit a property are skipped, not coerced. Each case has to log its own
// warning, and the stored field must stay as it was.
TEST_F(Helpers, SetPropertySkipsWhatDoesNotFitWithAWarning) {
    Ref<GstElement> element = make("vuqtestprops");
    // The element is given a fixed name so the warnings can be matched with that name in their
    // text.
    gst_object_set_name(GST_OBJECT(element.get()), "props0");
    auto* props = reinterpret_cast<service_test::TestProps*>(element.get());
    // A known starting fraction, so a refused fraction shows up as the field still holding 25/1.
    props->fraction_n = 25;
    props->fraction_d = 1;
    struct Case {
        const char* property;
        Property value;
        const char* warning;
    };
    // Each row exercises one refusal path. A u32 or a none sent to a gint property is a type
    // mismatch; 11 lies outside [0, 10]; a zero-denominator fraction is reported as a type
    // mismatch, not a range error; 500/1 is outside [0/1, 120/1]; the last two rows are an unknown
    // property and a read-only one.
    const Case cases[] = {
        {"count", Property::u32(5), "Ignore property 'count' of element 'props0', expected type 'gint' got U32(5)"},
        {"count", Property::i32(11), "Ignore property 'count' of element 'props0', value I32(11) is out of range [0, 10]"},
        {"count", Property::none(), "Ignore property 'count' of element 'props0', expected type 'gint' got None"},
        {"fraction", Property::fraction_i32({30, 0}),
         "Ignore property 'fraction' of element 'props0', expected type 'GstFraction' got FractionI32(FractionI32(Fraction { numer: 30, denom: 0 }))"},
        {"fraction", Property::fraction_i32({500, 1}),
         "Ignore property 'fraction' of element 'props0', value FractionI32(FractionI32(Fraction { numer: 500, denom: 1 })) is out of range [0/1, 120/1]"},
        {"nothing", Property::i32(1), "Ignoring unknown property 'nothing' of element 'props0'"},
        {"fixed", Property::i32(1), "Ignore property 'fixed' of element 'props0' is not writeable"},
    };
    // The log builds up across the run, so it is searched, not compared. Each warning is matched
    // as a whole line with its level, its target and the trailing newline, so a message under
    // another target or cut short would not match.
    for (const Case& c : cases) {
        set_property(element.get(), c.property, c.value);
        EXPECT_NE(service_test::log_text().find(std::string("WARN [vuq_roraravu_service_lib::gst_helper] ") +
                                                c.warning + "\n"),
                  std::string::npos)
            << c.warning;
    }
    // No row may change any field. count keeps 3, which is none of the values tried; the fraction
    // keeps the 25/1 seeded above; and fixed stays 0.
    EXPECT_EQ(props->count, 3);
    EXPECT_EQ(props->fraction_n, 25);
    EXPECT_EQ(props->fixed, 0);

    // An enum number with no matching value in a real element's enum type is refused as a type
    // mismatch naming that GLib type, and the pattern stays at 0.
    Ref<GstElement> src = make("videotestsrc");
    gst_object_set_name(GST_OBJECT(src.get()), "src0");
    set_property(src.get(), "pattern", Property::enumeration(v4::enums::EnumValue(999)));
    gint pattern = -1;
    g_object_get(src.get(), "pattern", &pattern, nullptr);
    EXPECT_EQ(pattern, 0);
    EXPECT_NE(service_test::log_text().find(
                  "Ignore property 'pattern' of element 'src0', expected type 'GstVideoTestSrcPattern' got Enum(EnumValue(999))"),
              std::string::npos);

    // A read-only property on a stock element. Besides the warning, an INFO line gives the factory
    // name, the property, the value and the expected GLib type.
    Ref<GstElement> queue = make("queue");
    gst_object_set_name(GST_OBJECT(queue.get()), "q0");
    set_property(queue.get(), "current-level-buffers", Property::u32(3));
    EXPECT_NE(service_test::log_text().find(
                  "Ignore property 'current-level-buffers' of element 'q0' is not writeable"),
              std::string::npos);
    EXPECT_NE(service_test::log_text().find(
                  "INFO [vuq_roraravu_service_lib::gst_helper] 'queue' try to set current-level-buffers to "
                  "value U32(3) (expected type: guint)"),
              std::string::npos);
}

// Covers each Capability form with a null template: any, an empty list of structures, caps text,
// and structures built from media type, feature and fields.
TEST_F(Helpers, GetCapsOfEachCapabilityKind) {
    auto any = get_caps(Capability::any(), nullptr);
    ASSERT_TRUE(any);
    EXPECT_TRUE(gst_caps_is_any(any->get()));

    // An empty list of structures gives ANY caps, not empty caps, so a filter built from it
    // accepts everything.
    auto empty_list = get_caps(Capability::structs({}), nullptr);
    ASSERT_TRUE(empty_list);
    EXPECT_TRUE(gst_caps_is_any(empty_list->get()));

    auto text = get_caps(Capability::string("video/x-raw, width=(int)640"), nullptr);
    ASSERT_TRUE(text);
    EXPECT_EQ(caps_text(text->get()), "video/x-raw, width=(int)640");

    // Text that GStreamer cannot parse becomes an error instead of empty or partial caps.
    auto bad = get_caps(Capability::string("video/x-raw, width=(int)"), nullptr);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "Cannot parse caps");

    // Field values go through the same reduction as properties: 60/2 appears in the caps as 30/1.
    // A none-valued field is left out of the structure altogether.
    Properties fields;
    fields.insert("width", Property::i32(1280));
    fields.insert("framerate", Property::fraction_i32({60, 2}));
    fields.insert("format", Property::string("NV12"));
    fields.insert("ignored", Property::none());
    Properties audio_fields;
    audio_fields.insert("rate", Property::i32(48000));
    auto structs = get_caps(
        Capability::structs({
            CapabilityStruct{{v4::capability_spec::MediaType("video/x-raw"),
                              v4::capability_spec::Feature("memory:CUDAMemory")},
                             fields},
            CapabilityStruct{{v4::capability_spec::MediaType("audio/x-raw"),
                              v4::capability_spec::Feature("memory:SystemMemory")},
                             audio_fields},
        }),
        nullptr);
    ASSERT_TRUE(structs);
    // The structures are joined with "; ". GStreamer does not print the system-memory feature, so
    // the audio structure shows no bracket while the CUDA one does. Fields keep the order they
    // were inserted in.
    EXPECT_EQ(caps_text(structs->get()),
              "video/x-raw(memory:CUDAMemory), width=(int)1280, framerate=(fraction)30/1, format=(string)NV12; "
              "audio/x-raw, rate=(int)48000");

    // An empty feature, a bare name without a prefix, two features in one string, and ANY are each
    // refused. The error quotes the feature exactly as it was given.
    for (const char* feature : {"", "CUDAMemory", "memory:CUDAMemory, memory:GLMemory", "ANY"}) {
        auto invalid = get_caps(Capability::structs({CapabilityStruct{
                                    {v4::capability_spec::MediaType("video/x-raw"),
                                     v4::capability_spec::Feature(feature)},
                                    {}}}),
                                nullptr);
        ASSERT_FALSE(invalid) << feature;
        EXPECT_EQ(invalid.error().message(), fmt::format("Invalid caps feature '{}'", feature));
    }
}

// Media types and field names are checked before they reach GStreamer. Each refusal has a top
// message plus a cause, so the expected texts are compared through full_text.
TEST_F(Helpers, GetCapsRefusesNamesGStreamerCannotTake) {
    using namespace std::string_literals;
    // Builds caps with a single structure and one int field, so each case differs only in the
    // media type or the field name.
    auto of = [](std::string media_type, std::string field = "width") {
        Properties fields;
        fields.insert(field, Property::i32(8));
        return get_caps(Capability::structs({CapabilityStruct{
                            {v4::capability_spec::MediaType(std::move(media_type)),
                             v4::capability_spec::Feature("memory:SystemMemory")},
                            fields}}),
                        nullptr);
    };
    struct Case {
        std::string media_type;
        std::string field;
        const char* error;
    };
    // A 100000-character media type checks that the error shortens the quoted name with an
    // ellipsis, while the cause still states the 255-character limit.
    const std::string long_name = "video/" + std::string(100000, 'x');
    // Names with an embedded NUL use std::string literals ending in s, so the NUL and the text
    // after it survive into the name; the error prints the NUL escaped as \0.
    const Case cases[] = {
        {"", "width", "Invalid caps media type \"\"\n\nCaused by:\n    it is empty"},
        {"1abc", "width", "Invalid caps media type \"1abc\"\n\nCaused by:\n    it must begin with a letter"},
        {"video/x raw", "width", "Invalid caps media type \"video/x raw\"\n\nCaused by:\n    it must not hold ' '"},
        {"video/x-raw\0evil"s, "width",
         "Invalid caps media type \"video/x-raw\\0evil\"\n\nCaused by:\n    it must not hold a NUL character"},
        {long_name, "width",
         "Invalid caps media type \"video/xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx…\"\n\nCaused by:\n"
         "    it is longer than 255 characters"},
        {"video/x-raw", "", "Invalid caps field name \"\"\n\nCaused by:\n    it is empty"},
        {"video/x-raw", "wid th", "Invalid caps field name \"wid th\"\n\nCaused by:\n    it must not hold ' '"},
        {"video/x-raw", "width\0height"s,
         "Invalid caps field name \"width\\0height\"\n\nCaused by:\n    it must not hold a NUL character"},
    };
    for (const Case& c : cases) {
        auto caps = of(c.media_type, c.field);
        ASSERT_FALSE(caps) << c.error;
        EXPECT_EQ(caps.error().full_text(), c.error);
    }
    // A media type holding '+', '.', ':' and '_' after the slash is accepted, so none of those
    // characters is refused.
    auto fine = of("application/x-rtp+v2.0:a_b");
    ASSERT_TRUE(fine) << fine.error().full_text();

    // A caps text is cut at a NUL by GStreamer, so it is refused instead.
    auto cut = get_caps(Capability::string("video/x-raw\0, width=(int)8"s), nullptr);
    // Text cut at the NUL would still parse, so the NUL is reported as the cause under the general
    // parse failure.
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().full_text(), "Cannot parse caps\n\nCaused by:\n    The caps text holds a NUL character");
}

// With the media type left open, the result is built from the template structure that has the
// given fields, with the ANY feature. Width 1920 lies outside the template's [1, 100] yet still
// gives video/x-raw(ANY), so the value is not checked against the template range here; image/jpeg
// has no width field and is not chosen.
TEST_F(Helpers, GetCapsOfFieldsForAnyMediaTypeFollowsTheTemplate) {
    Ref<GstCaps> templ(gst_caps_from_string("video/x-raw, width=(int)[1, 100], height=(int)[1, 100]; image/jpeg"));
    Properties width;
    width.insert("width", Property::i32(1920));
    auto caps = get_caps(Capability::any_media_type_and_feature(width), templ.get());
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps_text(caps->get()), "video/x-raw(ANY), width=(int)1920");

    Properties unmatched;
    unmatched.insert("channels", Property::i32(2));
    // No fields at all, or fields that no template structure has (channels), give ANY caps rather
    // than an error.
    for (const Properties& fields : {Properties(), unmatched}) {
        auto none = get_caps(Capability::any_media_type_and_feature(fields), templ.get());
        ASSERT_TRUE(none);
        EXPECT_TRUE(gst_caps_is_any(none->get()));
    }

    Properties enumerated;
    enumerated.insert("width", Property::enumeration(v4::enums::EnumValue(1)));
    // A field value that caps cannot store, such as an enum, is an error naming both the field and
    // the value.
    auto refused = get_caps(Capability::any_media_type_and_feature(enumerated), templ.get());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Caps field 'width' cannot hold the value Enum(EnumValue(1))");

    // create_gst_capsfilter puts the same caps into a capsfilter's caps property. g_object_get
    // hands back a new reference to the caps, which is released afterwards.
    auto filter = create_gst_capsfilter(Capability::any_media_type_and_feature(width), templ.get());
    ASSERT_TRUE(filter);
    GstCaps* set = nullptr;
    g_object_get(filter->get(), "caps", &set, nullptr);
    EXPECT_EQ(caps_text(set), "video/x-raw(ANY), width=(int)1920");
    gst_caps_unref(set);
}

// create_gst_source_element accepts only factories classified as sources and applies the given
// properties. An unknown factory gets its own error message.
TEST_F(Helpers, SourceElementsMustBeSources) {
    Properties props;
    props.insert("num-buffers", Property::i32(7));
    auto source = create_gst_source_element("videotestsrc", props);
    ASSERT_TRUE(source);
    gint buffers = 0;
    g_object_get(source->get(), "num-buffers", &buffers, nullptr);
    EXPECT_EQ(buffers, 7);

    // videoconvert exists but is not a source, so its full classification string is quoted in the
    // error.
    auto converter = create_gst_source_element("videoconvert", {});
    ASSERT_FALSE(converter);
    EXPECT_EQ(converter.error().full_text(),
              "Unexpected classification 'Filter/Converter/Video/Colorspace' of element 'videoconvert'");

    auto missing = create_gst_source_element("nosuchsrc", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Cannot create element of factory name 'nosuchsrc'");

    // Pad templates are looked up by name. The element is renamed first so the failure can name
    // it; videotestsrc has no video_%u template.
    auto templ = get_pad_template_from_element(source->get(), "src");
    ASSERT_TRUE(templ);
    gst_object_set_name(GST_OBJECT(source->get()), "s0");
    auto no_templ = get_pad_template_from_element(source->get(), "video_%u");
    ASSERT_FALSE(no_templ);
    EXPECT_EQ(no_templ.error().message(), "Cannot find element 's0' pad template 'video_%u'");
}

// determine_source_type answers from the pad template's caps when they say audio or video. With
// ANY template caps it follows the pad's encoder: opusenc gives Audio, x264enc gives Video, and
// h264parse, a parser, gives None.
TEST_F(Helpers, StreamKindOfSourcePads) {
    // The element class owns the template returned by gst_element_class_get_pad_template, so it is
    // wrapped with borrow, not adopt. The template outlives the element released at the end of the
    // lambda.
    auto templ_of = [](const char* factory) {
        Ref<GstElement> e = adopt(gst_element_factory_make(factory, nullptr));
        return borrow(gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(e.get()), "src"));
    };
    v4::source::Pad pad{"src", Capability::any(), std::nullopt};
    EXPECT_EQ(determine_source_type("videotestsrc", pad, templ_of("videotestsrc").get()), StreamKind::Video);
    EXPECT_EQ(determine_source_type("audiotestsrc", pad, templ_of("audiotestsrc").get()), StreamKind::Audio);

    // A hand-built template with ANY caps carries no hint of the media, so from here on the answer
    // depends only on the encoder.
    Ref<GstPadTemplate> any_templ = adopt(gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, gst_caps_new_any()));
    EXPECT_EQ(determine_source_type("fakesrc", pad, any_templ.get()), StreamKind::None);
    pad.encoder = v4::encoder::Encoder{"opusenc", {}, Capability::any()};
    EXPECT_EQ(determine_source_type("fakesrc", pad, any_templ.get()), StreamKind::Audio);
    pad.encoder->key = "x264enc";
    EXPECT_EQ(determine_source_type("fakesrc", pad, any_templ.get()), StreamKind::Video);
    pad.encoder->key = "h264parse";
    EXPECT_EQ(determine_source_type("fakesrc", pad, any_templ.get()), StreamKind::None);

    // A factory that does not exist, and a source factory asked about its sink side, both give
    // None.
    EXPECT_EQ(determine_element_type_by_factory_name("nosuchfactory", GST_PAD_SINK), StreamKind::None);
    EXPECT_EQ(determine_element_type_by_factory_name("videotestsrc", GST_PAD_SINK), StreamKind::None);
}

// find_needed_parser gives no parser when the encoder's caps already meet the muxer's, a parser
// name when one bridges the two, and an error when none can.
TEST_F(Helpers, ParserSearchBetweenEncoderAndMuxer) {
    Ref<GstCaps> avc(gst_caps_from_string("video/x-h264, stream-format=(string){avc, avc3}, alignment=(string)au"));
    Ref<GstCaps> byte_stream(gst_caps_from_string("video/x-h264, stream-format=(string)byte-stream"));

    // Encoder output and muxer input are identical here, so they intersect and no parser is
    // needed.
    auto direct = find_needed_parser("x264enc", avc.get(), avc.get());
    ASSERT_TRUE(direct);
    EXPECT_FALSE(direct->has_value());

    // byte-stream output cannot enter a muxer that asks for avc or avc3; h264parse converts
    // between these stream formats.
    auto parsed = find_needed_parser("openh264enc", byte_stream.get(), avc.get());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->value_or(""), "h264parse");

    // Caps that meet the muxer's but leave open the stream format it asks for (av1enc's) need the
    // parser that settles it.
    Ref<GstCaps> av1_open(gst_caps_from_string("video/x-av1, alignment=(string)tu"));
    Ref<GstCaps> av1_muxer(gst_caps_from_string("video/x-av1, stream-format=(string)obu-stream, alignment=(string)tu"));
    auto av1 = find_needed_parser("av1enc", av1_open.get(), av1_muxer.get());
    ASSERT_TRUE(av1);
    EXPECT_EQ(av1->value_or(""), "av1parse");

    // This encoder is always given a parser, even when its caps fit.
    auto vaapi = find_needed_parser("vaapih264enc", avc.get(), avc.get());
    ASSERT_TRUE(vaapi);
    EXPECT_EQ(vaapi->value_or(""), "h264parse");

    // A media type that no parser handles, so the search comes back empty and reports an error.
    Ref<GstCaps> odd(gst_caps_from_string("video/x-no-such-format"));
    auto none = find_needed_parser("someenc", odd.get(), avc.get());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "Cannot find any compatible parser");

    // collect_compatible_parsers lists the candidate parsers for the two sides. After
    // sort_factories_by_rank their ranks must never rise, which the loop checks pair by pair; with
    // fewer than two entries the loop does nothing.
    auto ranked = collect_compatible_parsers(byte_stream.get(), avc.get());
    sort_factories_by_rank(ranked);
    for (std::size_t i = 1; i < ranked.size(); ++i) {
        EXPECT_GE(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(ranked[i - 1].get())),
                  gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(ranked[i].get())));
    }
}

// gst_error_to_anyhow builds text from an error message: a first line naming the source and the
// error text, then a debug-info section or a details section when the message carries one.
TEST_F(Helpers, BusErrorTexts) {
    // The same GError is used for all three messages. gst_message_new_error copies it, so it is
    // freed once at the end.
    GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND, "No such file");
    // The element is named "whatever_name", yet the text shows filesrc, while the pad below shows
    // its own name "mypad".
    Ref<GstElement> filesrc = adopt(gst_element_factory_make("filesrc", "whatever_name"));

    Ref<GstMessage> from_element = adopt(gst_message_new_error(GST_OBJECT(filesrc.get()), error, "open failed"));
    EXPECT_EQ(gst_error_to_anyhow(from_element.get()).full_text(),
              "Error form filesrc: No such file\n\nAdditional debug info:\nopen failed");

    // With no source object the name reads Unknown, and a null debug string adds no debug section.
    Ref<GstMessage> no_source = adopt(gst_message_new_error(nullptr, error, nullptr));
    EXPECT_EQ(gst_error_to_anyhow(no_source.get()).full_text(), "Error form Unknown: No such file");

    Ref<GstPad> pad = adopt(gst_pad_new("mypad", GST_PAD_SRC));
    // gst_message_new_error_with_details takes ownership of this structure, so it is not freed
    // here. Each field appears as its name, its GLib type and its value.
    GstStructure* details = gst_structure_new("details", "code", G_TYPE_INT, 5, "what", G_TYPE_STRING, "x", nullptr);
    Ref<GstMessage> from_pad =
        adopt(gst_message_new_error_with_details(GST_OBJECT(pad.get()), error, nullptr, details));
    EXPECT_EQ(gst_error_to_anyhow(from_pad.get()).full_text(),
              "Error form mypad: No such file\n\nDetails:\ncode: (gint) 5what: (gchararray) \"x\"");
    g_error_free(error);
}

} // namespace
