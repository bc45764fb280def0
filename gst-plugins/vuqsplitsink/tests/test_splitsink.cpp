// The split sink element: properties, the start check, pad requests and naming, internal
// failure, key-unit alignment of auxiliary video pads, and registration.

#include "splitsink_test_support.hpp"

#include <gst/check/gstharness.h>
#include <gst/check/gsttestclock.h>
#include <gst/video/video.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

using test_support::error_texts;
using test_support::inner_sink;
using test_support::string_property;
using test_support::TempDir;

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new test_support::GstEnvironment);

constexpr const char* default_pattern = "{VIDEO}/recording_{Y}-{m}-{d}_{H}_{M}.mkv";

GstElement* new_split_sink() {
    GstElement* element = gst_element_factory_make("vuqsplitsink", nullptr);
    return GST_ELEMENT(gst_object_ref_sink(element));
}

// A split sink that writes into `dir`.
GstElement* new_split_sink_in(const TempDir& dir) {
    GstElement* sink = new_split_sink();
    g_object_set(sink, "location", (dir.path() + "/x.mkv").c_str(), nullptr);
    return sink;
}

GstEvent* key_unit_request(GstClockTime running_time, guint count) {
    return gst_video_event_new_upstream_force_key_unit(running_time, TRUE, count);
}

// Running times of the key-unit requests that reached the harness's upstream end so far.
std::vector<GstClockTime> requests_received(GstHarness* h) {
    std::vector<GstClockTime> times;
    while (GstEvent* event = gst_harness_try_pull_upstream_event(h)) {
        GstClockTime running_time = GST_CLOCK_TIME_NONE;
        if (gst_video_event_parse_upstream_force_key_unit(event, &running_time, nullptr, nullptr)) {
            times.push_back(running_time);
        }
        gst_event_unref(event);
    }
    return times;
}

// A harness feeding one pad of the split sink. The split sink prerolls asynchronously (its inner
// element waits for the first file), so the harness links to the pad and leaves the element's
// state to the test.
GstHarness* harness_on(GstElement* sink, const char* template_name) {
    GstPad* pad = gst_element_request_pad_simple(sink, template_name);
    EXPECT_NE(pad, nullptr) << template_name;
    GstHarness* h = gst_harness_new_empty();
    gst_harness_add_element_sink_pad(h, pad);
    gst_object_unref(pad);
    return h;
}

// A harness without an element of its own would release the request pad it feeds from a
// missing element: it is moved to a plain pad first, and the split sink keeps its pads.
void teardown(GstHarness* h) {
    GstPad* peer = gst_pad_get_peer(h->srcpad);
    gst_pad_unlink(h->srcpad, peer);
    gst_object_unref(peer);
    GstPad* plain = gst_pad_new("detached", GST_PAD_SINK);
    gst_pad_link(h->srcpad, plain);
    gst_harness_teardown(h);
    gst_object_unref(plain);
}

// Starts and stops the split sink once: the inner element is stripped of its pads on the way
// down to READY, so that the pads requested before then count and ask without passing anything on.
void strip_inner_pads(GstElement* sink) {
    ASSERT_NE(gst_element_set_state(sink, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    ASSERT_EQ(gst_element_set_state(sink, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
}

// Takes the split sink down and lets go of it and of the harnesses feeding it.
void finish(GstElement* sink, std::initializer_list<GstHarness*> harnesses) {
    gst_element_set_state(sink, GST_STATE_NULL);
    for (GstHarness* h : harnesses) {
        teardown(h);
    }
    gst_object_unref(sink);
}

void push_buffers(GstHarness* h, int n) {
    for (int i = 0; i < n; ++i) {
        gst_harness_push(h, gst_buffer_new());
    }
}

} // namespace

TEST(SplitSink, Properties) {
    GstElement* sink = new_split_sink();
    GstElement* inner = inner_sink(sink);
    ASSERT_NE(inner, nullptr);

    EXPECT_EQ(string_property(G_OBJECT(sink), "location"), default_pattern);
    g_object_set(sink, "location", "/tmp/x_{Y}.mkv", nullptr);
    EXPECT_EQ(string_property(G_OBJECT(sink), "location"), "/tmp/x_{Y}.mkv");
    EXPECT_EQ(string_property(G_OBJECT(inner), "location"), "/tmp/x_{Y}.mkv");
    g_object_set(sink, "location", nullptr, nullptr);
    EXPECT_EQ(string_property(G_OBJECT(sink), "location"), default_pattern);
    g_object_set(sink, "location", "", nullptr);
    EXPECT_EQ(string_property(G_OBJECT(sink), "location"), "");

    struct Minutes {
        guint64 written;
        guint64 nanos;
    };
    for (const Minutes& m : {Minutes{5, 300'000'000'000ULL}, Minutes{0, 0},
                             Minutes{307'445'734ULL, 307'445'734ULL * 60'000'000'000ULL},
                             Minutes{307'445'735ULL, G_MAXUINT64}, Minutes{G_MAXUINT64, G_MAXUINT64}}) {
        g_object_set(sink, "max-size-time", m.written, nullptr);
        guint64 outer = 1;
        guint64 inner_value = 1;
        g_object_get(sink, "max-size-time", &outer, nullptr);
        g_object_get(inner, "max-size-time", &inner_value, nullptr);
        EXPECT_EQ(outer, m.nanos) << m.written;
        EXPECT_EQ(inner_value, m.nanos) << m.written;
    }

    gboolean keyframe_requests = FALSE;
    g_object_get(inner, "send-keyframe-requests", &keyframe_requests, nullptr);
    EXPECT_TRUE(keyframe_requests);

    GstElement* muxer = gst_element_factory_make("matroskamux", "the_muxer");
    g_object_set(sink, "muxer", muxer, nullptr);
    GstElement* read = nullptr;
    g_object_get(sink, "muxer", &read, nullptr);
    EXPECT_EQ(read, muxer);
    gst_object_unref(read);

    EXPECT_EQ(string_property(G_OBJECT(sink), "current-location"), "(null)");

    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "location");
    EXPECT_EQ(std::string(g_param_spec_get_blurb(spec)).size(), 190u);

    gst_object_unref(inner);
    gst_object_unref(sink);
}

// An empty pattern, or one that cannot be read, records nothing: not even under another name.
TEST(SplitSink, EmptyOrMalformedLocationRefusesToStart) {
    struct Case {
        const char* pattern;
        GstResourceError code;
        const char* message;
    };
    const Case cases[] = {
        {"", GST_RESOURCE_ERROR_OPEN_WRITE, "Location pattern is empty"},
        {"p_{Y.mkv", GST_RESOURCE_ERROR_SETTINGS,
         "Malformed location pattern \"p_{Y.mkv\": Placeholder at position 2 is not closed"},
        {"p_}{.mkv", GST_RESOURCE_ERROR_SETTINGS, "Malformed location pattern \"p_}{.mkv\": Single '}' at position 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        GstElement* pipeline = gst_pipeline_new(nullptr);
        GstElement* sink = gst_element_factory_make("vuqsplitsink", nullptr);
        gst_bin_add(GST_BIN(pipeline), sink);
        g_object_set(sink, "location", c.pattern, nullptr);
        EXPECT_EQ(gst_element_set_state(sink, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);

        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        ASSERT_NE(message, nullptr);
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        EXPECT_TRUE(g_error_matches(error, GST_RESOURCE_ERROR, c.code));
        EXPECT_STREQ(error->message, c.message);
        g_error_free(error);
        g_free(debug);
        gst_message_unref(message);
        gst_object_unref(bus);

        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
}

TEST(SplitSink, PadsAreNamedAfterTheInnerPads) {
    TempDir dir;
    GstElement* sink = new_split_sink();
    g_object_set(sink, "location", (dir.path() + "/x.mkv").c_str(), "muxer",
                 gst_element_factory_make("matroskamux", nullptr), nullptr);

    // The inner element names its pads after the muxer's, so the auxiliary video pads are
    // video_1, video_2 with the Matroska muxer; the names asked for are ignored.
    struct Request {
        const char* template_name;
        const char* asked_name;
        const char* expected;
    };
    std::vector<GstHarness*> harnesses;
    for (const Request& r : {Request{"audio_%u", nullptr, "audio_0"},
                             Request{"audio_%u", "audio_7", "audio_1"},
                             Request{"video", nullptr, "video"},
                             Request{"video_aux_%u", "video_aux_9", "video_1"},
                             Request{"video_aux_%u", nullptr, "video_2"},
                             Request{"subtitle_%u", nullptr, "subtitle_0"}}) {
        GstPadTemplate* templ = gst_element_get_pad_template(sink, r.template_name);
        ASSERT_NE(templ, nullptr) << r.template_name;
        GstPad* pad = gst_element_request_pad(sink, templ, r.asked_name, nullptr);
        ASSERT_NE(pad, nullptr) << r.template_name;
        EXPECT_STREQ(GST_PAD_NAME(pad), r.expected);
        EXPECT_STREQ(G_OBJECT_TYPE_NAME(pad), "GstVuqSplitSinkPadSink");
        GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(pad));
        ASSERT_NE(target, nullptr);
        EXPECT_STREQ(GST_PAD_NAME(target), r.expected);
        gst_object_unref(target);
        GstHarness* h = gst_harness_new_empty();
        gst_harness_add_element_sink_pad(h, pad);
        harnesses.push_back(h);
        gst_object_unref(pad);
    }
    // Every pad takes a stream.
    ASSERT_NE(gst_element_set_state(sink, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    for (GstHarness* h : harnesses) {
        gst_harness_set_src_caps_str(h, "video/x-h264");
    }
    gst_element_set_state(sink, GST_STATE_NULL);
    for (GstHarness* h : harnesses) {
        teardown(h);
    }

    GstPad* audio = gst_element_get_static_pad(sink, "audio_0");
    gst_element_release_request_pad(sink, audio);
    gst_object_unref(audio);
    EXPECT_EQ(gst_element_get_static_pad(sink, "audio_0"), nullptr);
    GstElement* inner = inner_sink(sink);
    EXPECT_EQ(gst_element_get_static_pad(inner, "audio_0"), nullptr);
    gst_object_unref(inner);
    gst_object_unref(sink);
}

TEST(SplitSink, RefusedPadRequestFailsTheElement) {
    GstElement* sink = new_split_sink();
    GstBus* bus = gst_bus_new();
    gst_element_set_bus(sink, bus);

    GstPad* video = gst_element_request_pad_simple(sink, "video");
    ASSERT_NE(video, nullptr);
    ASSERT_EQ(gst_element_set_state(sink, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    // The inner element has a single reference stream.
    EXPECT_EQ(gst_element_request_pad_simple(sink, "video"), nullptr);
    EXPECT_EQ(gst_element_request_pad_simple(sink, "audio_%u"), nullptr);
    // Upwards a failed element refuses; downwards it lets the pipeline stop.
    EXPECT_EQ(gst_element_set_state(sink, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    EXPECT_EQ(gst_element_set_state(sink, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);

    const auto texts = error_texts(bus);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0].rfind("Panicked: ", 0), 0u) << texts[0];
    for (std::size_t i = 1; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i], "Panicked");
    }
    gst_object_unref(video);
    gst_element_set_bus(sink, nullptr);
    gst_object_unref(bus);
    gst_object_unref(sink);
}

// Requests that leave the "video" pad are replayed on each "video_aux_%u" pad when that pad
// has received as many buffers as "video" had. The inner element is stripped of its pads on the
// way down to READY, so after one start and stop the pads count and forward nothing further,
// and the bookkeeping can be driven buffer by buffer.
TEST(SplitSink, KeyUnitRequestsReachAuxiliaryPadsAtTheSameFrame) {
    TempDir dir;
    GstElement* sink = new_split_sink_in(dir);
    GstHarness* video = harness_on(sink, "video");
    GstHarness* aux0 = harness_on(sink, "video_aux_%u");
    GstHarness* aux1 = harness_on(sink, "video_aux_%u");
    GstHarness* audio = harness_on(sink, "audio_%u");
    ASSERT_NO_FATAL_FAILURE(strip_inner_pads(sink));
    for (GstHarness* h : {video, aux0, aux1, audio}) {
        GstPad* pad = GST_PAD_PEER(h->srcpad);
        EXPECT_EQ(gst_ghost_pad_get_target(GST_GHOST_PAD(pad)), nullptr) << GST_PAD_NAME(pad);
    }
    ASSERT_NE(gst_element_set_state(sink, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    for (GstHarness* h : {video, aux0, aux1, audio}) {
        gst_harness_set_src_caps_str(h, "video/x-h264");
        requests_received(h);
    }
    GstPad* video_pad = GST_PAD_PEER(video->srcpad);

    push_buffers(video, 3);
    push_buffers(aux1, 5);
    gst_pad_push_event(video_pad, key_unit_request(1 * GST_SECOND, 1));
    EXPECT_EQ(requests_received(video), std::vector<GstClockTime>{1 * GST_SECOND});
    // aux1 is ahead: it is asked at once. aux0 lags: nothing yet.
    EXPECT_EQ(requests_received(aux1), std::vector<GstClockTime>{1 * GST_SECOND});
    EXPECT_TRUE(requests_received(aux0).empty());

    push_buffers(video, 2);
    gst_pad_push_event(video_pad, key_unit_request(2 * GST_SECOND, 2));
    push_buffers(video, 1);
    gst_pad_push_event(video_pad, key_unit_request(3 * GST_SECOND, 3));
    EXPECT_EQ(requests_received(video).size(), 2u);
    // Both later requests: 5 and 6 frames into video; aux1 has 5.
    EXPECT_EQ(requests_received(aux1), std::vector<GstClockTime>{2 * GST_SECOND});

    push_buffers(aux0, 2);
    EXPECT_TRUE(requests_received(aux0).empty());
    push_buffers(aux0, 1);
    EXPECT_EQ(requests_received(aux0), std::vector<GstClockTime>{1 * GST_SECOND});
    push_buffers(aux0, 1);
    EXPECT_TRUE(requests_received(aux0).empty());
    // One buffer making two requests due sends both, in the order they were made.
    gst_harness_push(aux0, gst_buffer_new_allocate(nullptr, 4, nullptr));
    gst_harness_push(aux0, gst_buffer_new());
    EXPECT_EQ(requests_received(aux0), (std::vector<GstClockTime>{2 * GST_SECOND, 3 * GST_SECOND}));
    push_buffers(aux1, 1);
    EXPECT_EQ(requests_received(aux1), std::vector<GstClockTime>{3 * GST_SECOND});

    // Requests through an auxiliary pad pass there and are copied nowhere; audio never gets any.
    gst_pad_push_event(GST_PAD_PEER(aux0->srcpad), key_unit_request(4 * GST_SECOND, 4));
    EXPECT_EQ(requests_received(aux0), std::vector<GstClockTime>{4 * GST_SECOND});
    push_buffers(aux1, 10);
    push_buffers(video, 10);
    EXPECT_TRUE(requests_received(aux1).empty());
    EXPECT_TRUE(requests_received(video).empty());
    EXPECT_TRUE(requests_received(audio).empty());

    // A request still pending when its pad goes is dropped with the pad.
    gst_pad_push_event(video_pad, key_unit_request(5 * GST_SECOND, 5));
    EXPECT_EQ(requests_received(aux1), std::vector<GstClockTime>{5 * GST_SECOND});
    EXPECT_TRUE(requests_received(aux0).empty());

    finish(sink, {video, aux0, aux1, audio});
}

// An encoder that places key frames rarely or never (VP8 with its automatic key frames off)
// would leave the whole recording unwritten in the inner element, which writes a stretch only
// once the next key frame comes. The "video" pad asks for a key unit once five seconds of running
// time have gone by without one, again after five more without, and not while key frames come;
// its auxiliary pads are asked at the same frame, as for the inner element's own requests.
TEST(SplitSink, VideoWithoutKeyFramesIsAskedForOneEveryFiveSecondsOfRunningTime) {
    TempDir dir;
    GstElement* sink = new_split_sink_in(dir);
    GstHarness* video = harness_on(sink, "video");
    GstHarness* aux = harness_on(sink, "video_aux_%u");
    GstHarness* audio = harness_on(sink, "audio_%u");
    ASSERT_NO_FATAL_FAILURE(strip_inner_pads(sink));
    ASSERT_NE(gst_element_set_state(sink, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    for (GstHarness* h : {video, aux, audio}) {
        gst_harness_set_src_caps_str(h, "video/x-vp8");
        requests_received(h);
    }
    // The pad reckons in running time (t below, counted from the stream's start), not in stream
    // time or timestamps: the segment plays at twice the speed, so that they run twice as fast,
    // and its running time starts at 30 s.
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    segment.rate = 2.0;
    segment.start = 100 * GST_SECOND;
    segment.time = 100 * GST_SECOND;
    segment.base = 30 * GST_SECOND;
    for (GstHarness* h : {video, aux, audio}) {
        ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_segment(&segment)));
    }
    auto frame = [](GstClockTime running_time, bool key) {
        GstBuffer* buffer = gst_buffer_new();
        GST_BUFFER_PTS(buffer) = 100 * GST_SECOND + 2 * running_time;
        if (!key) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        return buffer;
    };
    // Frames every half second; the running times at which the "video" pad asked.
    std::vector<double> asked;
    std::size_t frames = 0;
    auto push_video = [&](double from, double to, bool first_key) {
        for (double t = from; t <= to + 1e-9; t += 0.5) {
            gst_harness_push(video, frame(static_cast<GstClockTime>(t * GST_SECOND), first_key && t == from));
            ++frames;
            for (GstClockTime running_time : requests_received(video)) {
                // "As soon as possible": the next frame is to be a key frame.
                EXPECT_EQ(running_time, GST_CLOCK_TIME_NONE);
                asked.push_back(t);
            }
        }
    };
    push_video(0.0, 12.0, true);
    EXPECT_EQ(asked, (std::vector<double>{5.0, 10.0}));
    // The encoder places a key frame at 12.5: the next request comes five seconds after it.
    asked.clear();
    push_video(12.5, 20.0, true);
    EXPECT_EQ(asked, std::vector<double>{17.5});
    // Key frames every two seconds: nothing asked.
    asked.clear();
    for (double t = 20.5; t <= 40.0; t += 2.0) push_video(t, t + 1.5, true);
    EXPECT_TRUE(asked.empty());

    // The auxiliary pad, behind by the whole run, is asked at the frames the "video" pad was:
    // its 11th, 21st and 36th (5 s, 10 s and 17.5 s into the run).
    std::vector<std::size_t> aux_asked;
    for (std::size_t n = 1; n <= frames; ++n) {
        gst_harness_push(aux, gst_buffer_new());
        for (std::size_t i = requests_received(aux).size(); i > 0; --i) aux_asked.push_back(n);
    }
    EXPECT_EQ(aux_asked, (std::vector<std::size_t>{11, 21, 36}));
    // Sound is never asked, and a stream without times is never asked either.
    for (int i = 0; i < 40; ++i) gst_harness_push(audio, frame(i * GST_SECOND, false));
    EXPECT_TRUE(requests_received(audio).empty());
    push_buffers(video, 40);
    EXPECT_TRUE(requests_received(video).empty());

    finish(sink, {video, aux, audio});
}

// A stream whose frames stop coming (a still screen whose unchanged frames the frame compare
// drops) has no frame that could ask for the key unit that lets the inner element write its last
// frames: the "video" pad asks on the pipeline clock, at the running time when the request is due,
// again every five seconds while no key frame comes, and not once the stream has ended. The clock
// wait follows the element's state and base time.
TEST(SplitSink, StillVideoIsAskedForAKeyUnitOnTheClock) {
    TempDir dir;
    GstElement* sink = new_split_sink_in(dir);
    GstHarness* video = harness_on(sink, "video");
    GstHarness* aux = harness_on(sink, "video_aux_%u");
    ASSERT_NO_FATAL_FAILURE(strip_inner_pads(sink));
    // The inner element then stays out of the state changes, so that the split sink, with nothing
    // to preroll, plays at once.
    GstElement* inner = inner_sink(sink);
    ASSERT_NE(inner, nullptr);
    gst_element_set_locked_state(inner, TRUE);
    gst_object_unref(inner);
    GstClock* clock = gst_test_clock_new();
    auto* test_clock = GST_TEST_CLOCK(clock);
    gst_element_set_clock(sink, clock);
    GstClockTime base_time = 1000 * GST_SECOND;
    gst_element_set_base_time(sink, base_time);
    ASSERT_EQ(gst_element_set_state(sink, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    for (GstHarness* h : {video, aux}) {
        gst_harness_set_src_caps_str(h, "video/x-h264");
        requests_received(h);
    }
    // Running time is 30 s ahead of the stream's time and 70 s behind its timestamps.
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    segment.start = 100 * GST_SECOND;
    segment.time = 100 * GST_SECOND;
    segment.base = 30 * GST_SECOND;
    for (GstHarness* h : {video, aux}) {
        ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_segment(&segment)));
    }
    auto frame = [](double running_time, bool key) {
        GstBuffer* buffer = gst_buffer_new();
        GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>((70 + running_time) * GST_SECOND);
        if (!key) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        return buffer;
    };
    // The running time the pending clock wait is for, in seconds; negative without one.
    auto waiting_for = [&] {
        if (gst_test_clock_peek_id_count(test_clock) != 1) return -1.0;
        return static_cast<double>(gst_test_clock_get_next_entry_time(test_clock) - base_time) / GST_SECOND;
    };
    // Sets the clock to a running time and lets the due waits fire; the requests each harness got.
    auto run_clock_to = [&](double running_time) {
        gst_test_clock_set_time(test_clock, base_time + static_cast<GstClockTime>(running_time * GST_SECOND));
        while (GstClockID fired = gst_test_clock_process_next_clock_id(test_clock)) gst_clock_id_unref(fired);
        return std::pair{requests_received(video).size(), requests_received(aux).size()};
    };
    using Asked = std::pair<std::size_t, std::size_t>;

    // A key frame at 31 s, and then none: asked at 36 s, not before, and again at 41 s. The
    // auxiliary pad, at the same frame, is asked with it.
    gst_test_clock_set_time(test_clock, base_time + 31 * GST_SECOND);
    gst_harness_push(video, frame(31, true));
    gst_harness_push(aux, frame(31, true));
    EXPECT_EQ(waiting_for(), 36.0);
    EXPECT_EQ(run_clock_to(35.9), (Asked{0, 0}));
    EXPECT_EQ(run_clock_to(36), (Asked{1, 1}));
    EXPECT_EQ(waiting_for(), 41.0);
    EXPECT_EQ(run_clock_to(41), (Asked{1, 1}));
    // A key frame moves the next request to five seconds after it.
    EXPECT_EQ(waiting_for(), 46.0);
    gst_harness_push(video, frame(43, true));
    EXPECT_EQ(waiting_for(), 48.0);
    // Pausing cancels the wait; playing again reckons from the new base time.
    ASSERT_EQ(gst_element_set_state(sink, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(waiting_for(), -1.0);
    base_time += 10 * GST_SECOND;
    gst_element_set_base_time(sink, base_time);
    ASSERT_EQ(gst_element_set_state(sink, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(waiting_for(), 48.0);
    EXPECT_EQ(run_clock_to(48), (Asked{1, 0})) << "the auxiliary pad is asked at its next frame";
    // A flush cancels the wait; the stream is timed anew from its next frame.
    gst_harness_push_event(video, gst_event_new_flush_start());
    EXPECT_EQ(waiting_for(), -1.0);
    gst_harness_push_event(video, gst_event_new_flush_stop(TRUE));
    ASSERT_TRUE(gst_harness_push_event(video, gst_event_new_segment(&segment)));
    EXPECT_EQ(waiting_for(), -1.0);
    gst_harness_push(video, frame(50, false));
    EXPECT_EQ(waiting_for(), 55.0);
    // Once the stream has ended nothing is asked. (The pad has no target that could take the end.)
    gst_harness_push_event(video, gst_event_new_eos());
    EXPECT_EQ(waiting_for(), -1.0);
    EXPECT_EQ(run_clock_to(70), (Asked{0, 0}));

    finish(sink, {video, aux});
    gst_object_unref(clock);
}

TEST(SplitSink, Registration) {
    GstElementFactory* factory = gst_element_factory_find("vuqsplitsink");
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory)), 0u);
    EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME), "VUQ Split Sink");
    EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS), "VUQ/File/Sink");
    EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_DESCRIPTION),
                 "Split incoming streams into multiple files");
    std::vector<std::string> templates;
    for (const GList* l = gst_element_factory_get_static_pad_templates(factory); l != nullptr; l = l->next) {
        templates.emplace_back(static_cast<GstStaticPadTemplate*>(l->data)->name_template);
    }
    EXPECT_EQ(templates, (std::vector<std::string>{"audio_%u", "caption_%u", "subtitle_%u", "video",
                                                   "video_aux_%u"}));
    gst_object_unref(factory);

    GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), "vuqsplitsink");
    ASSERT_NE(plugin, nullptr);
    EXPECT_STREQ(gst_plugin_get_package(plugin), "gstvuqsplitsink");
    gst_object_unref(plugin);
    EXPECT_TRUE(gst_type_is_plugin_api(g_type_from_name("GstVuqSplitSinkPadSink"), nullptr));

    const GstPluginDesc* desc = gst_plugin_vuqsplitsink_get_desc();
    EXPECT_STREQ(desc->name, "vuqsplitsink");
    EXPECT_EQ(desc->minor_version, GST_VERSION_MINOR);
    EXPECT_STREQ(desc->release_datetime, "2025-07-21");
}
