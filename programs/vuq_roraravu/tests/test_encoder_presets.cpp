// Quality levels of encoders and the source a chosen element starts with: the levels laid over the
// element's defaults, the automatic choice of an encoder and the caps filter that fixes open rates.
// The NVIDIA encoders do not exist here: their descriptions are made by hand with the properties
// the levels name; everything else is what the real service reports.

#include "ui/encoder_qualities/encoder_qualities.hpp"
#include "ui/source_chooser_dialog/default_source.hpp"
#include "ui/widget_helpers/widget_helpers.hpp"

#include <vuq_roraravu_test/elements.hpp>
#include <vuq_roraravu_test/front_end.hpp>

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>

namespace {

namespace eq = vuq_roraravu::ui::encoder_qualities;
namespace sc = vuq_roraravu::ui::source_chooser_dialog::model;
namespace v4 = roraravu_common::configuration::version4;
using v4::element_spec::MediaType;
using v4::property::Properties;
using v4::property::Property;
using Type = v4::property_spec::Type;
using Caps = v4::capability_spec::PropertyType;
using vuq_roraravu_test::caps;
using vuq_roraravu_test::described_with;
using vuq_roraravu_test::ElementDescription;
using vuq_roraravu_test::pad;
using vuq_roraravu_test::property;
using vuq_roraravu_test::reported_element;

// Both flags together. contains(kVideoEncoder), used in the last test, needs both the encoder and
// the video flag.
const MediaType kVideoEncoder = MediaType::ENCODER | MediaType::MEDIA_VIDEO;
const MediaType kAudioEncoder = MediaType::ENCODER | MediaType::MEDIA_AUDIO;

// The first field of each type is the default the element reports. The tests rely on this: bitrate
// stays at the 0 given in nvenc, and qp-const-i stays at -1. Bounds are fixed: the i32 types allow
// -1 to 1000000, and the f64 types allow -1 to 51.
Type enum_type(std::int32_t value) { return Type::Enum{v4::property::EnumValue(value), {}}; }
Type i32_type(std::int32_t value) { return Type::I32{{value, -1, 1000000}}; }
Type f64_type(double value) { return Type::F64{{value, -1, 51}}; }

// nvh264enc or nvh265enc with the properties of GStreamer's NVENC elements that the levels set, and
// one they leave alone.
ElementDescription nvenc(const char* key) {
    // bitrate is the property the levels leave alone. Its default of 0 must come through unchanged
    // in every level.
    return described_with(key, kVideoEncoder,
                     {property("bitrate", Type::U32{{0, 0, 2048000}}), property("rc-mode", enum_type(0)),
                      property("preset", enum_type(0)), property("const-quality", f64_type(0))});
}

// The segmented encoders: the properties of both level kinds.
ElementDescription segmented(const char* key) {
    return described_with(key, kVideoEncoder,
                     {property("rc-mode", enum_type(0)), property("tune", enum_type(0)),
                      property("preset", enum_type(0)), property("gop-size", i32_type(30)),
                      property("qp-const-i", i32_type(-1)), property("qp-const-p", i32_type(-1)),
                      property("qp-const-b", i32_type(-1)), property("const-quality", f64_type(0))});
}

// The labels in the order presets_for returns the levels, which the tests compare as a whole list.
std::vector<std::string> labels(const std::vector<eq::Preset>& presets) {
    std::vector<std::string> out;
    for (const auto& preset : presets) out.push_back(preset.label);
    return out;
}

// The labels of levels marked as default. The tests expect exactly one, or none when the level
// that would be the default was dropped.
std::vector<std::string> defaults(const std::vector<eq::Preset>& presets) {
    std::vector<std::string> out;
    for (const auto& preset : presets) {
        if (preset.is_default) out.push_back(preset.label);
    }
    return out;
}

// A missing key gives a string naming that key, so comparing it with a number fails with a
// readable message and no null pointer is dereferenced.
Property value_of(const Properties& properties, const char* key) {
    const Property* found = properties.find(key);
    return found != nullptr ? *found : Property::string("<missing " + std::string(key) + ">");
}

// A video source whose pad "src" allows raw video with an open frame rate.
ElementDescription video_source() {
    // The open framerate range, 0/1 to 100/1, is what default_source_for fixes to 25/1 in the
    // source tests. The format is a single fixed value and gets no entry in the filter.
    return described_with("videosource", MediaType::SOURCE | MediaType::MEDIA_VIDEO, {},
                     {pad("src", caps("video/x-raw", {{"format", Caps::String{"BGRx"}},
                                                      {"framerate", Caps::RangeFractionI32{{0, 1}, {100, 1}}}}))});
}

class Presets : public ::testing::Test {
protected:
    // Each test first makes sure the front end exists. The svtav1enc test reads the DEBUG lines
    // that presets_for logs from the front end's log.
    void SetUp() override { vuq_roraravu_test::FrontEnd::get(); }
};

// Medium is the one default level. Its properties are every property of the element at its
// default, with the level's values laid over them: bitrate keeps 0, and rc-mode, preset and
// const-quality take the level's values.
TEST_F(Presets, NvencLevelsAreLaidOverTheElementsDefaults) {
    const auto presets = eq::presets_for(nvenc("nvh265enc"));
    EXPECT_EQ(labels(presets), (std::vector<std::string>{"Low", "Medium", "High"}));
    EXPECT_EQ(defaults(presets), (std::vector<std::string>{"Medium"}));
    const eq::Preset* medium = eq::default_preset(presets);
    ASSERT_NE(medium, nullptr);
    Properties expected;
    expected.insert("bitrate", Property::u32(0));  // untouched, at its default
    expected.insert("rc-mode", Property::enumeration(v4::property::EnumValue(3)));
    expected.insert("preset", Property::enumeration(v4::property::EnumValue(4)));
    expected.insert("const-quality", Property::f64(30.0));
    EXPECT_EQ(medium->properties, expected);
    // nvh264enc differs only in its rate control.
    const auto h264 = eq::presets_for(nvenc("nvh264enc"));
    ASSERT_EQ(h264.size(), 3u);
    EXPECT_EQ(value_of(h264[0].properties, "rc-mode"), Property::enumeration(v4::property::EnumValue(1)));
    EXPECT_EQ(value_of(h264[0].properties, "preset"), Property::enumeration(v4::property::EnumValue(5)));
    EXPECT_EQ(value_of(h264[2].properties, "const-quality"), Property::f64(25.0));
}

// Six levels for each key: three variable frame rate levels, then three variable bit rate levels.
// Index 1 is the frame rate Medium and index 4 the bit rate Medium, which is the default.
TEST_F(Presets, SegmentedEncodersHaveSixLevelsWithVariableBitRateMediumTheDefault) {
    for (const char* key : {"vuqnvh264enc", "vuqnvh265enc"}) {
        const auto presets = eq::presets_for(segmented(key));
        EXPECT_EQ(labels(presets),
                  (std::vector<std::string>{"Variable Frame Rate - Low", "Variable Frame Rate - Medium",
                                            "Variable Frame Rate - High", "Variable Bit Rate - Low",
                                            "Variable Bit Rate - Medium", "Variable Bit Rate - High"}))
            << key;
        EXPECT_EQ(defaults(presets), (std::vector<std::string>{"Variable Bit Rate - Medium"})) << key;
        ASSERT_EQ(presets.size(), 6u);
        EXPECT_EQ(value_of(presets[1].properties, "rc-mode"), Property::enumeration(v4::property::EnumValue(999)));
        EXPECT_EQ(value_of(presets[1].properties, "qp-const-b"), Property::i32(25));
        EXPECT_EQ(value_of(presets[1].properties, "gop-size"), Property::i32(750));
        // A VBR level leaves the fixed quantisers at their defaults.
        EXPECT_EQ(value_of(presets[4].properties, "qp-const-i"), Property::i32(-1));
        EXPECT_EQ(value_of(presets[4].properties, "tune"), Property::enumeration(v4::property::EnumValue(2)));
    }
}

// opusenc's levels differ in bitrate, stepping from 64000 through 128000 to 192000, with Medium
// the default. flacenc's levels set its quality enumeration instead.
TEST_F(Presets, AudioEncodersOfTheServiceGetTheirBitratesAndQualities) {
    const auto opus = eq::presets_for(reported_element("opusenc"));
    ASSERT_EQ(labels(opus), (std::vector<std::string>{"Low", "Medium", "High"}));
    EXPECT_EQ(value_of(opus[0].properties, "bitrate"), Property::i32(64000));
    EXPECT_EQ(value_of(opus[1].properties, "bitrate"), Property::i32(128000));
    EXPECT_EQ(value_of(opus[2].properties, "bitrate"), Property::i32(192000));
    EXPECT_EQ(defaults(opus), (std::vector<std::string>{"Medium"}));

    const auto flac = eq::presets_for(reported_element("flacenc"));
    ASSERT_EQ(flac.size(), 3u);
    EXPECT_EQ(value_of(flac[0].properties, "quality"), Property::enumeration(v4::property::EnumValue(2)));
    EXPECT_EQ(value_of(flac[1].properties, "quality"), Property::enumeration(v4::property::EnumValue(5)));
    EXPECT_EQ(value_of(flac[2].properties, "quality"), Property::enumeration(v4::property::EnumValue(7)));
}

TEST_F(Presets, Vp8ThreadsAreTheProcessorsTheProcessMayUse) {
    // The table is built on first use in this process (each test runs in its own): with one usable
    // processor every level runs one thread, whatever the machine has.
    cpu_set_t one;
    CPU_ZERO(&one);
    cpu_set_t all;
    // Saves the full affinity mask so that it can be put back at the end.
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    // Takes only the lowest-numbered processor the process may use, so that the new mask has
    // exactly one bit set.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    // pid 0 means the calling thread. The presets are built after this, so usable_cpu_count and
    // the thread counts of the vp8enc levels see one processor.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(eq::usable_cpu_count(), 1);
    const auto vp8 = eq::presets_for(reported_element("vp8enc"));
    ASSERT_EQ(vp8.size(), 3u);
    for (const auto& level : vp8) {
        EXPECT_EQ(value_of(level.properties, "threads"), Property::i32(1)) << level.label;
        EXPECT_EQ(value_of(level.properties, "deadline"), Property::i64(1)) << level.label;
    }
    EXPECT_EQ(value_of(vp8[2].properties, "max-quantizer"), Property::i32(17));
    // Restores the saved mask. The result is not checked.
    sched_setaffinity(0, sizeof all, &all);
}

// vp9enc is not in the quality table, so it gets no levels at all, while vp8enc is.
TEST_F(Presets, ElementsOutsideTheTableOrLackingAPropertyGetNone) {
    EXPECT_TRUE(eq::presets_for(reported_element("vp9enc")).empty());
    EXPECT_EQ(eq::ENCODER_QUALITIES.find("vp9enc"), nullptr);
    EXPECT_NE(eq::ENCODER_QUALITIES.find("vp8enc"), nullptr);

    // An svtav1enc without "cqp": every level names it, so none is left.
    const auto svt = described_with("svtav1enc", kVideoEncoder,
                               {property("level-of-parallelism", Type::U32{{0, 0, 6}}),
                                property("preset", Type::U32{{10, 0, 13}}), property("crf", i32_type(35))});
    // The description lacks cqp, and every svtav1enc level sets it. So each of the three levels is
    // dropped, and each drop logs a DEBUG line naming the encoder, the level and the missing key.
    EXPECT_TRUE(eq::presets_for(svt).empty());
    const std::string log = vuq_roraravu_test::FrontEnd::get().read_log();
    for (const char* level : {"Low", "Medium", "High"}) {
        EXPECT_NE(log.find(std::string("DEBUG [vuq_roraravu::ui::encoder_qualities] Ignore encoder 'svtav1enc' quality '") +
                           level + "' - unknown property key 'cqp'"),
                  std::string::npos)
            << level;
    }
    // The levels that fit stay: a segmented encoder without "const-quality" keeps its three
    // variable frame rate levels and so has no default level.
    const auto no_vbr = described_with("vuqnvh264enc", kVideoEncoder,
                                  {property("rc-mode", enum_type(0)), property("tune", enum_type(0)),
                                   property("preset", enum_type(0)), property("gop-size", i32_type(30)),
                                   property("qp-const-i", i32_type(-1)), property("qp-const-p", i32_type(-1)),
                                   property("qp-const-b", i32_type(-1))});
    const auto kept = eq::presets_for(no_vbr);
    EXPECT_EQ(labels(kept), (std::vector<std::string>{"Variable Frame Rate - Low", "Variable Frame Rate - Medium",
                                                      "Variable Frame Rate - High"}));
    // default_preset gives null when no remaining level is marked as default.
    EXPECT_EQ(eq::default_preset(kept), nullptr);
}

// ---------------------------------------------------------------------------------------------
// The source a chosen element starts with.

TEST_F(Presets, AVideoSourceGetsTheBestEncoderPresentAtItsDefaultLevel) {
    const Properties framerate = [] {
        Properties p;
        p.insert("framerate", Property::fraction_i32(v4::property::FractionI32(25, 1)));
        return p;
    }();
    struct Case {
        std::vector<ElementDescription> available;
        const char* encoder;
        const char* level;
    };
    const Case cases[] = {
        {{nvenc("nvh264enc"), nvenc("nvh265enc")}, "nvh265enc", "Medium"},
        {{nvenc("nvh264enc"), nvenc("nvh265enc"), segmented("vuqnvh264enc")}, "vuqnvh264enc",
         "Variable Bit Rate - Medium"},
        {{nvenc("nvh264enc"), segmented("vuqnvh265enc"), nvenc("nvh265enc"), segmented("vuqnvh264enc")},
         "vuqnvh265enc", "Variable Bit Rate - Medium"},
    };
    for (const auto& c : cases) {
        // For each case: no source properties; one "src" pad whose filter fixes the open framerate
        // to 25/1; and the chosen encoder at exactly its default level's properties, with no
        // filter of its own.
        const v4::source::Source source = sc::default_source_for(video_source(), c.available);
        EXPECT_EQ(source.key, "videosource");
        EXPECT_TRUE(source.properties.empty());
        ASSERT_EQ(source.pads.size(), 1u) << c.encoder;
        EXPECT_EQ(source.pads[0].name, "src");
        EXPECT_EQ(source.pads[0].caps_filter, v4::capability::Capability::any_media_type_and_feature(framerate));
        ASSERT_TRUE(source.pads[0].encoder.has_value()) << c.encoder;
        EXPECT_EQ(source.pads[0].encoder->key, c.encoder);
        // The dereference relies on the expected encoder being in the available list, which holds
        // for every case above.
        const auto& chosen = *std::find_if(c.available.begin(), c.available.end(), [&](const ElementDescription& e) {
            return e->spec.key.as_str() == c.encoder;
        });
        const auto presets = eq::presets_for(chosen);
        ASSERT_NE(eq::default_preset(presets), nullptr);
        EXPECT_EQ(eq::default_preset(presets)->label, c.level);
        EXPECT_EQ(source.pads[0].encoder->properties, eq::default_preset(presets)->properties);
        EXPECT_EQ(source.pads[0].encoder->caps_filter, v4::capability::Capability::any());
    }
}

// The rate range 1 to 192000 becomes 48000 and the channel range 1 to 8 becomes 2. opusenc is
// chosen because nvh265enc is a video encoder. The size check shows that the Medium level only
// overrides opusenc's defaults and adds no keys.
TEST_F(Presets, AnAudioSourceGetsRateChannelsAndOpus) {
    const auto audio = described_with(
        "audiosource", MediaType::SOURCE | MediaType::MEDIA_AUDIO, {},
        {pad("src", caps("audio/x-raw", {{"rate", Caps::RangeI32{{1, 192000, 1}}},
                                         {"channels", Caps::RangeI32{{1, 8, 1}}}}))});
    const std::vector<ElementDescription> available = {reported_element("opusenc"), nvenc("nvh265enc")};
    const auto source = sc::default_source_for(audio, available);
    ASSERT_EQ(source.pads.size(), 1u);
    Properties filter;
    filter.insert("rate", Property::i32(48000));
    filter.insert("channels", Property::i32(2));
    EXPECT_EQ(source.pads[0].caps_filter, v4::capability::Capability::any_media_type_and_feature(filter));
    ASSERT_TRUE(source.pads[0].encoder.has_value());
    EXPECT_EQ(source.pads[0].encoder->key, "opusenc");
    EXPECT_EQ(value_of(source.pads[0].encoder->properties, "bitrate"), Property::i32(128000));
    EXPECT_EQ(source.pads[0].encoder->properties.size(),
              vuq_roraravu::ui::widget_helpers::default_property_values(*reported_element("opusenc")).size());
}

// The fixed rate has nothing to choose. The channels are a 64-bit range, which is left open. The
// sink pad and the "src_%u" request pad are skipped. Only with an encoder does "src" become a
// stream, with no filter.
TEST_F(Presets, FixedFieldsStayOpenAndPadsWithNothingToSetAreLeftOut) {
    const auto fixed = described_with(
        "fixedsource", MediaType::SOURCE | MediaType::MEDIA_AUDIO, {},
        {pad("src", caps("audio/x-raw", {{"rate", Caps::I32{44100}}, {"channels", Caps::RangeI64{{1, 2, 1}}}})),
         pad("sink", caps("audio/x-raw", {{"rate", Caps::RangeI32{{1, 9, 1}}}}), v4::element_spec::PadDirection::Sink),
         pad("src_%u", caps("audio/x-raw", {{"rate", Caps::RangeI32{{1, 9, 1}}}}))});
    // No encoder present: the fixed rate, the 64-bit channel range, the sink and the request pad
    // give nothing, so there is no stream.
    EXPECT_TRUE(sc::default_source_for(fixed, {}).pads.empty());
    // With an encoder the stream is there, without a filter.
    const std::vector<ElementDescription> opus = {reported_element("opusenc")};
    const auto source = sc::default_source_for(fixed, opus);
    ASSERT_EQ(source.pads.size(), 1u);
    EXPECT_EQ(source.pads[0].name, "src");
    EXPECT_EQ(source.pads[0].caps_filter, v4::capability::Capability::any());
    EXPECT_EQ(source.pads[0].encoder->key, "opusenc");
}

TEST_F(Presets, SourcesWithAnyCapsTakeTheirKindFromTheirMediaFlags) {
    const auto& elements = vuq_roraravu_test::reported_elements();
    // autoaudiosrc and pipewiresrc offer ANY caps; an audio source must get the audio encoder
    // even though a video encoder comes first in the order.
    struct Case {
        const char* source;
        const char* encoder;
    };
    for (const auto& c : {Case{"autoaudiosrc", "opusenc"}, Case{"pipewiresrc", "vp8enc"}}) {
        const auto found = std::find_if(elements.begin(), elements.end(),
                                        [&](const ElementDescription& e) { return e->spec.key.as_str() == c.source; });
        // ADD_FAILURE instead of ASSERT, so the other source is still checked when one is missing.
        if (found == elements.end()) {
            ADD_FAILURE() << "the service reports no " << c.source;
            continue;
        }
        const auto source = sc::default_source_for(*found, elements);
        ASSERT_EQ(source.pads.size(), 1u) << c.source;
        ASSERT_TRUE(source.pads[0].encoder.has_value()) << c.source;
        EXPECT_EQ(source.pads[0].encoder->key, c.encoder) << c.source;
    }
    // An element that says both kinds, or neither, gets no encoder for such a pad.
    for (MediaType media : {MediaType::MEDIA_AUDIO | MediaType::MEDIA_VIDEO, MediaType::empty()}) {
        const auto unsure = described_with("unsure", MediaType::SOURCE | media, {}, {pad("src", v4::capability_spec::Spec::Any{})});
        EXPECT_TRUE(sc::default_source_for(unsure, elements).pads.empty());
    }
}

TEST_F(Presets, TheScreenOfThisMachineGetsTheSoftwareVideoEncoderOfTheOrder) {
    const auto& elements = vuq_roraravu_test::reported_elements();
    // The first encoder of the order that this machine's service reports as a video encoder.
    std::string expected;
    // Mirrors the choice for a video pad: the first name in AUTO_ENCODER_ORDER that the service
    // reports with both the encoder and the video flag. On this machine that must be vp8enc.
    for (std::string_view name : sc::AUTO_ENCODER_ORDER) {
        if (std::any_of(elements.begin(), elements.end(), [&](const ElementDescription& e) {
                return e->spec.key.as_str() == name && e->spec.media_type.contains(kVideoEncoder);
            })) {
            expected = name;
            break;
        }
    }
    EXPECT_EQ(expected, "vp8enc");
    const auto source = sc::default_source_for(reported_element("ximagesrc"), elements);
    EXPECT_EQ(source.key, "ximagesrc");
    ASSERT_EQ(source.pads.size(), 1u);
    EXPECT_EQ(source.pads[0].name, "src");
    Properties framerate;
    framerate.insert("framerate", Property::fraction_i32(v4::property::FractionI32(25, 1)));
    EXPECT_EQ(source.pads[0].caps_filter, v4::capability::Capability::any_media_type_and_feature(framerate));
    ASSERT_TRUE(source.pads[0].encoder.has_value());
    EXPECT_EQ(source.pads[0].encoder->key, "vp8enc");
    // 30 is the default level's max-quantizer, unlike the 17 of vp8enc's High level in the thread
    // test.
    EXPECT_EQ(value_of(source.pads[0].encoder->properties, "max-quantizer"), Property::i32(30));
}

}  // namespace
