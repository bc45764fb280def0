// The per-pad video and audio chains: their elements and pads, the encoder caps filter, the
// converter tuning, outputs the encoder adds later, and the two video chain probes.

#include "support.hpp"
#include "test_encoder.hpp"

#include "gst_audio/audio_bin.hpp"
#include "gst_helper/element_walk.hpp"
#include "gst_helper/helpers.hpp"
#include "gst_helper/link_bin_to_sink.hpp"
#include "gst_video/probes.hpp"
#include "gst_video/video_bin.hpp"

#include <gst/check/gstharness.h>
#include <gst/video/video.h>
#include <fmt/format.h>

#include <algorithm>

namespace {

namespace v4 = roraravu_common::configuration::version4;
using namespace vuq_roraravu_service_lib;
using gst_helper::adopt;
using gst_helper::Ref;
using v4::capability::Capability;

// Fixture for the chain tests: each test builds a video or audio bin from a source and pad
// description, then inspects the elements, pads and caps the bin ended up with.
class Chains : public ::testing::Test {
protected:
    // Every test here creates elements, so the service's GStreamer set-up must run first; the
    // helper does the work once per process and fails the test if initialisation failed.
    void SetUp() override { service_test::start_service_gstreamer(); }

    static Ref<GstCaps> caps(const char* text) { return Ref<GstCaps>(gst_caps_from_string(text)); }

    // Gives the caps' text form, which is "ANY" or "EMPTY" for those special caps; the
    // expectations below compare against that.
    static std::string text(GstCaps* c) {
        gchar* t = gst_caps_to_string(c);
        std::string out = t;
        g_free(t);
        return out;
    }

    // The video and audio bins are built against the src template of the source's factory; the
    // element made here only gives access to its class.
    static GstPadTemplate* src_template(const char* factory) {
        Ref<GstElement> element = adopt(gst_element_factory_make(factory, nullptr));
        // Classes stay alive for the process, and so do their templates.
        return gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(element.get()), "src");
    }

    // A pad description named "src"; an empty capability means the pad sets no caps filter of its
    // own.
    static v4::source::Pad pad(std::optional<v4::encoder::Encoder> encoder, Capability filter = {}) {
        return v4::source::Pad{"src", std::move(filter), std::move(encoder)};
    }

    // An encoder description with the factory key, no properties, and an optional caps filter for
    // its input.
    static v4::encoder::Encoder encoder(std::string key, Capability filter = {}) {
        return v4::encoder::Encoder{std::move(key), {}, std::move(filter)};
    }

    // Factory names of the elements a stream passes in the bin, inner bins flattened.
    static std::vector<std::string> chain_of(GstElement* bin) {
        // Starts at the element behind the bin's "sink" ghost pad and steps to the peer of each
        // element's first src pad. Only one branch is followed after a tee, and the walk stops at
        // an element with no src pad or an unlinked one.
        std::vector<std::string> names;
        Ref<GstPad> ghost = adopt(gst_element_get_static_pad(bin, "sink"));
        Ref<GstPad> pad = adopt(gst_ghost_pad_get_target(GST_GHOST_PAD(ghost.get())));
        while (pad) {
            Ref<GstElement> element = adopt(gst_pad_get_parent_element(pad.get()));
            // A pad with no parent element ends the walk.
            if (!element) break;
            GstElementFactory* factory = gst_element_get_factory(element.get());
            // Elements made without a factory, such as plain bins, are listed as "bin".
            names.push_back(factory != nullptr ? GST_OBJECT_NAME(factory) : "bin");
            auto pads = gst_helper::src_pads_snapshot(element.get());
            if (pads.empty()) break;
            Ref<GstPad> peer = adopt(gst_pad_get_peer(pads.front().get()));
            if (!peer) break;
            // Through the inner bin's ghost pads down to the real element.
            while (GST_IS_GHOST_PAD(peer.get())) peer = adopt(gst_ghost_pad_get_target(GST_GHOST_PAD(peer.get())));
            pad = std::move(peer);
        }
        return names;
    }

    // The caps of the encoder caps filter, the capsfilter inside the inner encoder bin.
    static std::string encoder_filter_caps(GstElement* chain) {
        // Returns "none" when no capsfilter is found. Capsfilters placed directly in the chain are
        // skipped, so the caps reported are those of the first capsfilter found inside a child
        // bin.
        auto filters = gst_helper::elements_of_factory(GST_BIN(chain), "capsfilter");
        if (!filters) return "none";
        for (const auto& filter : *filters) {
            if (GST_OBJECT_PARENT(filter.get()) == GST_OBJECT(chain)) continue;
            Ref<GstCaps> c;
            // Reads the filter's "caps" property into the Ref, which then holds the returned
            // reference.
            g_object_get(filter.get(), "caps", c.out(), nullptr);
            return text(c.get());
        }
        return "none";
    }

    // Names of the element's src pads at the moment of the snapshot, used to see which outputs the
    // bin exposes.
    static std::vector<std::string> src_pad_names(GstElement* element) {
        std::vector<std::string> names;
        for (const auto& p : gst_helper::src_pads_snapshot(element)) names.push_back(GST_OBJECT_NAME(p.get()));
        return names;
    }
};

TEST_F(Chains, VideoChainHasTimestamperFilterAndTunedEncoderBin) {
    v4::source::Source source{"videotestsrc", {}, {}};
    // Source id 0 with an openh264enc encoder and no caps filters; the expected walk passes
    // through the encoder bin's elements, flattened by chain_of.
    auto bin = gst_video::create_video_bin(source, 0, pad(encoder("openh264enc")), src_template("videotestsrc"));
    ASSERT_TRUE(bin) << bin.error().full_text();
    EXPECT_EQ(chain_of(bin->get()), (std::vector<std::string>{"vuqabstimestamper", "capsfilter", "queue",
                                                              std::string(gst_video::converter_factory_name()),
                                                              "capsfilter", "queue", "videocrop", "openh264enc"}));
    EXPECT_EQ(src_pad_names(bin->get()), std::vector<std::string>{"src"});
    // Building the bin leaves it in the NULL state, so nothing runs until a pipeline takes it.
    EXPECT_EQ(GST_STATE(bin->get()), GST_STATE_NULL);

    // The encoder caps filter fixes only the pixel format both sides know.
    EXPECT_EQ(encoder_filter_caps(bin->get()), "video/x-raw, format=(string)I420");
    Ref<GstElement> converter =
        gst_helper::find_element_by_factory(GST_BIN(bin->get()), gst_video::converter_factory_name());
    ASSERT_TRUE(converter);

    // Threads and dither are checked only when the converter factory is videoconvertscale. A
    // dither value of 0 is the enum's "none" method.
    if (gst_video::converter_factory_name() == "videoconvertscale") {
        guint threads = 0;
        gint dither = -1;
        g_object_get(converter.get(), "n-threads", &threads, "dither", &dither, nullptr);
        EXPECT_EQ(threads, gst_video::converter_thread_count());
        EXPECT_EQ(dither, 0);
    }
}

// Shows how the encoder bin's capsfilter is chosen from the pad filter and the encoder's own
// filter.
TEST_F(Chains, EncoderCapsFilterRule) {
    v4::source::Source source{"videotestsrc", {}, {}};
    struct Case {
        const char* what;
        Capability pad_filter;
        Capability encoder_filter;
        const char* expected;
    };
    // Case one: NV12 and I420 on the pad narrow to I420, the format the encoder also takes. Case
    // two: BGRx shares nothing, so the filter is left as ANY. Case three: an encoder filter is
    // copied as it stands.
    const std::vector<Case> cases{
        {"formats in common", Capability::string("video/x-raw, format=(string){ NV12, I420 }"), {},
         "video/x-raw, format=(string)I420"},
        {"no format in common", Capability::string("video/x-raw, format=(string)BGRx"), {}, "ANY"},
        {"configured caps are used unchanged", {},
         Capability::string("video/x-raw, width=(int)64, height=(int)48"), "video/x-raw, width=(int)64, height=(int)48"},
    };
    for (const Case& c : cases) {
        // No source id is given here, so the rule is the same whether or not an id exists.
        auto bin = gst_video::create_video_bin(source, std::nullopt, pad(encoder("openh264enc", c.encoder_filter), c.pad_filter),
                                               src_template("videotestsrc"));
        ASSERT_TRUE(bin) << c.what << ": " << bin.error().full_text();
        EXPECT_EQ(encoder_filter_caps(bin->get()), c.expected) << c.what;
    }
}

// A bin whose encoder has no output at build time exposes no src pad. Each output requested later
// appears as src_1, src_2, src_3, numbered from one, whatever the tee calls its own pads.
TEST_F(Chains, EncoderOutputsAddedLaterAreNumberedFromOne) {
    // tee stands in for an encoder that has no output when the chain is built.
    v4::source::Source source{"videotestsrc", {}, {}};
    auto bin = gst_video::create_video_bin(source, 3, pad(encoder("tee")), src_template("videotestsrc"));
    ASSERT_TRUE(bin) << bin.error().full_text();
    EXPECT_TRUE(src_pad_names(bin->get()).empty());
    Ref<GstElement> tee = gst_helper::find_element_by_factory(GST_BIN(bin->get()), "tee");
    ASSERT_TRUE(tee);
    std::vector<Ref<GstPad>> requested;
    for (int i = 0; i < 3; ++i) requested.push_back(adopt(gst_element_request_pad_simple(tee.get(), "src_%u")));
    EXPECT_EQ(src_pad_names(bin->get()), (std::vector<std::string>{"src_1", "src_2", "src_3"}));
    // The requested tee pads are handed back before the bin and the refs go away.
    for (auto& p : requested) gst_element_release_request_pad(tee.get(), p.get());
}

// The tee output that exists when the bin is linked to the split sink takes its main "video" pad.
// The two outputs requested afterwards are linked as well and land on "video_aux_%u" pads.
TEST_F(Chains, LaterOutputsReachTheSplitSinkAsAuxiliaryVideoStreams) {
    v4::source::Source source{"videotestsrc", {}, {}};
    auto bin = gst_video::create_video_bin(source, 0, pad(encoder("tee")), src_template("videotestsrc"));
    ASSERT_TRUE(bin);
    Ref<GstElement> tee = gst_helper::find_element_by_factory(GST_BIN(bin->get()), "tee");
    std::vector<Ref<GstPad>> outputs;
    outputs.push_back(adopt(gst_element_request_pad_simple(tee.get(), "src_%u")));

    Ref<GstElement> pipeline = adopt(gst_pipeline_new(nullptr));
    GstElement* split = gst_element_factory_make("vuqsplitsink", nullptr);
    // Matroska takes raw video, which is what tee passes on here.
    g_object_set(split, "muxer", gst_element_factory_make("matroskamux", nullptr), nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), split, bin->get(), nullptr);
    Ref<GstCaps> muxer_caps = caps("video/x-h264, stream-format=(string)avc");
    // Links the bin's existing tee output to the split sink as a video stream; release hands the
    // muxer caps reference over to the call.
    auto linked = gst_helper::link_bin_to_sink(pipeline.get(), bin->get(), "tee", gst_helper::StreamKind::Video,
                                               muxer_caps.release(), split);
    ASSERT_TRUE(linked) << linked.error().full_text();
    outputs.push_back(adopt(gst_element_request_pad_simple(tee.get(), "src_%u")));
    outputs.push_back(adopt(gst_element_request_pad_simple(tee.get(), "src_%u")));

    std::vector<std::string> templates;
    for (GList* item = split->sinkpads; item != nullptr; item = item->next) {
        auto* p = GST_PAD(item->data);
        EXPECT_TRUE(gst_pad_is_linked(p));
        templates.push_back(GST_PAD_TEMPLATE_NAME_TEMPLATE(GST_PAD_PAD_TEMPLATE(p)));
    }
    std::sort(templates.begin(), templates.end());
    // Sorted, "video" comes before the two auxiliary names, so one main and two auxiliary pads are
    // expected, each linked.
    EXPECT_EQ(templates, (std::vector<std::string>{"video", "video_aux_%u", "video_aux_%u"}));
}

// Checks that a bin given source id 4 fills the encoder's "segmentation-data" with empty regions
// and that id. A bin built with no id writes null, and a value set in the configuration replaces
// the generated one.
TEST_F(Chains, SegmentedEncodersGetTheSourceIdAndRegionsUnlessConfiguredOtherwise) {
    // The test encoder factory must exist before the bins that name it are built.
    ASSERT_TRUE(service_test::register_test_encoder("vuqtestsegenc"));
    auto data_of = [](GstElement* bin) {
        Ref<GstElement> enc = gst_helper::find_element_by_factory(GST_BIN(bin), "vuqtestsegenc");
        gchar* text = nullptr;
        g_object_get(enc.get(), "segmentation-data", &text, nullptr);
        std::string out = text != nullptr ? text : "";
        g_free(text);
        return out;
    };
    v4::source::Source source{"videotestsrc", {}, {}};
    auto recorded = gst_video::create_video_bin(source, 4, pad(encoder("vuqtestsegenc")), src_template("videotestsrc"));
    ASSERT_TRUE(recorded) << recorded.error().full_text();
    EXPECT_EQ(data_of(recorded->get()),
              R"({"stream_regions":{"rects":[],"size":{"width":0,"height":0}},"source_id":4})");
    auto probed = gst_video::create_video_bin(source, std::nullopt, pad(encoder("vuqtestsegenc")), src_template("videotestsrc"));
    ASSERT_TRUE(probed);
    EXPECT_NE(data_of(probed->get()).find(R"("source_id":null)"), std::string::npos);

    v4::encoder::Encoder configured = encoder("vuqtestsegenc");
    configured.properties.insert("segmentation-data", v4::property::Property::string("mine"));
    auto overridden = gst_video::create_video_bin(source, 4, pad(configured), src_template("videotestsrc"));
    ASSERT_TRUE(overridden);
    EXPECT_EQ(data_of(overridden->get()), "mine");
}

// tune_converter_child is called as a child-added handler: the parent, the new child, its name,
// and the thread count passed as user data.
TEST_F(Chains, ConverterTuningReachesConvertersInsideAChildBin) {
    Ref<GstElement> child = adopt(gst_bin_new(nullptr));
    GstElement* first = gst_element_factory_make("videoconvert", nullptr);
    GstElement* nested_bin = gst_bin_new(nullptr);
    GstElement* second = gst_element_factory_make("videoconvert", nullptr);
    gst_bin_add(GST_BIN(nested_bin), second);
    gst_bin_add_many(GST_BIN(child.get()), first, nested_bin, nullptr);
    // The call reaches both the converter placed directly in the child bin and the one nested a
    // level deeper.
    gst_video::tune_converter_child(nullptr, G_OBJECT(child.get()), "child", GUINT_TO_POINTER(5));
    for (GstElement* converter : {first, second}) {
        guint threads = 0;
        gint matrix = -1, chroma = -1;
        g_object_get(converter, "n-threads", &threads, "matrix-mode", &matrix, "chroma-mode", &chroma, nullptr);
        EXPECT_EQ(threads, 5u);
        EXPECT_EQ(matrix, 2);  // output-only
        EXPECT_EQ(chroma, 3);  // none
    }
    // Not a bin: left alone.
    Ref<GstElement> lone = adopt(gst_element_factory_make("videoconvert", nullptr));
    gst_video::tune_converter_child(nullptr, G_OBJECT(lone.get()), "lone", GUINT_TO_POINTER(5));
    guint threads = 0;
    g_object_get(lone.get(), "n-threads", &threads, nullptr);
    EXPECT_EQ(threads, 1u);
}

// format_caps_filter keeps each structure's media type, caps features and format, and drops other
// fields such as width. Structures that come out equal merge, so the two I420 entries become one,
// and caps with no format field give EMPTY.
TEST_F(Chains, FormatCapsFilterAndVideoCapsTest) {
    EXPECT_EQ(text(gst_video::format_caps_filter(
                       caps("video/x-raw(memory:CUDAMemory), format=(string){ NV12, Y444 }, width=(int)64").get())
                       .get()),
              "video/x-raw(memory:CUDAMemory), format=(string){ NV12, Y444 }");
    EXPECT_EQ(text(gst_video::format_caps_filter(caps("video/x-raw, format=(string)I420; video/x-raw, format=(string)I420, width=(int)8").get()).get()),
              "video/x-raw, format=(string)I420");
    EXPECT_EQ(text(gst_video::format_caps_filter(caps("image/jpeg, width=(int)8").get()).get()), "EMPTY");

    struct Case {
        const char* caps;
        bool video;
    };
    // is_video_caps counts image/jpeg and video/x-raw as video, but not a bare "video" name, ANY,
    // EMPTY, or caps that mix audio and video.
    for (const Case& c : {Case{"image/jpeg", true}, Case{"video/x-raw", true}, Case{"audio/x-raw", false},
                          Case{"video", false}, Case{"ANY", false}, Case{"EMPTY", false},
                          Case{"audio/x-raw; video/x-raw", false}}) {
        EXPECT_EQ(gst_video::is_video_caps(caps(c.caps).get()), c.video) << c.caps;
    }
}

// The audio chain order depends on whether a source id is given (taginject), whether the encoder
// has a filter (an extra capsfilter), and whether the source is live (a clock follower placed
// first).
TEST_F(Chains, AudioChainOrderTagAndOptionalEncoderFilter) {
    v4::source::Source source{"audiotestsrc", {}, {}};
    auto with_id =
        gst_audio::create_audio_bin(source, 0, pad(encoder("opusenc")), src_template("audiotestsrc"), false);
    ASSERT_TRUE(with_id) << with_id.error().full_text();
    EXPECT_EQ(chain_of(with_id->get()),
              (std::vector<std::string>{"vuqabstimestamper", "capsfilter", "taginject", "queue", "audioconvert",
                                        "audioresample", "queue", "opusenc"}));
    EXPECT_EQ(src_pad_names(with_id->get()), std::vector<std::string>{"src"});

    // Without a source id no taginject is placed, and the encoder's 48 kHz filter adds a
    // capsfilter after the resampler.
    auto without_id = gst_audio::create_audio_bin(
        source, std::nullopt, pad(encoder("opusenc", Capability::string("audio/x-raw, rate=(int)48000"))),
        src_template("audiotestsrc"), false);
    ASSERT_TRUE(without_id);
    EXPECT_EQ(chain_of(without_id->get()),
              (std::vector<std::string>{"vuqabstimestamper", "capsfilter", "queue", "audioconvert", "audioresample",
                                        "capsfilter", "queue", "opusenc"}));

    // A live source's chain starts with the clock follower, which the bin's sink pad leads to.
    auto live = gst_audio::create_audio_bin(source, 0, pad(encoder("opusenc")), src_template("audiotestsrc"), true);
    ASSERT_TRUE(live) << live.error().full_text();
    EXPECT_EQ(chain_of(live->get()),
              (std::vector<std::string>{"vuqaudioclockfollower", "vuqabstimestamper", "capsfilter", "taginject",
                                        "queue", "audioconvert", "audioresample", "queue", "opusenc"}));
}

// Audio sources count as live when they capture in real time. audiotestsrc counts only with
// "is-live" set, pulsesrc and pipewiresrc count as they are, and filesrc and a pass-through
// identity do not.
TEST_F(Chains, LiveAudioSourcesAreThoseThatCaptureAsTimeGoesBy) {
    struct Case {
        const char* factory;
        const char* live_property;  // "is-live" set to true when given
        bool live;
    };
    for (const Case& c : {Case{"audiotestsrc", nullptr, false}, Case{"audiotestsrc", "is-live", true},
                          Case{"pulsesrc", nullptr, true},
                          Case{"pipewiresrc", nullptr, true}, Case{"filesrc", nullptr, false},
                          Case{"identity", nullptr, false}}) {
        Ref<GstElement> element = adopt(gst_element_factory_make(c.factory, nullptr));
        ASSERT_TRUE(element) << c.factory;
        // The property is set before the check, so the element's current configuration is what
        // decides.
        if (c.live_property != nullptr) g_object_set(element.get(), c.live_property, TRUE, nullptr);
        EXPECT_EQ(gst_audio::is_live_source(element.get()), c.live) << c.factory;
    }
}

TEST_F(Chains, TheAudioTagCarriesTheSourceId) {
    v4::source::Source source{"audiotestsrc", {}, {}};
    auto bin =
        gst_audio::create_audio_bin(source, 7, pad(encoder("identity")), src_template("audiotestsrc"), false);
    ASSERT_TRUE(bin) << bin.error().full_text();
    GstHarness* h = gst_harness_new_with_element(bin->get(), "sink", "src");
    // With mono S16LE at 48000 Hz, 10 ms is 480 samples of 2 bytes, which matches the 960-byte
    // buffer below.
    gst_harness_set_src_caps_str(h, "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)48000, channels=(int)1");
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 960, nullptr);
    GST_BUFFER_PTS(buffer) = 0;
    GST_BUFFER_DURATION(buffer) = 10 * GST_MSECOND;
    ASSERT_EQ(gst_harness_push(h, buffer), GST_FLOW_OK);
    // Events travel ahead of the buffer through the chain's queues.
    gst_buffer_unref(gst_harness_pull(h));
    std::string id;
    // Every queued event is drained and only the tag event carrying SOURCE_ID is kept; the id
    // travels as the text "7".
    while (GstEvent* event = gst_harness_try_pull_event(h)) {
        if (GST_EVENT_TYPE(event) == GST_EVENT_TAG) {
            GstTagList* list = nullptr;
            gst_event_parse_tag(event, &list);
            gchar* value = nullptr;
            if (gst_tag_list_get_string(list, "SOURCE_ID", &value)) {
                id = value;
                g_free(value);
            }
        }
        gst_event_unref(event);
    }
    EXPECT_EQ(id, "7");
    gst_harness_teardown(h);
}

// The caps-change probe on a pass-through element.
class CapsChangeProbe : public Chains {
protected:
    // The probe sits on the sink pad of a pass-through identity, so its effect on caps and EOS can
    // be seen at the harness output. It shares its state with the test.
    void SetUp() override {
        Chains::SetUp();
        state_ = std::make_shared<gst_video::CapsChangeState>();
        h_ = gst_harness_new("identity");
        Ref<GstPad> sink = adopt(gst_element_get_static_pad(h_->element, "sink"));
        gst_video::install_probe(sink.get(), gst_video::caps_change_probe, state_);
    }
    void TearDown() override { gst_harness_teardown(h_); }

    // Pushes a small buffer and reports whether one came out at the other end, which shows the
    // stream still flows.
    bool push() {
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 16, nullptr);
        gst_harness_push(h_, buffer);
        GstBuffer* out = gst_harness_try_pull(h_);
        if (out != nullptr) gst_buffer_unref(out);
        return out != nullptr;
    }

    // Drains every event the harness has received so far and returns their types in order.
    std::vector<GstEventType> events() {
        std::vector<GstEventType> types;
        while (GstEvent* event = gst_harness_try_pull_event(h_)) {
            types.push_back(GST_EVENT_TYPE(event));
            gst_event_unref(event);
        }
        return types;
    }

    GstHarness* h_ = nullptr;
    std::shared_ptr<gst_video::CapsChangeState> state_;  // made once GStreamer is initialised
};

// A pixel format change at the same size is let through. The state keeps the first caps seen, and
// the change is written to the log.
TEST_F(CapsChangeProbe, FormatChangePassesAndKeepsTheFirstCaps) {
    gst_harness_set_src_caps_str(h_, "video/x-raw, format=(string)NV12, width=(int)1920, height=(int)1080");
    EXPECT_TRUE(push());
    gst_harness_set_src_caps_str(h_, "video/x-raw, format=(string)I420, width=(int)1920, height=(int)1080");
    EXPECT_TRUE(push());
    EXPECT_EQ(text(state_->first_caps.get()), "video/x-raw, format=(string)NV12, width=(int)1920, height=(int)1080");
    EXPECT_FALSE(state_->eos_sent);
    EXPECT_NE(service_test::log_text().find("Caps changed old: video/x-raw, format=(string)NV12"), std::string::npos);
}

TEST_F(CapsChangeProbe, ResolutionChangeEndsTheStream) {
    gst_harness_set_src_caps_str(h_, "video/x-raw, width=(int)1920, height=(int)1080");
    EXPECT_TRUE(push());
    (void)events();
    gst_harness_set_src_caps_str(h_, "video/x-raw, width=(int)1280, height=(int)720");
    const auto after = events();
    // The change from 1920x1080 to 1280x720 makes the probe send EOS, and the new caps event is
    // not passed downstream.
    EXPECT_NE(std::find(after.begin(), after.end(), GST_EVENT_EOS), after.end());
    EXPECT_EQ(std::find(after.begin(), after.end(), GST_EVENT_CAPS), after.end());
    EXPECT_TRUE(state_->eos_sent);
    EXPECT_NE(service_test::log_text().find("Cannot change resolution during recording, send EOS"), std::string::npos);
}

// Caps without width and height give no size to compare, so a change in another field never ends
// the stream.
TEST_F(CapsChangeProbe, CapsWithoutSizeNeverEndTheStream) {
    gst_harness_set_src_caps_str(h_, "image/jpeg");
    EXPECT_TRUE(push());
    gst_harness_set_src_caps_str(h_, "image/jpeg, framerate=(fraction)30/1");
    EXPECT_TRUE(push());
    EXPECT_FALSE(state_->eos_sent);
}

// Two caps events arrive before any buffer. At the first buffer the probe copies the latest caps,
// I420, into the capsfilter and removes itself.
TEST_F(Chains, FixateProbePinsTheLatestCapsAtTheFirstBufferAndRemovesItself) {
    GstHarness* h = gst_harness_new("capsfilter");
    Ref<GstPad> sink = adopt(gst_element_get_static_pad(h->element, "sink"));
    auto state = std::make_shared<gst_video::FixateEncoderCapsState>(h->element);
    state->set_probe_id(gst_video::install_probe(sink.get(), gst_video::fixate_encoder_caps_probe, state));
    gst_harness_set_src_caps_str(h, "video/x-raw, format=(string)NV12, width=(int)8, height=(int)8");
    gst_harness_set_src_caps_str(h, "video/x-raw, format=(string)I420, width=(int)8, height=(int)8");
    // An 8x8 I420 frame is 64 luma bytes plus two 16-byte chroma planes, which makes the 96 bytes
    // pushed here.
    EXPECT_EQ(gst_harness_push(h, gst_buffer_new_allocate(nullptr, 96, nullptr)), GST_FLOW_OK);
    Ref<GstCaps> pinned;
    g_object_get(h->element, "caps", pinned.out(), nullptr);
    EXPECT_EQ(text(pinned.get()), "video/x-raw, format=(string)I420, width=(int)8, height=(int)8");
    {
        std::lock_guard lock(state->probe_id_mutex);
        EXPECT_FALSE(state->probe_id);
    }
    // Removed: the state is now held by this test alone.
    EXPECT_EQ(state.use_count(), 1);
    gst_harness_teardown(h);
}

// The crop before the encoder follows every size and format the stream negotiates: it drops the
// last column or row that a chroma-subsampled format cannot cover, and nothing else.
TEST_F(Chains, EvenFrameCropFollowsTheNegotiatedSizeAndFormat) {
    // The probe is told which encoder follows, and that name appears in its log line.
    GstHarness* h = gst_harness_new("videocrop");
    Ref<GstPad> sink = adopt(gst_element_get_static_pad(h->element, "sink"));
    gst_video::install_event_probe(sink.get(), gst_video::even_frame_crop_probe,
                                   std::make_shared<gst_video::EvenFrameCropState>(h->element, "x264enc"));
    struct Case {
        const char* format;
        int width;
        int height;
        int out_width;
        int out_height;
    };
    // Worked cases: I420 subsamples both ways, so 1366x767 becomes 1366x766. YUY2 subsamples only
    // horizontally, so 641x481 becomes 640x481. Y41B covers columns in fours, so 643 becomes 640.
    // Y444 and BGRx pass unchanged. I420 641x481 is repeated after BGRx to check that cropping
    // starts again after an uncropped size.
    const Case cases[] = {
        {"I420", 1366, 767, 1366, 766}, {"I420", 641, 481, 640, 480}, {"I420", 640, 480, 640, 480},
        {"NV12", 5, 3, 4, 2},           {"YUY2", 641, 481, 640, 481}, {"Y41B", 643, 481, 640, 481},
        {"Y444", 641, 481, 641, 481},   {"BGRx", 641, 481, 641, 481}, {"I420", 641, 481, 640, 480},
        // Nothing would be left: the frame passes whole, for the encoder to refuse by name.
        {"I420", 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        const std::string in = fmt::format("video/x-raw, format=(string){}, width=(int){}, height=(int){}, "
                                           "framerate=(fraction)30/1", c.format, c.width, c.height);
        gst_harness_set_src_caps_str(h, in.c_str());
        GstVideoInfo info;
        // The buffer size comes from the negotiated video info, so each pushed frame is the full
        // size its caps describe.
        ASSERT_TRUE(gst_video_info_from_caps(&info, caps(in.c_str()).get())) << in;
        ASSERT_EQ(gst_harness_push(h, gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr)),
                  GST_FLOW_OK) << in;
        gst_buffer_unref(gst_harness_pull(h));
        // The caps on the harness's sink pad are what videocrop sends out, so they show the size
        // after cropping.
        Ref<GstCaps> out(gst_pad_get_current_caps(h->sinkpad));
        ASSERT_TRUE(out) << in;
        int width = 0;
        int height = 0;
        gst_structure_get_int(gst_caps_get_structure(out.get(), 0), "width", &width);
        gst_structure_get_int(gst_caps_get_structure(out.get(), 0), "height", &height);
        EXPECT_EQ(width, c.out_width) << in;
        EXPECT_EQ(height, c.out_height) << in;
    }
    gst_harness_teardown(h);
    // A crop is said in the log; frames that pass whole are not mentioned.
    const std::string log = service_test::log_text();
    // The cropped 1366x767 case must be logged with both the old and new sizes and the encoder's
    // name.
    EXPECT_NE(log.find("1366x767 I420 frames have a size their subsampled chroma does not cover: the last row is "
                       "dropped before x264enc, the video is 1366x766"),
              std::string::npos)
        << log;
    // 640x480 I420 needs no crop, so it must not appear in the log.
    EXPECT_EQ(log.find("640x480 I420 frames"), std::string::npos) << log;
}

} // namespace
