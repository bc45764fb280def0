// The asynchronous CUDA copy and the copy synchroniser on the stand-in driver, whose copies run
// only when somebody synchronises: frames read back are right only when the elements wait where
// a GPU needs them to, and a parent frame let go too early is caught.

#include <vuq_gst_test/log_capture.hpp>
#include <vuqnv_test/frames.hpp>

#include "gstvuqnvcopysync.h"

#include <vuqnv/cuda_compat.h>
#include <vuqnv/plugin.h>

#define GST_USE_UNSTABLE_API
#include <gst/check/gstharness.h>
#include <gst/cuda/gstcudacontext.h>
#include <gst/cuda/gstcudamemory.h>
#include <gst/cuda/gstcudautils.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using vuqnv_test::Bytes;
using vuqnv_test::caps_text;
using vuqnv_test::make_frame;
using vuqnv_test::pattern_rows;
using vuqnv_test::rows_of;
using vuqnv_test::video_info;

void init_gstreamer() {
    static const bool registered = [] {
        gst_init(nullptr, nullptr);
        return gst_plugin_vuqnv_register() == TRUE;
    }();
    ASSERT_TRUE(registered);
}

GstMemory* first_memory(GstBuffer* buffer) { return gst_buffer_peek_memory(buffer, 0); }

bool needs_sync(GstBuffer* buffer) {
    return GST_MEMORY_FLAG_IS_SET(first_memory(buffer), VUQ_CUDA_MEMORY_TRANSFER_NEED_SYNC);
}

// A harness around "vuqnvcopyasync" fed with frames of `info` in system memory.
GstHarness* copy_harness(const GstVideoInfo& info) {
    GstHarness* harness = gst_harness_new("vuqnvcopyasync");
    gst_harness_set_src_caps_str(harness, caps_text(info).c_str());
    return harness;
}

GstBuffer* parent_of(GstBuffer* buffer) {
    GstParentBufferMeta* meta = gst_buffer_get_parent_buffer_meta(buffer);
    return meta != nullptr ? meta->buffer : nullptr;
}

class CopyAsync : public ::testing::Test {
protected:
    void SetUp() override { init_gstreamer(); }
};

TEST_F(CopyAsync, SystemMemoryIsUploadedOnTheElementsStreamAndKeepsItsFrame) {
    const GstVideoInfo info = video_info("I420", 64, 48);
    GstHarness* harness = copy_harness(info);
    GstBuffer* input = make_frame(info, 1);
    gst_harness_push(harness, gst_buffer_ref(input));
    GstBuffer* output = gst_harness_pull(harness);
    ASSERT_NE(output, nullptr);

    GstCaps* caps = gst_pad_get_current_caps(harness->sinkpad);
    EXPECT_TRUE(gst_caps_features_contains(gst_caps_get_features(caps, 0),
                                           GST_CAPS_FEATURE_MEMORY_CUDA_MEMORY));
    gst_caps_unref(caps);
    ASSERT_TRUE(gst_is_cuda_memory(first_memory(output)));
    EXPECT_NE(vuq_cuda_memory_get_stream(first_memory(output)), nullptr);
    // The copy is still queued: the frame it reads stays with the output.
    EXPECT_TRUE(needs_sync(output));
    EXPECT_EQ(parent_of(output), input);

    EXPECT_EQ(rows_of(output, info), rows_of(input, info));
    gst_buffer_unref(output);
    gst_buffer_unref(input);
    gst_harness_teardown(harness);
}

// The crop of a crop meta is the copy's source offset; subsampled planes start at the sample
// that covers the origin (I420: plane 0 at byte 101 of row 51, planes 1 and 2 at byte 51 of
// row 26; NV12: plane 1 at byte 102 of row 26).
TEST_F(CopyAsync, ACropMetaIsAppliedByTheCopyAndLeavesWithIt) {
    for (const char* format : {"I420", "NV12", "BGRx", "Y444"}) {
        SCOPED_TRACE(format);
        const GstVideoInfo full = video_info(format, 320, 240);
        const GstVideoInfo cropped = video_info(format, 64, 32);
        // Upstream's caps have the size of the crop; its buffers are whole frames.
        GstHarness* harness = copy_harness(cropped);
        GstBuffer* input = make_frame(full, 2);
        GstVideoCropMeta* crop = gst_buffer_add_video_crop_meta(input);
        crop->x = 101;
        crop->y = 51;
        crop->width = 64;
        crop->height = 32;
        GstClockTime timestamp = 5 * GST_SECOND;
        GstCaps* reference = gst_caps_new_empty_simple("timestamp/x-test");
        gst_buffer_add_reference_timestamp_meta(input, reference, timestamp, GST_CLOCK_TIME_NONE);
        gst_caps_unref(reference);

        gst_harness_push(harness, input);
        GstBuffer* output = gst_harness_pull(harness);
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(gst_buffer_get_video_crop_meta(output), nullptr);
        EXPECT_NE(gst_buffer_get_reference_timestamp_meta(output, nullptr), nullptr);
        EXPECT_EQ(rows_of(output, cropped), pattern_rows(cropped, 2, 101, 51));
        gst_buffer_unref(output);
        gst_harness_teardown(harness);
    }
}

// Frames of the capture's context reach another context: the first copy runs on its own
// stream, which the second context's work does not wait for unless the element waits.
TEST_F(CopyAsync, CudaInputOfAnotherContextAndStreamIsWaitedForFirst) {
    const GstVideoInfo info = video_info("NV12", 64, 48);
    GstElement* bin = gst_bin_new(nullptr);
    GstElement* first = gst_element_factory_make("vuqnvcopyasync", "first");
    GstElement* second = gst_element_factory_make("vuqnvcopyasync", "second");
    gst_bin_add_many(GST_BIN(bin), first, second, nullptr);
    ASSERT_TRUE(gst_element_link(first, second));
    GstCudaContext* contexts[] = {gst_cuda_context_new(0), gst_cuda_context_new(0)};
    GstElement* elements[] = {first, second};
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(contexts[i], nullptr);
        GstContext* context = gst_context_new_cuda_context(contexts[i]);
        gst_element_set_context(elements[i], context);
        gst_context_unref(context);
    }
    GstPad* sink = gst_element_get_static_pad(first, "sink");
    GstPad* src = gst_element_get_static_pad(second, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", sink));
    gst_element_add_pad(bin, gst_ghost_pad_new("src", src));
    gst_object_unref(sink);
    gst_object_unref(src);

    GstHarness* harness = gst_harness_new_with_element(bin, "sink", "src");
    gst_harness_set_src_caps_str(harness, caps_text(info).c_str());
    GstBuffer* input = make_frame(info, 3);
    gst_harness_push(harness, gst_buffer_ref(input));
    GstBuffer* output = gst_harness_pull(harness);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(reinterpret_cast<GstCudaMemory*>(first_memory(output))->context, contexts[1]);
    EXPECT_EQ(rows_of(output, info), rows_of(input, info));

    gst_buffer_unref(output);
    gst_buffer_unref(input);
    gst_harness_teardown(harness);
    for (GstCudaContext* context : contexts) gst_object_unref(context);
}

TEST_F(CopyAsync, CapsGainCudaMemoryTowardsTheSourceAndSystemMemoryTowardsTheSink) {
    GstElement* element = gst_element_factory_make("vuqnvcopyasync", nullptr);
    gst_object_ref_sink(element);
    auto transform = [&](GstPadDirection direction, const char* text) {
        GstCaps* caps = gst_caps_from_string(text);
        GstCaps* result = GST_BASE_TRANSFORM_GET_CLASS(element)->transform_caps(
            GST_BASE_TRANSFORM(element), direction, caps, nullptr);
        gchar* result_text = gst_caps_to_string(result);
        std::string out = result_text;
        g_free(result_text);
        gst_caps_unref(result);
        gst_caps_unref(caps);
        return out;
    };
    const char* cuda = "video/x-raw(memory:CUDAMemory), format=(string)NV12, width=(int)1280, "
                       "height=(int)720";
    EXPECT_EQ(transform(GST_PAD_SINK, cuda), cuda);
    EXPECT_EQ(transform(GST_PAD_SRC, cuda),
              std::string(cuda) + "; video/x-raw, format=(string)NV12, width=(int)1280, "
                                  "height=(int)720");
    EXPECT_EQ(transform(GST_PAD_SINK, "video/x-raw, format=(string)NV12, "
                                      "texture-target=(string)2D"),
              "video/x-raw, format=(string)NV12; video/x-raw(memory:CUDAMemory), "
              "format=(string)NV12");
    gst_object_unref(element);
}

// The copy synchroniser. A frame is a buffer whose parent-buffer meta holds its source frame;
// the test watches when each source frame goes.
class CopySync : public ::testing::Test {
protected:
    void SetUp() override {
        init_gstreamer();
        element_ = gst_element_factory_make("vuqnvcopysync", nullptr);
        ASSERT_NE(element_, nullptr);
        gst_object_ref_sink(element_);
    }

    void TearDown() override {
        for (auto it = harnesses_.rbegin(); it != harnesses_.rend(); ++it) gst_harness_teardown(*it);
        gst_element_set_state(element_, GST_STATE_NULL);
        gst_object_unref(element_);
    }

    GstHarness* add_stream(int index) {
        const std::string sink = "sink_" + std::to_string(index);
        const std::string src = "src_" + std::to_string(index);
        GstHarness* harness = gst_harness_new_with_element(element_, sink.c_str(), src.c_str());
        gst_harness_set_src_caps_str(harness, "video/x-raw,format=I420,width=16,height=16");
        harnesses_.push_back(harness);
        return harness;
    }

    // A frame whose source frame is named `name`; the element gets the only reference to the
    // source frame, so that it goes when the element lets go.
    GstBuffer* frame(const std::string& name, guint64 pts = 0) {
        GstBuffer* parent = gst_buffer_new();
        auto released = std::make_shared<bool>(false);
        gst_mini_object_weak_ref(GST_MINI_OBJECT(parent), on_release, released.get());
        released_[name] = released;
        GstBuffer* buffer = gst_buffer_new();
        GST_BUFFER_PTS(buffer) = pts;
        gst_buffer_add_parent_buffer_meta(buffer, parent);
        gst_buffer_unref(parent);
        return buffer;
    }

    static void on_release(gpointer released, GstMiniObject*) { *static_cast<bool*>(released) = true; }

    bool released(const std::string& name) { return *released_.at(name); }

    // The names of the source frames still held, in name order.
    std::vector<std::string> held() {
        std::vector<std::string> names;
        for (const auto& [name, flag] : released_) {
            if (!*flag) names.push_back(name);
        }
        return names;
    }

    // What follows a flush before the next buffer.
    static void push_segment(GstHarness* harness) {
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        gst_harness_push_event(harness, gst_event_new_segment(&segment));
    }

    static void drain(GstHarness* harness) {
        while (GstBuffer* buffer = gst_harness_try_pull(harness)) gst_buffer_unref(buffer);
    }

    GstElement* element_ = nullptr;
    std::vector<GstHarness*> harnesses_;
    std::map<std::string, std::shared_ptr<bool>> released_;
};

using Names = std::vector<std::string>;

TEST_F(CopySync, StreamsReleaseTogetherAndFallBackWhenOneRunsAhead) {
    GstHarness* a = add_stream(0);
    GstHarness* b = add_stream(1);
    // Each buffer leaves at once, without its parent-buffer meta.
    ASSERT_EQ(gst_harness_push(a, frame("A1")), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(a);
    EXPECT_EQ(gst_buffer_get_parent_buffer_meta(out), nullptr);
    gst_buffer_unref(out);
    EXPECT_EQ(held(), (Names{"A1"}));
    // A2 releases A1 on its own: A runs ahead (counters 2 and 0).
    gst_harness_push(a, frame("A2"));
    EXPECT_EQ(held(), (Names{"A2"}));
    // B1 is passed on without any release.
    gst_harness_push(b, frame("B1"));
    EXPECT_EQ(held(), (Names{"A2", "B1"}));
    // B2 releases B1, finds the counters equal and releases A2 and B2 together.
    gst_harness_push(b, frame("B2"));
    EXPECT_EQ(held(), Names{});
    // In step again: A3 waits for B3, which releases both.
    gst_harness_push(a, frame("A3"));
    EXPECT_EQ(held(), (Names{"A3"}));
    gst_harness_push(b, frame("B3"));
    EXPECT_EQ(held(), Names{});
    drain(a);
    drain(b);
}

TEST_F(CopySync, ASingleStreamReleasesEveryFrameBeforePushingIt) {
    GstHarness* a = add_stream(0);
    gst_harness_push(a, frame("A1"));
    EXPECT_EQ(held(), Names{});
    drain(a);
}

TEST_F(CopySync, EndOfStreamAndFlushReleaseEverythingHeld) {
    GstHarness* a = add_stream(0);
    GstHarness* b = add_stream(1);
    gst_harness_push(a, frame("A1"));
    ASSERT_EQ(held(), (Names{"A1"}));
    // A flush on any stream lets go of the held frames, which nothing would release otherwise.
    gst_harness_push_event(a, gst_event_new_flush_start());
    gst_harness_push_event(a, gst_event_new_flush_stop(TRUE));
    push_segment(a);
    EXPECT_EQ(held(), Names{});
    // Back to the joint release after the flush.
    gst_harness_push(a, frame("A2"));
    EXPECT_EQ(held(), (Names{"A2"}));
    // An end of stream on the other stream releases it, and from then on every frame goes at
    // once; until a flush.
    gst_harness_push_event(b, gst_event_new_eos());
    EXPECT_EQ(held(), Names{});
    gst_harness_push(a, frame("A3"));
    EXPECT_EQ(held(), Names{});
    gst_harness_push_event(a, gst_event_new_flush_start());
    gst_harness_push_event(a, gst_event_new_flush_stop(TRUE));
    push_segment(a);
    gst_harness_push(a, frame("A4"));
    EXPECT_EQ(held(), (Names{"A4"}));
    drain(a);
    drain(b);
}

TEST_F(CopySync, DownstreamEndOfStreamSwitchesToReleasingAtOnce) {
    GstHarness* a = add_stream(0);
    add_stream(1);
    GstPad* src = gst_element_get_static_pad(element_, "src_0");
    const gulong probe = gst_pad_add_probe(
        src, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer) {
            gst_buffer_unref(GST_PAD_PROBE_INFO_BUFFER(info));
            GST_PAD_PROBE_INFO_DATA(info) = nullptr;
            GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_EOS;
            return GST_PAD_PROBE_HANDLED;
        },
        nullptr, nullptr);
    EXPECT_EQ(gst_harness_push(a, frame("A1")), GST_FLOW_EOS);
    EXPECT_EQ(held(), Names{});
    gst_pad_remove_probe(src, probe);
    gst_object_unref(src);
    gst_harness_push(a, frame("A2"));
    EXPECT_EQ(held(), Names{});
    drain(a);
}

// A buffer that others hold too cannot lose its meta: it gets a copy of its own, whose parent
// the element takes; the others' buffer keeps the source frame until they let go.
TEST_F(CopySync, ASharedBufferIsCopiedNotChanged) {
    GstHarness* a = add_stream(0);
    add_stream(1);
    GstBuffer* shared = frame("A1");
    gst_buffer_ref(shared);
    gst_harness_push(a, shared);
    EXPECT_NE(gst_buffer_get_parent_buffer_meta(shared), nullptr);
    GstBuffer* out = gst_harness_pull(a);
    EXPECT_EQ(gst_buffer_get_parent_buffer_meta(out), nullptr);
    gst_buffer_unref(out);
    gst_buffer_unref(shared);
    EXPECT_EQ(held(), (Names{"A1"}));
}

// With the frames of "vuqnvcopyasync", whose copies are still queued, a source frame goes only
// after its copy ran; the copies are right.
TEST_F(CopySync, ASourceFrameGoesOnlyAfterItsCopyRan) {
    const GstVideoInfo info = video_info("I420", 64, 48);
    GstHarness* upload = copy_harness(info);
    GstHarness* a = add_stream(0);
    GstHarness* b = add_stream(1);
    gst_harness_set_src_caps(a, gst_pad_get_current_caps(upload->sinkpad));
    gst_harness_set_src_caps(b, gst_pad_get_current_caps(upload->sinkpad));

    struct Watch {
        GstBuffer* copy = nullptr;
        bool copied_before_release = false;
        bool released = false;
    };
    Watch watches[2];
    GstBuffer* copies[2] = {};
    for (int i = 0; i < 2; ++i) {
        GstBuffer* input = make_frame(info, 10 + i);
        gst_mini_object_weak_ref(
            GST_MINI_OBJECT(input),
            [](gpointer data, GstMiniObject*) {
                auto* watch = static_cast<Watch*>(data);
                watch->released = true;
                watch->copied_before_release = !needs_sync(watch->copy);
            },
            &watches[i]);
        gst_harness_push(upload, input);
        copies[i] = gst_harness_pull(upload);
        ASSERT_TRUE(needs_sync(copies[i]));
        watches[i].copy = copies[i];
    }
    gst_harness_push(a, copies[0]);
    EXPECT_FALSE(watches[0].released);
    gst_harness_push(b, copies[1]);
    for (const Watch& watch : watches) {
        EXPECT_TRUE(watch.released);
        EXPECT_TRUE(watch.copied_before_release);
    }
    GstHarness* streams[] = {a, b};
    for (int i = 0; i < 2; ++i) {
        GstBuffer* out = gst_harness_pull(streams[i]);
        EXPECT_EQ(rows_of(out, info), pattern_rows(info, 10 + i, 0, 0));
        gst_buffer_unref(out);
    }
    drain(a);
    drain(b);
    gst_harness_teardown(upload);
}

TEST_F(CopySync, PadPairsAreNamedAndReleasedTogether) {
    GstElementClass* klass = GST_ELEMENT_GET_CLASS(element_);
    GstPadTemplate* sink_template = gst_element_class_get_pad_template(klass, "sink_%u");
    GstPadTemplate* src_template = gst_element_class_get_pad_template(klass, "src_%u");
    auto request = [&](GstPadTemplate* templ, const char* name) {
        GstPad* pad = klass->request_new_pad(element_, templ, name, nullptr);
        return pad != nullptr ? std::string(GST_PAD_NAME(pad)) : std::string("(none)");
    };
    auto has = [&](const char* name) {
        GstPad* pad = gst_element_get_static_pad(element_, name);
        if (pad != nullptr) gst_object_unref(pad);
        return pad != nullptr;
    };
    EXPECT_EQ(request(sink_template, nullptr), "sink_0");
    EXPECT_TRUE(has("src_0"));
    EXPECT_EQ(request(sink_template, "sink_5"), "sink_5");
    EXPECT_TRUE(has("src_5"));
    // A request on the src template makes a pair too and returns its sink pad.
    EXPECT_EQ(request(src_template, "src_7"), "sink_7");
    EXPECT_EQ(request(src_template, nullptr), "sink_1");
    // A taken number is refused.
    EXPECT_EQ(request(sink_template, "sink_5"), "(none)");

    // Releasing either pad of a pair removes both; the freed number is taken again.
    GstPad* src = gst_element_get_static_pad(element_, "src_0");
    gst_element_release_request_pad(element_, src);
    gst_object_unref(src);
    EXPECT_FALSE(has("sink_0"));
    EXPECT_FALSE(has("src_0"));
    EXPECT_EQ(request(sink_template, nullptr), "sink_0");
    // A pad of another element is ignored.
    GstPad* foreign = gst_pad_new("sink_1", GST_PAD_SINK);
    gst_object_ref_sink(foreign);
    klass->release_pad(element_, foreign);
    gst_object_unref(foreign);
    EXPECT_TRUE(has("sink_1"));
    EXPECT_EQ(g_list_length(GST_VUQ_NV_COPY_SYNC(element_)->streams), 4u);
}

} // namespace
