// Element descriptions and the value descriptions they are made of.

#include "support.hpp"
#include "test_element.hpp"

#include "element_spec_builder/element_spec_builder.hpp"
#include "element_spec_builder/value_spec.hpp"

#include <gst/audio/gstaudiobasesrc.h>

namespace {

using namespace vuq_roraravu_service_lib::element_spec_builder;
using vuq_roraravu_service_lib::gst_helper::adopt;
using vuq_roraravu_service_lib::gst_helper::Ref;
using MediaType = v4::element_spec::MediaType;
using Type = v4::property_spec::Type;

using service_test::json;

// Each test starts the service's GStreamer setup and registers the test element, so "vuqtestprops"
// can be found by factory name.
class ElementSpec : public ::testing::Test {
protected:
    void SetUp() override {
        service_test::start_service_gstreamer();
        service_test::register_test_element();
    }

    // Builds the description of a named factory. It can override the class text and narrow the pad
    // caps. If the factory is missing, EXPECT_TRUE records a failure, but build() still runs with
    // an empty factory.
    static vuq_base::Result<v4::element_spec::Spec> describe(const char* factory,
                                                             std::optional<std::string> klass = std::nullopt,
                                                             const char* caps = nullptr) {
        ElementSpecBuilder builder;
        builder.factory = adopt(gst_element_factory_find(factory));
        EXPECT_TRUE(builder.factory) << factory;
        builder.klass = std::move(klass);
        if (caps != nullptr) builder.caps = Ref<GstCaps>(gst_caps_from_string(caps));
        return builder.build();
    }

    // Linear search that returns the first spec with that key, or null.
    static const v4::property_spec::Spec* property(const v4::property_spec::SpecVec& specs, std::string_view key) {
        for (const auto& spec : specs) {
            if (spec.key.as_str() == key) return &spec;
        }
        return nullptr;
    }

    static std::string pad_caps_json(const v4::element_spec::PadSpec& pad) {
        const auto* caps = pad.get_caps_spec();
        // "no caps" stands in the compared text when the pad has no caps spec, so a missing spec
        // shows up as a mismatch instead of a crash.
        return caps != nullptr ? json(*caps) : "no caps";
    }
};

TEST_F(ElementSpec, VideoTestSourceIsDescribedWithItsPropertiesAndRawVideoPad) {
    auto spec = describe("videotestsrc");
    ASSERT_TRUE(spec) << spec.error().full_text();
    EXPECT_EQ(spec->key.as_str(), "videotestsrc");
    EXPECT_EQ(spec->media_type, MediaType::SOURCE | MediaType::MEDIA_VIDEO);
    EXPECT_EQ(spec->longname, "Video test source");
    EXPECT_EQ(spec->description, "Creates a test video stream");

    // The GstObject properties "name" and "parent" are not reported.
    EXPECT_EQ(property(spec->properties, "name"), nullptr);
    EXPECT_EQ(property(spec->properties, "parent"), nullptr);
    const auto* live = property(spec->properties, "is-live");
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(json(*live),
              R"({"key":"is-live","nick":"Is Live","blurb":"Whether to act as a live source",)"
              R"("flags":"READABLE | WRITABLE","type_":{"Bool":false}})");
    const auto* blocksize = property(spec->properties, "blocksize");
    ASSERT_NE(blocksize, nullptr);
    // A U32 type is [default, min, max], here 4096 within 0 and 4294967295.
    EXPECT_EQ(json(blocksize->type_), R"({"U32":[4096,0,4294967295]})");
    const auto* pattern = property(spec->properties, "pattern");
    ASSERT_NE(pattern, nullptr);
    // std::get throws if the type is not an enum, and the test then fails on the exception.
    const auto& pattern_type = std::get<Type::Enum>(pattern->type_.value);
    EXPECT_EQ(pattern_type.default_value.value, 0);
    ASSERT_GT(pattern_type.choices.value.size(), 20u);
    // Each choice keeps the GEnumValue's descriptive name and nick, with its numeric value.
    EXPECT_EQ(json(pattern_type.choices.value[0]), R"({"name":"SMPTE 100% color bars","nick":"smpte","value":0})");

    ASSERT_EQ(spec->pads.size(), 1u);
    const auto& pad = spec->pads[0];
    EXPECT_EQ(pad.name, "src");
    EXPECT_EQ(pad.direction, v4::element_spec::PadDirection::Src);
    std::vector<std::string> keys;
    for (const auto& p : pad.properties) keys.push_back(p.key.as_str());
    // The pad properties come in a fixed order, and the first one, name-template, is a string.
    EXPECT_EQ(keys, (std::vector<std::string>{"name-template", "direction", "presence", "caps"}));
    EXPECT_EQ(json(pad.properties.value[0].type_), R"({"String":"src"})");
    // Bayer video is not raw video and is left out.
    const std::string caps = pad_caps_json(pad);
    // Only the start of the format list is compared, so the check does not depend on the full list
    // of formats.
    EXPECT_TRUE(caps.starts_with(R"({"Some":[{"key":{"media_type":"video/x-raw","feature":"memory:SystemMemory"},)"
                                 R"("properties":[{"key":"format","type_":{"List":[{"String":"ABGR64_LE"},)"))
        << caps;
    EXPECT_NE(caps.find(R"({"key":"width","type_":{"RangeI32":{"min":1,"max":2147483647,"step":1}}})"),
              std::string::npos);
    EXPECT_NE(caps.find(R"({"key":"framerate","type_":{"RangeFractionI32":[{"numer":0,"denom":1},)"
                        R"({"numer":2147483647,"denom":1}]}})"),
              std::string::npos);
    EXPECT_EQ(caps.find("x-bayer"), std::string::npos);
}

// The encoder's H.264 output is not raw media, so its src pad caps are "Empty", while the sink
// keeps raw video.
TEST_F(ElementSpec, EncoderHasRawSinkAndEmptySourceCaps) {
    auto spec = describe("x264enc");
    ASSERT_TRUE(spec) << spec.error().full_text();
    EXPECT_EQ(spec->media_type, MediaType::ENCODER | MediaType::MEDIA_VIDEO);
    EXPECT_EQ(spec->longname, "x264 H.264 Encoder");
    ASSERT_EQ(spec->pads.size(), 2u);
    for (const auto& pad : spec->pads) {
        SCOPED_TRACE(pad.name);
        if (pad.direction == v4::element_spec::PadDirection::Src) {
            EXPECT_EQ(pad.name, "src");
            EXPECT_EQ(pad_caps_json(pad), R"("Empty")");
        } else {
            EXPECT_EQ(pad.name, "sink");
            EXPECT_TRUE(pad_caps_json(pad).starts_with(R"({"Some":[{"key":{"media_type":"video/x-raw")"));
        }
    }
    const auto* bitrate = property(spec->properties, "bitrate");
    ASSERT_NE(bitrate, nullptr);
    // Default 2048, minimum 1, maximum 2048000.
    EXPECT_EQ(json(bitrate->type_), R"({"U32":[2048,1,2048000]})");
    const auto* speed = property(spec->properties, "speed-preset");
    ASSERT_NE(speed, nullptr);
    EXPECT_TRUE(std::holds_alternative<Type::Enum>(speed->type_.value));
}

TEST_F(ElementSpec, FactoryWithoutPadTemplatesCannotBeDescribed) {
    // Both factories have no pad templates and fail with the same error text.
    for (const char* factory : {"bin", "pipeline"}) {
        auto spec = describe(factory);
        ASSERT_FALSE(spec) << factory;
        EXPECT_EQ(spec.error().full_text(), "No compatible pad supported");
    }
}

// "video/SOURCE" shows that case and part order do not matter. "Demuxer" and "Depayloader" each
// set two flags, "Hardware" adds its own flag, and "Filter/Effect" sets none.
TEST_F(ElementSpec, ClassificationFromClassTextOrFactoryType) {
    struct Case {
        const char* klass;
        MediaType expected;
    };
    for (const Case& c : {Case{"Source/Video", MediaType::SOURCE | MediaType::MEDIA_VIDEO},
                          Case{"video/SOURCE", MediaType::SOURCE | MediaType::MEDIA_VIDEO},
                          Case{"Codec/Demuxer", MediaType::MUXER | MediaType::DEMUXER},
                          Case{"Codec/Depayloader/Network", MediaType::PAYLOADER | MediaType::DEPAYLOADER},
                          Case{"Sink/Audio/Hardware", MediaType::SINK | MediaType::MEDIA_AUDIO | MediaType::HARDWARE},
                          Case{"Filter/Effect", MediaType::empty()}}) {
        EXPECT_EQ(media_type_from_klass(c.klass), c.expected) << c.klass;
    }
    // Classifying from the factory itself gives DEMUXER alone for a demuxer, unlike the class text
    // "Codec/Demuxer".
    Ref<GstElementFactory> demuxer = adopt(gst_element_factory_find("matroskademux"));
    MediaType flags = media_type_from_factory(demuxer.get());
    EXPECT_TRUE(flags.contains(MediaType::DEMUXER));
    EXPECT_FALSE(flags.contains(MediaType::MUXER));

    // A class text given to the builder takes the place of the factory's own "Source/Video".
    auto with_klass = describe("videotestsrc", "Audio/Sink");
    ASSERT_TRUE(with_klass);
    EXPECT_EQ(with_klass->media_type, MediaType::SINK | MediaType::MEDIA_AUDIO);
}

TEST_F(ElementSpec, PropertiesLeftOutAndWriteOnlyDefaults) {
    auto spec = describe("vuqtestprops");
    ASSERT_TRUE(spec) << spec.error().full_text();
    // The deprecated "old" is left out and logged, while the write-only property is kept.
    EXPECT_EQ(property(spec->properties, "old"), nullptr);
    const auto* write_only = property(spec->properties, "write-only");
    ASSERT_NE(write_only, nullptr);
    EXPECT_EQ(json(*write_only),
              R"({"key":"write-only","nick":"Write only","blurb":null,"flags":"WRITABLE","type_":{"I32":[2,-5,5]}})");
    const auto* fraction = property(spec->properties, "fraction");
    ASSERT_NE(fraction, nullptr);
    // A FractionI32 is [current, min, max], here 0/1, 0/1 and 120/1.
    EXPECT_EQ(json(fraction->type_),
              R"({"FractionI32":[{"numer":0,"denom":1},{"numer":0,"denom":1},{"numer":120,"denom":1}]})");
    EXPECT_NE(service_test::log_text().find("INFO [vuq_roraravu_service_lib::element_spec_builder] \n"
                                            "vuqtestprops\n└── Ignored properties\n    └── old - deprecated\n"),
              std::string::npos);

    // The log length is saved so that the search below looks only at text written after this
    // point. capsfilter has no ignored properties to log.
    const std::string before = service_test::log_text();
    ASSERT_TRUE(describe("capsfilter"));
    EXPECT_EQ(service_test::log_text().find("Ignored properties", before.size()), std::string::npos);
}

TEST_F(ElementSpec, PadCapsAreNarrowedToBuilderCapsAndRawMedia) {
    struct Case {
        const char* factory;
        const char* builder_caps;
        const char* expected;
    };
    // No builder caps, or ANY, keep "Any". Raw video keeps only its raw structure, and image/png
    // is dropped. audio/x-raw on a video source leaves nothing. x264enc only has to build.
    const Case cases[] = {
        {"identity", nullptr, R"("Any")"},
        {"identity", "ANY", R"("Any")"},
        {"identity", "video/x-raw, width=(int)640; image/png",
         R"({"Some":[{"key":{"media_type":"video/x-raw","feature":"memory:SystemMemory"},)"
         R"("properties":[{"key":"width","type_":{"I32":640}}]}]})"},
        {"videotestsrc", "audio/x-raw", R"("Empty")"},
        {"x264enc", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factory);
        auto spec = describe(c.factory, std::nullopt, c.builder_caps);
        ASSERT_TRUE(spec);
        // A null expectation checks only that the build succeeds.
        if (c.expected == nullptr) continue;
        // The last pad is the one compared; each of these elements has a single pad or, for
        // x264enc, is skipped.
        EXPECT_EQ(pad_caps_json(spec->pads.back()), c.expected);
    }
}

// Value descriptions on their own.

TEST_F(ElementSpec, CapsFieldValues) {
    // Each field has a different value type. The parser reduces 30/2 to 15/1, and "< 1, 2 >" is an
    // array.
    Ref<GstCaps> caps(gst_caps_from_string(
        "video/x-raw(memory:CUDAMemory), format=(string){ NV12, I420 }, framerate=(fraction)[ 0/1, 60/1 ], "
        "rate=(double)[ 1.0, 2.0 ], views=(int)< 1, 2 >, ratio=(fraction)30/2, on=(boolean)true; audio/x-raw"));
    // The second structure receives fields that this caps string does not give it: a stepped int64
    // range and a null string.
    GstStructure* audio = gst_caps_get_structure(caps.get(), 1);
    GValue range = G_VALUE_INIT;
    g_value_init(&range, GST_TYPE_INT64_RANGE);
    gst_value_set_int64_range_step(&range, 2, 10, 2);
    // take_value hands the range over to the structure, so the local GValue is not unset here.
    gst_structure_take_value(audio, "size", &range);
    gst_structure_set(audio, "label", G_TYPE_STRING, nullptr, nullptr);
    // The double range has no mapping and becomes "Unknown" with a warning. audio/x-raw, which
    // names no feature, is reported with memory:SystemMemory.
    EXPECT_EQ(json(capability_spec_from_caps(caps.get())),
              R"({"Some":[{"key":{"media_type":"video/x-raw","feature":"memory:CUDAMemory"},"properties":[)"
              R"({"key":"format","type_":{"List":[{"String":"NV12"},{"String":"I420"}]}},)"
              R"({"key":"framerate","type_":{"RangeFractionI32":[{"numer":0,"denom":1},{"numer":60,"denom":1}]}},)"
              R"({"key":"rate","type_":"Unknown"},)"
              R"({"key":"views","type_":{"Array":[{"I32":1},{"I32":2}]}},)"
              R"({"key":"ratio","type_":{"FractionI32":{"numer":15,"denom":1}}},)"
              R"({"key":"on","type_":{"Bool":true}}]},)"
              R"({"key":{"media_type":"audio/x-raw","feature":"memory:SystemMemory"},"properties":[)"
              R"({"key":"size","type_":{"RangeI64":{"min":2,"max":10,"step":2}}},)"
              R"({"key":"label","type_":{"String":null}}]}]})");
    EXPECT_NE(service_test::log_text().find("WARN [vuq_roraravu_service_lib::element_spec_builder] Unknown cap type: "),
              std::string::npos);

    Ref<GstCaps> any(gst_caps_new_any());
    Ref<GstCaps> empty(gst_caps_new_empty());
    EXPECT_EQ(json(capability_spec_from_caps(any.get())), R"("Any")");
    EXPECT_EQ(json(capability_spec_from_caps(empty.get())), R"("Empty")");
}

// A GParamSpec with a value of its type, released together.
struct SpecAndValue {
    // The spec is held with a sunk reference and released by the destructor.
    GParamSpec* spec;
    GValue value = G_VALUE_INIT;
    explicit SpecAndValue(GParamSpec* s) : spec(g_param_spec_ref_sink(s)) {
        g_value_init(&value, s->value_type);
        // The value starts at the spec default, so described() reports that default unless a test
        // sets the value first.
        g_param_value_set_default(s, &value);
    }
    ~SpecAndValue() {
        g_value_unset(&value);
        g_param_spec_unref(spec);
    }
    // "test" is the element name that appears in the log lines.
    std::string described() { return json(property_type_from_param_spec(spec, &value, "test")); }
};

TEST_F(ElementSpec, PropertyKinds) {
    const auto rw = static_cast<GParamFlags>(G_PARAM_READWRITE);
    {
        SpecAndValue flags(g_param_spec_flags("f", "F", "", service_test::test_flags_get_type(), 0, rw));
        // No flag declares bit 0x4 alone. The expected current value, 6, is the one declared flag
        // that contains it.
        g_value_set_flags(&flags.value, 0x4);
        EXPECT_EQ(flags.described(),
                  R"({"Flags":[6,[{"name":"TEST_FLAG_ONE","nick":"one","value":1},)"
                  R"({"name":"TEST_FLAG_TWO","nick":"two","value":2},)"
                  R"({"name":"TEST_FLAG_TWO_AND_FOUR","nick":"two-and-four","value":6}]]})");
    }
    {
        // Under the name "slave-method", each choice carries descriptive text as its name. Under
        // any other name, as the spec below shows, the name is the enum's C identifier.
        SpecAndValue slave(g_param_spec_enum("slave-method", "S", "", GST_TYPE_AUDIO_BASE_SRC_SLAVE_METHOD, 0, rw));
        EXPECT_EQ(slave.described(),
                  R"({"Enum":[0,[{"name":"Resample to match the master clock","nick":"resample","value":0},)"
                  R"({"name":"Retimestamp output buffers with master clock time","nick":"re-timestamp","value":1},)"
                  R"({"name":"Adjust capture pointer when master clock drifts too much","nick":"skew","value":2},)"
                  R"({"name":"No adjustment is done","nick":"none","value":3}]]})");
        SpecAndValue other(g_param_spec_enum("other", "O", "", GST_TYPE_AUDIO_BASE_SRC_SLAVE_METHOD, 0, rw));
        EXPECT_NE(other.described().find(R"({"name":"GST_AUDIO_BASE_SRC_SLAVE_RESAMPLE","nick":"resample")"),
                  std::string::npos);
    }
    {
        // The parser reduces every fraction: default 30/2 becomes 15/1, min 0/5 becomes 0/1 and
        // max 60/2 becomes 30/1.
        SpecAndValue fraction(gst_param_spec_fraction("r", "R", "", 0, 5, 60, 2, 30, 2, rw));
        EXPECT_EQ(fraction.described(),
                  R"({"FractionI32":[{"numer":15,"denom":1},{"numer":0,"denom":1},{"numer":30,"denom":1}]})");
    }
    {
        SpecAndValue text(g_param_spec_string("s", "S", "", nullptr, rw));
        // A null default string is reported as null.
        EXPECT_EQ(text.described(), R"({"String":null})");
        SpecAndValue caps(g_param_spec_boxed("caps", "C", "", GST_TYPE_CAPS, rw));
        g_value_take_boxed(&caps.value, gst_caps_new_any());
        EXPECT_EQ(caps.described(), R"({"Capabilities":"Any"})");
        // take_boxed replaces the caps the value holds and releases the previous ones, so both
        // states are checked on one value.
        g_value_take_boxed(&caps.value, gst_caps_new_empty());
        EXPECT_EQ(caps.described(), R"({"Capabilities":"Empty"})");
    }
    // An object, a raw pointer, a boxed structure, a long and a char all map to "Unknown".
    for (GParamSpec* unknown : {g_param_spec_object("o", "O", "", GST_TYPE_ELEMENT, rw),
                                g_param_spec_pointer("p", "P", "", rw),
                                g_param_spec_boxed("b", "B", "", GST_TYPE_STRUCTURE, rw),
                                g_param_spec_long("l", "L", "", 0, 10, 1, rw),
                                g_param_spec_char("c", "C", "", 0, 10, 1, rw)}) {
        SpecAndValue described(unknown);
        EXPECT_EQ(described.described(), R"("Unknown")") << g_param_spec_get_name(unknown);
    }
    // The trace line names the element, the property's fields, the param spec type and the value
    // type.
    EXPECT_NE(service_test::log_text().find(
                  "TRACE [vuq_roraravu_service_lib::element_spec_builder] Element 'test' unknown property type: "
                  "name=o nick=O blurb= type_=GParamObject value_type=GstElement"),
              std::string::npos);
}

} // namespace
