// The compare synchroniser driven by one pushing thread per stream through GstHarness.

#include <vuq_gst_test/bus.hpp>
#include <vuq_gst_test/log_capture.hpp>
#include <vuq_gst_test/stream_threads.hpp>

#include <vuqcomparesync/compare_meta.hpp>
#include <vuqcomparesync/plugin_desc.hpp>

#include <gst/check/gstharness.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::run_streams;
using test_support::StreamThread;

constexpr GstClockTime MS = GST_MSECOND;
constexpr std::int64_t NO_DURATION = -1;

// What the element logs once the push of the frame at 0 ms on the first stream waits for its round.
// A test that acts on a waiting stream waits for this line first: a thread of its own may take
// its time to get there on a loaded machine.
constexpr const char* WAITING_AT_0 = "SinkPad sink_0 BufPTS:0:00:00.000000000 #0: waiting";

void init_gstreamer() {
    static const bool registered = [] {
        gst_init(nullptr, nullptr);
        return gstvuqcomparesync::plugin_desc::plugin_register_static().has_value();
    }();
    ASSERT_TRUE(registered);
}

// One frame: its PTS in milliseconds and its compare result (none: no compare meta).
struct Frame {
    std::int64_t pts_ms;
    std::optional<bool> same;
};

GstBuffer* make_buffer(const Frame& frame) {
    GstBuffer* buffer = gst_buffer_new();
    GST_BUFFER_PTS(buffer) = frame.pts_ms * MS;
    GST_BUFFER_DURATION(buffer) = 40 * MS;
    if (frame.same) {
        gstvuqcomparesync::compare_meta::add_to_buffer(buffer, *frame.same);
    }
    return buffer;
}

// Frames every 40 ms from `first_ms`, all with the same compare result.
std::vector<Frame> frames(std::int64_t first_ms, int count, std::optional<bool> same) {
    std::vector<Frame> result;
    for (int i = 0; i < count; ++i) {
        result.push_back({first_ms + 40 * i, same});
    }
    return result;
}

// What left a src pad: PTS and duration in milliseconds (NO_DURATION for none).
using Sent = std::vector<std::pair<std::int64_t, std::int64_t>>;

Sent pull_all(GstHarness* harness) {
    Sent sent;
    while (GstBuffer* buffer = gst_harness_try_pull(harness)) {
        const GstClockTime duration = GST_BUFFER_DURATION(buffer);
        sent.emplace_back(GST_BUFFER_PTS(buffer) / MS,
                          GST_CLOCK_TIME_IS_VALID(duration) ? std::int64_t(duration / MS)
                                                            : NO_DURATION);
        gst_buffer_unref(buffer);
    }
    return sent;
}

// Requests a pad through the element's own operation, which is what decides the names
// (GStreamer's wrapper would refuse names that do not match the template first).
GstPad* request(GstElement* element, GstPadTemplate* templ, const char* name) {
    return GST_ELEMENT_GET_CLASS(element)->request_new_pad(element, templ, name, nullptr);
}

GstPadTemplate* pad_template(GstElement* element, const char* name) {
    return gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(element), name);
}

class CompareSync : public ::testing::Test {
protected:
    void SetUp() override {
        init_gstreamer();
        element_ = gst_element_factory_make("vuqcomparesync", nullptr);
        ASSERT_NE(element_, nullptr);
        bus_ = gst_bus_new();
        gst_element_set_bus(element_, bus_);
    }

    void TearDown() override {
        for (auto it = harnesses_.rbegin(); it != harnesses_.rend(); ++it) {
            gst_harness_teardown(*it);
        }
        gst_element_set_state(element_, GST_STATE_NULL);
        gst_object_unref(element_);
        gst_object_unref(bus_);
    }

    GstHarness* add_stream(int index) {
        const std::string sink = "sink_" + std::to_string(index);
        const std::string src = "src_" + std::to_string(index);
        GstHarness* harness = gst_harness_new_with_element(element_, sink.c_str(), src.c_str());
        gst_harness_set_src_caps_str(harness, "video/x-raw,format=I420,width=16,height=16");
        harnesses_.push_back(harness);
        return harness;
    }

    std::vector<GstHarness*> add_streams(int count) {
        std::vector<GstHarness*> result;
        for (int i = 0; i < count; ++i) {
            result.push_back(add_stream(i));
        }
        return result;
    }

    // Pushes the frames of stream i on a thread of its own, all streams at once, optionally
    // followed by end-of-stream; returns the flow result of every push per stream.
    std::vector<std::vector<GstFlowReturn>> push_rounds(
        const std::vector<GstHarness*>& streams, const std::vector<std::vector<Frame>>& input,
        bool eos = false) {
        std::vector<std::vector<GstFlowReturn>> flows(streams.size());
        std::vector<std::function<void()>> jobs;
        for (std::size_t i = 0; i < streams.size(); ++i) {
            // Made up front: the threads only push.
            std::vector<GstBuffer*> buffers;
            for (const Frame& frame : input[i]) {
                buffers.push_back(make_buffer(frame));
            }
            jobs.emplace_back([&, i, buffers] {
                for (GstBuffer* buffer : buffers) {
                    flows[i].push_back(gst_harness_push(streams[i], buffer));
                }
                if (eos) {
                    gst_harness_push_event(streams[i], gst_event_new_eos());
                }
            });
        }
        run_streams(std::move(jobs));
        return flows;
    }

    GstElement* element_ = nullptr;
    GstBus* bus_ = nullptr;
    std::vector<GstHarness*> harnesses_;
};

TEST_F(CompareSync, UnchangedRoundsAreHeldBackAndTheLastFramesLeaveAtEndOfStream) {
    auto streams = add_streams(2);
    auto flows = push_rounds(streams, {frames(0, 5, true), frames(0, 5, true)}, true);
    for (const auto& stream_flows : flows) {
        EXPECT_EQ(stream_flows, std::vector<GstFlowReturn>(5, GST_FLOW_OK));
    }
    // Rounds 0 and 1 always go; the last sent buffer then lasts until the last held-back
    // frame, which leaves at end of stream with its own duration.
    const Sent expected{{0, 40}, {40, 120}, {160, 40}};
    EXPECT_EQ(pull_all(streams[0]), expected);
    EXPECT_EQ(pull_all(streams[1]), expected);
}

TEST_F(CompareSync, ASuppressedRoundExtendsThePreviousBuffer) {
    auto streams = add_streams(2);
    // After the two first rounds: changed, unchanged, changed. One stream decides the
    // changes, the other never changes: a round goes when any stream changed.
    const std::vector<Frame> changing{{0, true}, {40, true}, {80, false}, {120, true},
                                      {160, false}};
    push_rounds(streams, {changing, frames(0, 5, true)});
    const Sent expected{{0, 40}, {40, 40}, {80, 80}};
    EXPECT_EQ(pull_all(streams[0]), expected);
    EXPECT_EQ(pull_all(streams[1]), expected);
}

TEST_F(CompareSync, FramesWithoutCompareResultAreAlwaysSent) {
    auto streams = add_streams(2);
    push_rounds(streams, {frames(0, 4, std::nullopt), frames(0, 4, true)}, true);
    const Sent expected{{0, 40}, {40, 40}, {80, 40}, {120, 40}};
    EXPECT_EQ(pull_all(streams[0]), expected);
    EXPECT_EQ(pull_all(streams[1]), expected);
}

TEST_F(CompareSync, DurationsOfEqualAndFallingTimestamps) {
    test_support::LogCapture log("vuqcomparesync", GST_LEVEL_WARNING);
    auto streams = add_streams(1);
    const std::vector<Frame> input{{0, false}, {40, false}, {40, false}, {20, false}};
    push_rounds(streams, {input});
    // Equal: no duration and no message; falling: no duration and a warning.
    const Sent expected{{0, 40}, {40, NO_DURATION}, {40, NO_DURATION}};
    EXPECT_EQ(pull_all(streams[0]), expected);
    EXPECT_EQ(log.messages(), std::vector<std::string>{
                                  "Remove buffer duration, next pts 0:00:00.020000000 is "
                                  "smaller than 0:00:00.040000000"});
}

TEST_F(CompareSync, DueKeyUnitSendsHeldBackFramesAndForcesTwoRounds) {
    auto streams = add_streams(2);
    // Two requests that fall due in the same round fire once together.
    ASSERT_TRUE(gst_harness_push_upstream_event(
        streams[0], gst_video_event_new_upstream_force_key_unit(200 * MS, FALSE, 0)));
    ASSERT_TRUE(gst_harness_push_event(
        streams[1], gst_video_event_new_downstream_force_key_unit(
                        GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE, 180 * MS, FALSE, 0)));
    push_rounds(streams, {frames(0, 10, true), frames(0, 10, true)}, true);
    // Rounds 80..160 are held back; the round at 200 first sends the frame at 160, and
    // the round at 240 goes because the one before was forced.
    const Sent expected{{0, 40}, {40, 120}, {160, 40}, {200, 40}, {240, 120}, {360, 40}};
    EXPECT_EQ(pull_all(streams[0]), expected);
    EXPECT_EQ(pull_all(streams[1]), expected);
    // The upstream request went on upstream of its own stream only.
    auto key_unit_requests = [](GstHarness* harness) {
        int count = 0;
        while (GstEvent* event = gst_harness_try_pull_upstream_event(harness)) {
            count += gst_video_event_is_force_key_unit(event) ? 1 : 0;
            gst_event_unref(event);
        }
        return count;
    };
    EXPECT_EQ(key_unit_requests(streams[0]), 1);
    EXPECT_EQ(key_unit_requests(streams[1]), 0);
}

TEST_F(CompareSync, KeyUnitWithoutTimeFallsDueAtTheNextRound) {
    auto streams = add_streams(2);
    push_rounds(streams, {frames(0, 4, true), frames(0, 4, true)});
    ASSERT_TRUE(gst_harness_push_upstream_event(
        streams[1], gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, FALSE, 0)));
    push_rounds(streams, {frames(160, 2, true), frames(160, 2, true)});
    const Sent expected{{0, 40}, {40, 80}, {120, 40}, {160, 40}};
    EXPECT_EQ(pull_all(streams[0]), expected);
    EXPECT_EQ(pull_all(streams[1]), expected);
}

TEST_F(CompareSync, FrameBeforeTheSegmentWithPendingKeyUnitKeepsTheElementWorking) {
    auto streams = add_streams(2);
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    segment.start = 1000 * MS;
    for (GstHarness* harness : streams) {
        ASSERT_TRUE(gst_harness_push_event(harness, gst_event_new_segment(&segment)));
    }
    ASSERT_TRUE(gst_harness_push_upstream_event(
        streams[0], gst_video_event_new_upstream_force_key_unit(80 * MS, FALSE, 0)));
    // Frames 0..960 lie before the segment; running time 80 is reached at PTS 1080.
    auto flows = push_rounds(streams, {frames(920, 6, true), frames(920, 6, true)});
    EXPECT_EQ(flows[0], std::vector<GstFlowReturn>(6, GST_FLOW_OK));
    EXPECT_EQ(test_support::pop_error_text(bus_), "");
    const Sent expected{{920, 40}, {960, 80}, {1040, 40}, {1080, 40}};
    EXPECT_EQ(pull_all(streams[0]), expected);
}

TEST_F(CompareSync, BufferWithoutPtsIsAnError) {
    test_support::LogCapture log("vuqcomparesync", GST_LEVEL_ERROR);
    auto streams = add_streams(1);
    GstBuffer* buffer = gst_buffer_new();
    EXPECT_EQ(gst_harness_push(streams[0], buffer), GST_FLOW_ERROR);
    EXPECT_EQ(test_support::pop_error_text(bus_), "Buffer requires PTS");
    EXPECT_TRUE(log.contains("Buffer requires PTS"));
}

TEST_F(CompareSync, EndOfStreamOnOneStreamReleasesTheWaitingOne) {
    test_support::LogCapture log("vuqcomparesync", GST_LEVEL_DEBUG);
    auto streams = add_streams(2);
    GstFlowReturn first = GST_FLOW_ERROR;
    GstBuffer* frame = make_buffer({0, true});
    StreamThread waiter([&] { first = gst_harness_push(streams[0], frame); });
    ASSERT_TRUE(log.wait_for(WAITING_AT_0)) << "the first frame must wait for its round";
    ASSERT_TRUE(waiter.still_running_after(100ms));
    gst_harness_push_event(streams[1], gst_event_new_eos());
    waiter.finish();
    EXPECT_EQ(first, GST_FLOW_OK);
    // The ended stream no longer holds the other one back.
    auto flows = push_rounds(streams, {frames(40, 2, false), {}}, true);
    EXPECT_EQ(flows[0], std::vector<GstFlowReturn>(2, GST_FLOW_OK));
    EXPECT_EQ(pull_all(streams[0]), (Sent{{0, 40}, {40, 40}, {80, 40}}));
}

TEST_F(CompareSync, AStreamEndingWhileAnotherWaitsSendsItsHeldFramesFirst) {
    auto streams = add_streams(2);
    // Rounds 0 and 1 go, round 2 at 80 ms is held back.
    push_rounds(streams, {frames(0, 3, true), frames(0, 3, true)});
    test_support::LogCapture log("vuqcomparesync", GST_LEVEL_DEBUG);
    GstBuffer* changed = make_buffer({120, false});
    StreamThread waiter([&] { gst_harness_push(streams[1], changed); });
    ASSERT_TRUE(log.wait_for("SinkPad sink_1 BufPTS:0:00:00.120000000 #3: waiting"));
    ASSERT_TRUE(waiter.still_running_after(100ms));
    gst_harness_push_event(streams[0], gst_event_new_eos());
    waiter.finish();
    // The ending stream's last frame is not lost to the round its end completes.
    EXPECT_EQ(pull_all(streams[0]), (Sent{{0, 40}, {40, 40}, {80, 40}}));
    EXPECT_EQ(pull_all(streams[1]), (Sent{{0, 40}, {40, 80}}));
}

TEST_F(CompareSync, FlushReleasesTheWaitingStreamAndRoundsResumeAfterwards) {
    test_support::LogCapture log("vuqcomparesync", GST_LEVEL_DEBUG);
    auto streams = add_streams(2);
    GstFlowReturn first = GST_FLOW_OK;
    GstBuffer* frame = make_buffer({0, true});
    StreamThread waiter([&] { first = gst_harness_push(streams[0], frame); });
    ASSERT_TRUE(log.wait_for(WAITING_AT_0));
    ASSERT_TRUE(waiter.still_running_after(100ms));
    gst_harness_push_event(streams[0], gst_event_new_flush_start());
    waiter.finish();
    EXPECT_EQ(first, GST_FLOW_FLUSHING);
    gst_harness_push_event(streams[0], gst_event_new_flush_stop(TRUE));
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_harness_push_event(streams[0], gst_event_new_segment(&segment));
    auto flows = push_rounds(streams, {frames(0, 2, false), frames(0, 2, false)});
    EXPECT_EQ(flows[0], std::vector<GstFlowReturn>(2, GST_FLOW_OK));
    EXPECT_EQ(flows[1], std::vector<GstFlowReturn>(2, GST_FLOW_OK));
    EXPECT_EQ(pull_all(streams[0]), (Sent{{0, 40}}));
}

TEST_F(CompareSync, StoppingTheElementReleasesTheWaitingStream) {
    test_support::LogCapture log("vuqcomparesync", GST_LEVEL_DEBUG);
    auto streams = add_streams(2);
    GstBuffer* frame = make_buffer({0, true});
    StreamThread waiter([&] { gst_harness_push(streams[0], frame); });
    ASSERT_TRUE(log.wait_for(WAITING_AT_0));
    ASSERT_TRUE(waiter.still_running_after(100ms));
    StreamThread stopper([&] { gst_element_set_state(element_, GST_STATE_NULL); });
    stopper.finish();
    waiter.finish();
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(element_, &state, nullptr, 0);
    EXPECT_EQ(state, GST_STATE_NULL);
}

TEST_F(CompareSync, AFailedElementStillStopsAndReleasesTheWaitingStream) {
    test_support::LogCapture log("vuqcomparesync", GST_LEVEL_DEBUG);
    auto streams = add_streams(2);
    GstBuffer* frame = make_buffer({0, true});
    StreamThread waiter([&] { gst_harness_push(streams[0], frame); });
    ASSERT_TRUE(log.wait_for(WAITING_AT_0));
    ASSERT_TRUE(waiter.still_running_after(100ms));
    // A pad name that exists already fails the element for good.
    EXPECT_EQ(request(element_, pad_template(element_, "sink_%u"), "sink_1"), nullptr);
    // On the way down to NULL (READY here: the harness takes the last step) its pads are
    // deactivated, which releases the blocked stream.
    StreamThread stopper([&] {
        EXPECT_EQ(gst_element_set_state(element_, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    });
    stopper.finish();
    waiter.finish();
}

TEST_F(CompareSync, ReleasingTheAwaitedPairCompletesTheRound) {
    test_support::LogCapture log("vuqcomparesync", GST_LEVEL_DEBUG);
    auto streams = add_streams(2);
    GstFlowReturn first = GST_FLOW_ERROR;
    GstBuffer* frame = make_buffer({0, false});
    StreamThread waiter([&] { first = gst_harness_push(streams[0], frame); });
    ASSERT_TRUE(log.wait_for(WAITING_AT_0));
    ASSERT_TRUE(waiter.still_running_after(100ms));
    GstPad* src_1 = gst_element_get_static_pad(element_, "src_1");
    StreamThread releaser([&] { gst_element_release_request_pad(element_, src_1); });
    releaser.finish();
    waiter.finish();
    gst_object_unref(src_1);
    EXPECT_EQ(first, GST_FLOW_OK);
    EXPECT_EQ(gst_element_get_static_pad(element_, "sink_1"), nullptr);
    gst_harness_push_event(streams[0], gst_event_new_eos());
    EXPECT_EQ(pull_all(streams[0]), (Sent{{0, 40}}));
}

TEST_F(CompareSync, ReleasingTheWaitingPairReleasesItsStream) {
    test_support::LogCapture log("vuqcomparesync", GST_LEVEL_DEBUG);
    auto streams = add_streams(2);
    GstFlowReturn first = GST_FLOW_OK;
    GstBuffer* frame = make_buffer({0, false});
    StreamThread waiter([&] { first = gst_harness_push(streams[0], frame); });
    ASSERT_TRUE(log.wait_for(WAITING_AT_0));
    ASSERT_TRUE(waiter.still_running_after(100ms));
    GstPad* sink_0 = gst_element_get_static_pad(element_, "sink_0");
    StreamThread releaser([&] { gst_element_release_request_pad(element_, sink_0); });
    releaser.finish();
    waiter.finish();
    gst_object_unref(sink_0);
    EXPECT_EQ(first, GST_FLOW_FLUSHING);
    // The remaining stream now completes every round alone.
    auto flows = push_rounds({streams[1]}, {frames(0, 2, false)});
    EXPECT_EQ(flows[0], std::vector<GstFlowReturn>(2, GST_FLOW_OK));
}

// A probe that holds the buffer at 40 ms back until stream 0 waits in round 3; the harness
// behind it then answers EOS because its pad has seen end-of-stream.
GstPadProbeReturn hold_until_stream_0_waits(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* log = static_cast<test_support::LogCapture*>(data);
    if (GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info)) == 40 * MS) {
        // At most half a minute: a stream 0 that never waits then fails the checks below, before
        // the streams' time limit takes it for a hang.
        log->wait_for("SinkPad sink_0 BufPTS:0:00:00.120000000 #3: waiting", 30s);
    }
    return GST_PAD_PROBE_OK;
}

TEST_F(CompareSync, DownstreamEndOfStreamReleasesTheWaitingStreams) {
    auto streams = add_streams(2);
    push_rounds(streams, {frames(0, 2, false), frames(0, 2, false)});
    test_support::LogCapture log("vuqcomparesync", GST_LEVEL_DEBUG);
    GstPad* src_1 = gst_element_get_static_pad(element_, "src_1");
    gst_pad_add_probe(src_1, GST_PAD_PROBE_TYPE_BUFFER, hold_until_stream_0_waits, &log,
                      nullptr);
    GstPad* harness_sink = gst_pad_get_peer(src_1);
    ASSERT_TRUE(gst_pad_send_event(harness_sink, gst_event_new_eos()));
    gst_object_unref(harness_sink);
    gst_object_unref(src_1);
    // In round 80 stream 1 pushes the frame at 40, which the probe holds back; meanwhile
    // stream 0 sends its own and waits in round 120 when stream 1 learns about EOS.
    auto flows = push_rounds(streams, {frames(80, 3, false), frames(80, 2, false)});
    EXPECT_EQ(flows[0], (std::vector<GstFlowReturn>{GST_FLOW_OK, GST_FLOW_EOS, GST_FLOW_EOS}));
    EXPECT_EQ(flows[1], (std::vector<GstFlowReturn>{GST_FLOW_EOS, GST_FLOW_EOS}));
    EXPECT_TRUE(log.contains("SinkPad sink_0 BufPTS:0:00:00.120000000 #3: waiting"));
    EXPECT_TRUE(log.contains("src_1 returned EOS"));
    // From then on every stream ends its rounds with EOS.
    EXPECT_EQ(gst_harness_push(streams[0], make_buffer({200, false})), GST_FLOW_EOS);
}

TEST_F(CompareSync, PadRequestNames) {
    GstPadTemplate* sink_template = pad_template(element_, "sink_%u");
    GstPadTemplate* src_template = pad_template(element_, "src_%u");
    struct Case {
        GstPadTemplate* templ;
        const char* requested;
        const char* sink;
        const char* src;
    };
    const Case cases[] = {
        {sink_template, "sink_7", "sink_7", "src_7"},
        {sink_template, "video_+9", "sink_9", "src_9"},
        // Without a usable number a request takes the lowest free one.
        {sink_template, nullptr, "sink_0", "src_0"},
        {sink_template, "sink_x", "sink_1", "src_1"},
        {src_template, nullptr, "sink_2", "src_2"},
        {src_template, "src_5", "sink_5", "src_5"},
    };
    for (const Case& c : cases) {
        GstPad* pad = request(element_, c.templ, c.requested);
        ASSERT_NE(pad, nullptr) << (c.requested ? c.requested : "(none)");
        EXPECT_STREQ(GST_PAD_NAME(pad), c.sink);
        GstPad* src = gst_element_get_static_pad(element_, c.src);
        EXPECT_NE(src, nullptr) << c.src;
        gst_clear_object(&src);
    }
}

TEST_F(CompareSync, PairsRequestedWhileStoppedTakeNoDataUntilTheElementRuns) {
    GstPad* sink_0 = gst_element_request_pad_simple(element_, "sink_%u");
    GstPad* sink_1 = gst_element_request_pad_simple(element_, "sink_%u");
    GstPad* feeder = GST_PAD(gst_object_ref_sink(gst_pad_new("feeder", GST_PAD_SRC)));
    gst_pad_set_active(feeder, TRUE);
    ASSERT_EQ(gst_pad_link(feeder, sink_0), GST_PAD_LINK_OK);
    gst_pad_push_event(feeder, gst_event_new_stream_start("s"));
    // A stopped element refuses the frame at once: a stream accepted now would wait for its
    // round with nothing left to release it.
    GstFlowReturn flow = GST_FLOW_OK;
    StreamThread pusher([&] { flow = gst_pad_push(feeder, make_buffer({0, false})); });
    pusher.finish();
    EXPECT_EQ(flow, GST_FLOW_FLUSHING);
    ASSERT_EQ(gst_element_set_state(element_, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    EXPECT_TRUE(gst_pad_is_active(sink_0));
    gst_pad_set_active(feeder, FALSE);
    for (GstPad* pad : {feeder, sink_0, sink_1}) {
        gst_object_unref(pad);
    }
}

TEST_F(CompareSync, AnUnnamedRequestAfterAReleaseTakesTheFreedNumber) {
    GstPad* sink_0 = gst_element_request_pad_simple(element_, "sink_%u");
    GstPad* sink_1 = gst_element_request_pad_simple(element_, "sink_%u");
    gst_element_release_request_pad(element_, sink_0);
    GstPad* again = gst_element_request_pad_simple(element_, "sink_%u");
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(GST_PAD_NAME(again), "sink_0");
    GstPad* next = gst_element_request_pad_simple(element_, "sink_%u");
    ASSERT_NE(next, nullptr);
    EXPECT_STREQ(GST_PAD_NAME(next), "sink_2");
    EXPECT_EQ(test_support::pop_error_text(bus_), "");
    for (GstPad* pad : {sink_0, sink_1, again, next}) {
        gst_object_unref(pad);
    }
}

TEST_F(CompareSync, ReleaseBySrcPadRemovesThePairAndForeignPadsAreIgnored) {
    GstPad* sink_0 = gst_element_request_pad_simple(element_, "sink_%u");
    GstPad* sink_1 = gst_element_request_pad_simple(element_, "sink_%u");
    GstPad* src_0 = gst_element_get_static_pad(element_, "src_0");
    gst_element_release_request_pad(element_, src_0);
    EXPECT_EQ(gst_element_get_static_pad(element_, "sink_0"), nullptr);
    EXPECT_EQ(gst_element_get_static_pad(element_, "src_0"), nullptr);

    GstPad* foreign = gst_pad_new("sink_9", GST_PAD_SINK);
    GST_ELEMENT_GET_CLASS(element_)->release_pad(element_, foreign);
    EXPECT_EQ(element_->numpads, 2);
    EXPECT_EQ(test_support::pop_error_text(bus_), "");
    gst_object_unref(foreign);
    gst_object_unref(src_0);
    gst_object_unref(sink_0);
    gst_object_unref(sink_1);
}

TEST_F(CompareSync, AnExistingPadNameFailsTheElement) {
    GstPadTemplate* sink_template = pad_template(element_, "sink_%u");
    ASSERT_NE(request(element_, sink_template, "sink_2"), nullptr);
    EXPECT_EQ(request(element_, sink_template, "sink_2"), nullptr);
    EXPECT_EQ(test_support::pop_error_text(bus_).rfind("Panicked: ", 0), 0u);
    // A failed element answers every later operation with its failure value.
    EXPECT_EQ(request(element_, sink_template, "sink_3"), nullptr);
    EXPECT_EQ(test_support::pop_error_text(bus_), "Panicked");
    EXPECT_EQ(gst_element_set_state(element_, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    EXPECT_EQ(test_support::pop_error_text(bus_), "Panicked");
}

} // namespace
