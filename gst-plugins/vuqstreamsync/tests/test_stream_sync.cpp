// The stream synchroniser driven by one pushing thread per stream through GstHarness.

#include <vuq_gst_test/bus.hpp>
#include <vuq_gst_test/log_capture.hpp>
#include <vuq_gst_test/stream_threads.hpp>

#include <vuqstreamsync/plugin_desc.hpp>

#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::LogCapture;
using test_support::pop_error_text;
using test_support::run_streams;
using test_support::StreamThread;

// Initialises GStreamer and registers the plugin statically once per process. The function-local
// static runs the lambda only on the first call, so every later test reuses the cached result, a
// failed registration included.
bool registered() {
    static const bool result = [] {
        gst_init(nullptr, nullptr);
        return gstvuqstreamsync::plugin_desc::plugin_register_static().has_value();
    }();
    return result;
}

// What the element logs once the push of the first frame on the first stream waits for the others.
// A test that acts on a waiting stream waits for this line first: a thread of its own may take
// its time to get there on a loaded machine.
constexpr const char* WAITING_AT_0 = "SinkPad sink_0->id_0 #0: waiting";

// Makes an empty buffer whose PTS sets frames 40 ms apart: index 3 gives 120 ms. The buffers carry
// no memory, as the tests only count them.
GstBuffer* frame(int index) {
    GstBuffer* buffer = gst_buffer_new();
    GST_BUFFER_PTS(buffer) = index * 40 * GST_MSECOND;
    return buffer;
}

// Calls the class's request_new_pad directly, with the template looked up by name and no caps.
// Names that don't fit the template, like "+4" or "sink_x", and requests on the src template reach
// the element as given. Returns nullptr when the element refuses.
GstPad* request(GstElement* element, const char* templ, const char* name) {
    return GST_ELEMENT_GET_CLASS(element)->request_new_pad(
        element, gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(element), templ), name,
        nullptr);
}

// Each test gets a fresh bin with a bus of its own, so errors the element posts can be read with
// pop_error_text even though the bin sits in no pipeline.
class StreamSync : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(registered());
        bin_ = gst_element_factory_make("vuqstreamsync", nullptr);
        ASSERT_NE(bin_, nullptr);
        // Sinks the floating reference, so the fixture owns the bin and the unref in TearDown is
        // the one that frees it.
        gst_object_ref_sink(bin_);
        bus_ = gst_bus_new();
        gst_element_set_bus(bin_, bus_);
    }

    void TearDown() override {
        // Harnesses are torn down newest first, which leaves the one that started the bin until
        // last.
        for (auto it = harnesses_.rbegin(); it != harnesses_.rend(); ++it) {
            gst_harness_teardown(*it);
        }
        // Brings the bin down to NULL before the last unref, whatever state the harnesses left it
        // in, so its children and pads are deactivated first.
        gst_element_set_state(bin_, GST_STATE_NULL);
        gst_object_unref(bin_);
        gst_object_unref(bus_);
    }

    // Requests the pair of stream i and gives it an element of its own (named "id_<i>").
    void add_pair(int index, const char* factory = "identity") {
        // Naming the pad sink_<index> fixes the pair's number, so its source pad is src_<index>,
        // which attach depends on.
        const std::string name = "sink_" + std::to_string(index);
        GstPad* sink = request(bin_, "sink_%u", name.c_str());
        // A failed assertion here returns from add_pair only, not from the calling test.
        ASSERT_NE(sink, nullptr);
        const std::string element_name = "id_" + std::to_string(index);
        g_object_set(sink, "element", gst_element_factory_make(factory, element_name.c_str()),
                     nullptr);
    }

    // Pairs 0..count-1, each with a harness; the first harness starts the bin.
    std::vector<GstHarness*> streams(int count) {
        for (int i = 0; i < count; ++i) {
            add_pair(i);
        }
        std::vector<GstHarness*> result;
        for (int i = 0; i < count; ++i) {
            result.push_back(attach(i));
        }
        return result;
    }

    GstHarness* attach(int index) {
        const std::string sink = "sink_" + std::to_string(index);
        const std::string src = "src_" + std::to_string(index);
        // Links the harness to the pair's sink and source pads by name.
        GstHarness* harness = gst_harness_new_with_element(bin_, sink.c_str(), src.c_str());
        // Sends the events the bin needs before a buffer can be pushed on this stream.
        gst_harness_set_src_caps_str(harness, "video/x-raw");
        // Recorded so that TearDown frees the harness.
        harnesses_.push_back(harness);
        return harness;
    }

    GstElement* bin_ = nullptr;
    GstBus* bus_ = nullptr;
    // Harnesses in the order they were attached; the fixture owns them.
    std::vector<GstHarness*> harnesses_;
};

// With only one pair, a cycle is complete as soon as its buffer arrives. All three pushes
// therefore pass without waiting, and the log names cycles #0 to #2.
TEST_F(StreamSync, ASinglePairPassesEveryBufferAtOnce) {
    LogCapture log("vuqstreamsync", GST_LEVEL_DEBUG);
    auto harnesses = streams(1);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(gst_harness_push(harnesses[0], frame(i)), GST_FLOW_OK);
    }
    EXPECT_EQ(gst_harness_buffers_received(harnesses[0]), 3u);
    EXPECT_TRUE(log.contains("SinkPad sink_0->id_0 #0: sync"));
    EXPECT_TRUE(log.contains("SinkPad sink_0->id_0 #2: sync"));
    EXPECT_FALSE(log.contains("waiting"));
}

// Stream 0 pushes from a thread of its own and blocks on cycle 0 until stream 1 brings its buffer.
TEST_F(StreamSync, TheFirstBufferOfACycleWaitsForTheOtherStream) {
    LogCapture log("vuqstreamsync", GST_LEVEL_DEBUG);
    auto harnesses = streams(2);
    // Starts as ERROR, so only a push that really returns can make it OK.
    GstFlowReturn first = GST_FLOW_ERROR;
    StreamThread waiter([&] { first = gst_harness_push(harnesses[0], frame(0)); });
    ASSERT_TRUE(log.wait_for(WAITING_AT_0)) << "a pair without buffer holds the others";
    // Still being blocked after 150 ms shows that the push waits, rather than being slow to
    // return.
    ASSERT_TRUE(waiter.still_running_after(150ms));
    EXPECT_EQ(gst_harness_buffers_received(harnesses[0]), 0u);
    // Stream 0 already waits, so this push completes cycle 0 and returns on the test thread. The
    // sync line comes from stream 1, the stream that completed the cycle.
    EXPECT_EQ(gst_harness_push(harnesses[1], frame(0)), GST_FLOW_OK);
    waiter.finish();
    EXPECT_EQ(first, GST_FLOW_OK);
    EXPECT_EQ(gst_harness_buffers_received(harnesses[0]), 1u);
    EXPECT_EQ(gst_harness_buffers_received(harnesses[1]), 1u);
    EXPECT_TRUE(log.contains("SinkPad sink_1->id_1 #0: sync"));
}

// Counts the buffers that pass one stream's element and notes any stream that got more than
// one cycle ahead of another.
struct LockStepProbe {
    // One counter per stream, sized once in the constructor. std::atomic can be neither copied nor
    // moved, so the vector is never resized.
    std::vector<std::atomic<int>> passed;
    // Set once any stream has been more than one cycle ahead of another; never cleared.
    std::atomic<bool> ahead{false};

    explicit LockStepProbe(int streams) : passed(streams) {}

    // Runs on the pushing thread of the stream the pad belongs to, which it reads from the
    // "stream" data set on that pad. It counts the buffer first and then compares that count with
    // every counter. A count of 3 against another stream's 1 differs by 2 and sets ahead. A lead
    // of 1 is allowed, as a stream may pass its probe before another stream's probe for the same
    // cycle has run.
    static GstPadProbeReturn on_buffer(GstPad* pad, GstPadProbeInfo*, gpointer data) {
        auto* self = static_cast<LockStepProbe*>(data);
        const int stream = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(pad), "stream"));
        const int mine = ++self->passed[stream];
        for (const auto& other : self->passed) {
            if (mine - other.load() > 1) {
                self->ahead = true;
            }
        }
        return GST_PAD_PROBE_OK;
    }
};

TEST_F(StreamSync, StreamsAdvanceInLockStep) {
    constexpr int STREAMS = 3;
    constexpr int BUFFERS = 200;
    auto harnesses = streams(STREAMS);
    LockStepProbe probe(STREAMS);
    for (int i = 0; i < STREAMS; ++i) {
        const std::string name = "id_" + std::to_string(i);
        // The elements join the bin only at the start, which attaching the harnesses has already
        // done, so the lookup finds id_<i>.
        GstElement* element = gst_bin_get_by_name(GST_BIN(bin_), name.c_str());
        ASSERT_NE(element, nullptr) << "the start puts each stream's element into the bin";
        // The probe sits on the element's source pad, so it counts a buffer once the element has
        // passed it.
        GstPad* pad = gst_element_get_static_pad(element, "src");
        g_object_set_data(G_OBJECT(pad), "stream", GINT_TO_POINTER(i));
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, LockStepProbe::on_buffer, &probe,
                          nullptr);
        // Both lookups returned references; the probe stays on the pad, which the element keeps.
        gst_object_unref(pad);
        gst_object_unref(element);
    }
    std::vector<std::function<void()>> jobs;
    for (GstHarness* harness : harnesses) {
        // The harness pointer is captured by value, as the job runs on its own thread after this
        // loop has moved on.
        jobs.emplace_back([harness] {
            for (int i = 0; i < BUFFERS; ++i) {
                gst_harness_push(harness, frame(i));
            }
        });
    }
    // The three streams push their 200 frames concurrently, and a push can block until every other
    // stream has brought its buffer for that cycle.
    run_streams(std::move(jobs));
    for (GstHarness* harness : harnesses) {
        EXPECT_EQ(gst_harness_buffers_received(harness), guint(BUFFERS));
    }
    EXPECT_FALSE(probe.ahead.load());
}

TEST_F(StreamSync, EndOfStreamOnOneStreamReleasesTheWaitingOne) {
    LogCapture log("vuqstreamsync", GST_LEVEL_DEBUG);
    auto harnesses = streams(2);
    GstFlowReturn first = GST_FLOW_ERROR;
    StreamThread waiter([&] { first = gst_harness_push(harnesses[0], frame(0)); });
    ASSERT_TRUE(log.wait_for(WAITING_AT_0));
    ASSERT_TRUE(waiter.still_running_after(100ms));
    // End of stream on stream 1 is what releases the waiting push with OK.
    gst_harness_push_event(harnesses[1], gst_event_new_eos());
    waiter.finish();
    EXPECT_EQ(first, GST_FLOW_OK);
    // The ended stream no longer counts.
    run_streams({[&] { EXPECT_EQ(gst_harness_push(harnesses[0], frame(1)), GST_FLOW_OK); }});
    EXPECT_EQ(gst_harness_buffers_received(harnesses[0]), 2u);
}

TEST_F(StreamSync, FlushReleasesTheWaitingStream) {
    LogCapture log("vuqstreamsync", GST_LEVEL_DEBUG);
    auto harnesses = streams(2);
    // Starts as OK, so the check below proves that the flush changed it.
    GstFlowReturn first = GST_FLOW_OK;
    StreamThread waiter([&] { first = gst_harness_push(harnesses[0], frame(0)); });
    ASSERT_TRUE(log.wait_for(WAITING_AT_0));
    ASSERT_TRUE(waiter.still_running_after(100ms));
    // flush-start on the waiting stream's own sink pad sends its blocked push back with FLUSHING.
    gst_harness_push_event(harnesses[0], gst_event_new_flush_start());
    waiter.finish();
    EXPECT_EQ(first, GST_FLOW_FLUSHING);
    // flush-stop clears the pad's sticky segment, so a fresh segment is pushed before the next
    // buffer.
    gst_harness_push_event(harnesses[0], gst_event_new_flush_stop(TRUE));
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_harness_push_event(harnesses[0], gst_event_new_segment(&segment));
    // Both streams then push frame 1 together and complete a cycle, showing that the flush left
    // the bin usable.
    run_streams({[&] { EXPECT_EQ(gst_harness_push(harnesses[0], frame(1)), GST_FLOW_OK); },
                 [&] { EXPECT_EQ(gst_harness_push(harnesses[1], frame(1)), GST_FLOW_OK); }});
}

TEST_F(StreamSync, StoppingTheBinReleasesTheWaitingStream) {
    LogCapture log("vuqstreamsync", GST_LEVEL_DEBUG);
    auto harnesses = streams(2);
    StreamThread waiter([&] { gst_harness_push(harnesses[0], frame(0)); });
    ASSERT_TRUE(log.wait_for(WAITING_AT_0));
    ASSERT_TRUE(waiter.still_running_after(100ms));
    // Setting the bin to NULL from another thread while stream 0 waits must succeed and let the
    // waiter's push return; finish joins both threads.
    StreamThread stopper([&] {
        EXPECT_NE(gst_element_set_state(bin_, GST_STATE_NULL), GST_STATE_CHANGE_FAILURE);
    });
    stopper.finish();
    waiter.finish();
}

TEST_F(StreamSync, AFailedElementStillStopsAndReleasesTheWaitingStream) {
    LogCapture log("vuqstreamsync", GST_LEVEL_DEBUG);
    auto harnesses = streams(2);
    StreamThread waiter([&] { gst_harness_push(harnesses[0], frame(0)); });
    ASSERT_TRUE(log.wait_for(WAITING_AT_0));
    ASSERT_TRUE(waiter.still_running_after(100ms));
    // A pad name that exists already fails the element for good.
    EXPECT_EQ(request(bin_, "sink_%u", "sink_1"), nullptr);
    // On the way down to NULL (READY here: the harness takes the last step) its pads are
    // deactivated, which releases the blocked stream.
    StreamThread stopper([&] {
        // Going down from the running state succeeds even for a failed element, while a start from
        // NULL fails for it (see AnExistingPadNameFailsTheElement).
        EXPECT_EQ(gst_element_set_state(bin_, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    });
    stopper.finish();
    waiter.finish();
}

TEST_F(StreamSync, ReleasingPairsWhileAStreamWaits) {
    LogCapture log("vuqstreamsync", GST_LEVEL_DEBUG);
    // Pair 2 is requested first but gets no harness, so every cycle awaits it and it never brings
    // a buffer.
    add_pair(2);
    // Adds pairs 0 and 1 with a harness each.
    auto harnesses = streams(2);
    GstFlowReturn first = GST_FLOW_ERROR;
    StreamThread waiter([&] { first = gst_harness_push(harnesses[0], frame(0)); });
    ASSERT_TRUE(log.wait_for(WAITING_AT_0));
    ASSERT_TRUE(waiter.still_running_after(100ms));
    // Stream 1 is ready; releasing the awaited pair 2 (no buffer ever) completes the cycle.
    GstFlowReturn second = GST_FLOW_ERROR;
    StreamThread completer([&] { second = gst_harness_push(harnesses[1], frame(0)); });
    ASSERT_TRUE(log.wait_for("SinkPad sink_1->id_1 #0: waiting"));
    ASSERT_TRUE(completer.still_running_after(100ms));
    GstPad* sink_2 = gst_element_get_static_pad(bin_, "sink_2");
    // Releasing sink_2 removes the last missing stream from cycle 0, so both blocked pushes return
    // OK.
    gst_element_release_request_pad(bin_, sink_2);
    gst_object_unref(sink_2);
    waiter.finish();
    completer.finish();
    EXPECT_EQ(first, GST_FLOW_OK);
    EXPECT_EQ(second, GST_FLOW_OK);

    // Releasing the pair of the waiting stream itself sends it away with FLUSHING.
    StreamThread leaver([&] { first = gst_harness_push(harnesses[0], frame(1)); });
    ASSERT_TRUE(log.wait_for("SinkPad sink_0->id_0 #1: waiting"));
    ASSERT_TRUE(leaver.still_running_after(100ms));
    // The reference taken here keeps src_0 alive until both threads are joined.
    GstPad* src_0 = gst_element_get_static_pad(bin_, "src_0");
    // The pad is released by its source side, which removes the whole pair (see
    // ReleaseBySrcPadRemovesThePairAndForeignPadsAreIgnored).
    StreamThread releaser([&] { gst_element_release_request_pad(bin_, src_0); });
    releaser.finish();
    leaver.finish();
    gst_object_unref(src_0);
    EXPECT_EQ(first, GST_FLOW_FLUSHING);
    // Only stream 1 is left, so its push completes a cycle on its own.
    EXPECT_EQ(gst_harness_push(harnesses[1], frame(1)), GST_FLOW_OK);
}

TEST_F(StreamSync, PadRequestNames) {
    struct Case {
        const char* templ;
        const char* requested;
        const char* sink;
        const char* src;
    };
    // The cases run in order against one bin, so each sees the numbers taken before it. After 7
    // and 0, "+4" yields 4, and "sink_x" has no usable number and takes 1. "src_2" on the source
    // template gives pair 2, and the last unnamed request skips 0, 1 and 2 and takes 3. Either
    // template returns the sink pad.
    const Case cases[] = {
        {"sink_%u", "sink_7", "sink_7", "src_7"},
        // Without a usable number a request takes the lowest free one.
        {"sink_%u", nullptr, "sink_0", "src_0"},
        {"sink_%u", "+4", "sink_4", "src_4"},
        {"sink_%u", "sink_x", "sink_1", "src_1"},
        {"src_%u", "src_2", "sink_2", "src_2"},
        {"src_%u", nullptr, "sink_3", "src_3"},
    };
    for (const Case& c : cases) {
        GstPad* pad = request(bin_, c.templ, c.requested);
        ASSERT_NE(pad, nullptr);
        EXPECT_STREQ(GST_PAD_NAME(pad), c.sink);
        GstPad* src = gst_element_get_static_pad(bin_, c.src);
        EXPECT_NE(src, nullptr) << c.src;
        // gst_clear_object also copes with a pad that the failed expectation found missing.
        gst_clear_object(&src);
    }
}

TEST_F(StreamSync, PairsRequestedWhileStoppedTakeNoDataUntilTheBinRuns) {
    add_pair(0);
    add_pair(1);
    GstPad* sink_0 = gst_element_get_static_pad(bin_, "sink_0");
    // A free source pad to feed sink_0 with; sinking its floating reference lets the test unref it
    // at the end.
    GstPad* feeder = GST_PAD(gst_object_ref_sink(gst_pad_new("feeder", GST_PAD_SRC)));
    // Only an active pad can push.
    gst_pad_set_active(feeder, TRUE);
    ASSERT_EQ(gst_pad_link(feeder, sink_0), GST_PAD_LINK_OK);
    // stream-start goes first, because GStreamer flags data that arrives on a pad before one.
    gst_pad_push_event(feeder, gst_event_new_stream_start("s"));
    // A stopped bin refuses the frame at once: a stream accepted now would wait for its cycle
    // with nothing left to release it.
    GstFlowReturn flow = GST_FLOW_OK;
    StreamThread pusher([&] { flow = gst_pad_push(feeder, frame(0)); });
    pusher.finish();
    EXPECT_EQ(flow, GST_FLOW_FLUSHING);
    // The start activates the sink pad that the stopped bin had left inactive.
    ASSERT_EQ(gst_element_set_state(bin_, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    EXPECT_TRUE(gst_pad_is_active(sink_0));
    // The feeder is deactivated before its last reference goes.
    gst_pad_set_active(feeder, FALSE);
    gst_object_unref(feeder);
    gst_object_unref(sink_0);
}

TEST_F(StreamSync, AnUnnamedRequestAfterAReleaseTakesTheFreedNumber) {
    add_pair(0);
    add_pair(1);
    GstPad* sink_0 = gst_element_get_static_pad(bin_, "sink_0");
    gst_element_release_request_pad(bin_, sink_0);
    gst_object_unref(sink_0);
    // With sink_1 still held, the freed number 0 is the lowest free one; the next unnamed request
    // then skips 1 and takes 2.
    GstPad* again = request(bin_, "sink_%u", nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(GST_PAD_NAME(again), "sink_0");
    GstPad* next = request(bin_, "sink_%u", nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_STREQ(GST_PAD_NAME(next), "sink_2");
    // An empty text means the requests posted no error.
    EXPECT_EQ(pop_error_text(bus_), "");
}

TEST_F(StreamSync, ReleaseBySrcPadRemovesThePairAndForeignPadsAreIgnored) {
    add_pair(0);
    add_pair(1);
    GstPad* src_1 = gst_element_get_static_pad(bin_, "src_1");
    // Releasing by the source pad removes the pair's sink pad as well.
    gst_element_release_request_pad(bin_, src_1);
    gst_object_unref(src_1);
    EXPECT_EQ(gst_element_get_static_pad(bin_, "sink_1"), nullptr);
    EXPECT_EQ(gst_element_get_static_pad(bin_, "src_1"), nullptr);
    // Shares its name with one of the bin's pads but is not one of them.
    GstPad* foreign = GST_PAD(gst_object_ref_sink(gst_pad_new("sink_0", GST_PAD_SINK)));
    // Called through the class, since gst_element_release_request_pad refuses a pad whose parent
    // is another element; the bin itself has to ignore it.
    GST_ELEMENT_GET_CLASS(bin_)->release_pad(bin_, foreign);
    gst_object_unref(foreign);
    // Only sink_0 and src_0 remain.
    EXPECT_EQ(bin_->numpads, 2);
    EXPECT_EQ(pop_error_text(bus_), "");
}

TEST_F(StreamSync, ElementPropertyReadsBackTheLastValue) {
    GstPad* sink = request(bin_, "sink_%u", nullptr);
    // A non-null marker: reading nullptr back shows that the getter wrote the unset value.
    GstElement* value = reinterpret_cast<GstElement*>(0x1);
    g_object_get(sink, "element", &value, nullptr);
    EXPECT_EQ(value, nullptr);
    GstElement* identity = gst_element_factory_make("identity", nullptr);
    g_object_set(sink, "element", identity, nullptr);
    g_object_get(sink, "element", &value, nullptr);
    // The getter returns the element that was set, with a reference of its own, which is released
    // below.
    EXPECT_EQ(value, identity);
    gst_object_unref(value);
}

// A bin with two sink pads, for the start's pad count check.
GstElement* two_sink_element() {
    GstElement* bin = gst_bin_new("two");
    GstElement* a = gst_element_factory_make("identity", nullptr);
    GstElement* b = gst_element_factory_make("identity", nullptr);
    gst_bin_add_many(GST_BIN(bin), a, b, nullptr);
    // Ghosts the sink pads of a and b as sink_a and sink_b, and the source pad of a as src. The
    // bin is left with two sink pads and one source pad.
    for (auto [element, name, pad_name] : {std::tuple{a, "sink_a", "sink"},
                                           std::tuple{b, "sink_b", "sink"},
                                           std::tuple{a, "src", "src"}}) {
        GstPad* pad = gst_element_get_static_pad(element, pad_name);
        // The ghost pad holds its target, so the reference from the lookup is dropped afterwards.
        gst_element_add_pad(bin, gst_ghost_pad_new(name, pad));
        gst_object_unref(pad);
    }
    return bin;
}

TEST_F(StreamSync, AFailedStartIsReportedAndCanBeRepeated) {
    struct Case {
        GstElement* (*make)();
        const char* message;
    };
    // Each case gives stream sink_1 an element that fails one check of the start: no element at
    // all, one with two sink pads, and fakesink with no source pad.
    const Case cases[] = {
        {[]() -> GstElement* { return nullptr; }, "Property 'element' for stream 'sink_1' not set"},
        {two_sink_element, "Element 'two' sink pads count 2"},
        {[] { return gst_element_factory_make("fakesink", "sink"); },
         "Element 'sink' src pads count 0"},
    };
    add_pair(0);
    GstPad* sink_1 = request(bin_, "sink_%u", "sink_1");
    for (const Case& c : cases) {
        // Each set replaces the previous case's element on the same pad.
        g_object_set(sink_1, "element", c.make(), nullptr);
        EXPECT_EQ(gst_element_set_state(bin_, GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
        EXPECT_EQ(pop_error_text(bus_), c.message);
        // Nothing of the failed start stays behind.
        EXPECT_EQ(GST_BIN(bin_)->numchildren, 0);
    }
    // With a valid element the same bin starts, holding id_0 and id_1 as its two children.
    g_object_set(sink_1, "element", gst_element_factory_make("identity", "id_1"), nullptr);
    EXPECT_EQ(gst_element_set_state(bin_, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(GST_BIN(bin_)->numchildren, 2);
}

TEST_F(StreamSync, PairsRequestedAfterAStartTakePartInTheNextOne) {
    LogCapture log("vuqstreamsync", GST_LEVEL_DEBUG);
    add_pair(0);
    // The bin starts and stops with pair 0 alone; pair 1 is requested only afterwards.
    ASSERT_EQ(gst_element_set_state(bin_, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    ASSERT_EQ(gst_element_set_state(bin_, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    add_pair(1);
    GstHarness* stream_0 = attach(0);
    GstHarness* stream_1 = attach(1);
    // Both streams must push for cycle 0 to complete, so pair 1 takes part in this start.
    run_streams({[&] { EXPECT_EQ(gst_harness_push(stream_0, frame(0)), GST_FLOW_OK); },
                 [&] { EXPECT_EQ(gst_harness_push(stream_1, frame(0)), GST_FLOW_OK); }});
    EXPECT_EQ(gst_harness_buffers_received(stream_1), 1u);

    // The cycle counter starts again at every start.
    ASSERT_EQ(gst_element_set_state(bin_, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    // Going from NULL to PLAYING is a fresh start.
    ASSERT_EQ(gst_element_set_state(bin_, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    // The sink pads lost their sticky events when the bin went to NULL, so the caps are set again.
    gst_harness_set_src_caps_str(stream_0, "video/x-raw");
    gst_harness_set_src_caps_str(stream_1, "video/x-raw");
    run_streams({[&] { EXPECT_EQ(gst_harness_push(stream_0, frame(1)), GST_FLOW_OK); },
                 [&] { EXPECT_EQ(gst_harness_push(stream_1, frame(1)), GST_FLOW_OK); }});
    // Each cycle logs sync once, from the stream that completes it, so one line per start gives 2.
    // A counter that carried over would log #1 in the second start.
    int cycle_zero = 0;
    for (const auto& message : log.messages()) {
        cycle_zero += message.find("#0: sync") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(cycle_zero, 2);
    EXPECT_FALSE(log.contains("#1: sync"));
}

TEST_F(StreamSync, AnExistingPadNameFailsTheElement) {
    ASSERT_NE(request(bin_, "sink_%u", "sink_2"), nullptr);
    // The second request for sink_2 fails the element.
    EXPECT_EQ(request(bin_, "sink_%u", "sink_2"), nullptr);
    EXPECT_EQ(pop_error_text(bus_), "Panicked: Pad sink_2 exists already");
    // From then on, every request is refused with the bare "Panicked" text, even one for a free
    // name, and so is a start.
    EXPECT_EQ(request(bin_, "sink_%u", "sink_3"), nullptr);
    EXPECT_EQ(pop_error_text(bus_), "Panicked");
    EXPECT_EQ(gst_element_set_state(bin_, GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
}

TEST(StreamSyncPlugin, RegistersTheFactoryWithTheSharedDescriptor) {
    ASSERT_TRUE(registered());
    // Checks the descriptor against the GStreamer headers it was built with and checks that the
    // factory has rank NONE, which keeps autoplugging from choosing it.
    const GstPluginDesc* desc = gst_plugin_vuqstreamsync_get_desc();
    EXPECT_EQ(desc->major_version, GST_VERSION_MAJOR);
    EXPECT_EQ(desc->minor_version, GST_VERSION_MINOR);
    EXPECT_STREQ(desc->name, "vuqstreamsync");
    EXPECT_STREQ(desc->package, "gstvuqstreamsync");
    EXPECT_STREQ(desc->release_datetime, "2025-07-21");
    GstElementFactory* factory = gst_element_factory_find("vuqstreamsync");
    ASSERT_NE(factory, nullptr);
    EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME),
                 "VUQ Stream Sync");
    EXPECT_EQ(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory)), GST_RANK_NONE);
    gst_object_unref(factory);
}

} // namespace
