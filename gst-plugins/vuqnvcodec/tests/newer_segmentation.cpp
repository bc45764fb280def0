// The inside of the bins over GStreamer's own NVENC encoders (the stand-in of a newer nvcodec on
// the stand-in NVIDIA libraries, whose encoders take at most 4096 pixels a side): a frame of three
// screens is cut into the regions two encoders can take, each region cropped, copied into CUDA
// memory and encoded on its own pad with its geometry; in the constant-QP variable-frame-rate
// mode the regions are compared and a still picture gives fewer frames than a moving one.

#include "service_log.hpp"

#include <gstvuqnvcodec/plugin_desc.hpp>
#include <vuqcomparesync/plugin_desc.hpp>
#include <vuqnv/plugin.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

class NewerSegmentation : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test_log::folder();
        gst_init(nullptr, nullptr);
        ASSERT_TRUE(gst_plugin_vuqnv_register());
        ASSERT_TRUE(gstvuqcomparesync::plugin_desc::plugin_register_static());
        ASSERT_TRUE(gstvuqnvcodec::plugin_desc::plugin_register_static());
    }
};

// Each source pad the bin adds goes to a fakesink that counts its buffers.
struct Outputs {
    GstElement* pipeline = nullptr;
    std::mutex mutex;
    std::map<std::string, int> buffers;  // under mutex

    int count(const std::string& pad) {
        std::lock_guard lock(mutex);
        return buffers[pad];
    }
};

GstPadProbeReturn count_buffer(GstPad* pad, GstPadProbeInfo*, gpointer data) {
    auto* outputs = static_cast<Outputs*>(data);
    std::lock_guard lock(outputs->mutex);
    ++outputs->buffers[GST_OBJECT_NAME(pad)];
    return GST_PAD_PROBE_OK;
}

void link_output(GstElement* bin, GstPad* pad, gpointer data) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(GST_ELEMENT_PARENT(bin)), sink);
    GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
    EXPECT_EQ(gst_pad_link(pad, sink_pad), GST_PAD_LINK_OK);
    gst_object_unref(sink_pad);
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, count_buffer, data, nullptr);
    gst_element_sync_state_with_parent(sink);
}

// Runs `launch` (a source ending in the bin named "enc", which gets the segmentation data) to its
// end, `feed` given the pipeline once it plays; the error text, or "".
std::string run(const std::string& launch, const std::string& segmentation_data, Outputs& outputs,
                const std::function<void(GstElement*)>& feed = {}) {
    GError* error = nullptr;
    outputs.pipeline = gst_parse_launch(launch.c_str(), &error);
    if (outputs.pipeline == nullptr) {
        std::string text = error->message;
        g_error_free(error);
        return text;
    }
    GstElement* enc = gst_bin_get_by_name(GST_BIN(outputs.pipeline), "enc");
    g_object_set(enc, "segmentation-data", segmentation_data.c_str(), nullptr);
    g_signal_connect(enc, "pad-added", G_CALLBACK(link_output), &outputs);
    GstPad* src = gst_element_get_static_pad(enc, "src");
    link_output(enc, src, &outputs);
    gst_object_unref(src);
    gst_object_unref(enc);
    gst_element_set_state(outputs.pipeline, GST_STATE_PLAYING);
    if (feed) feed(outputs.pipeline);
    GstBus* bus = gst_element_get_bus(outputs.pipeline);
    GstMessage* message =
        gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_object_unref(bus);
    std::string text;
    if (message == nullptr) {
        text = "no end within 120 s";
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* failure = nullptr;
        gst_message_parse_error(message, &failure, nullptr);
        text = failure->message;
        g_error_free(failure);
    }
    if (message != nullptr) gst_message_unref(message);
    gst_element_set_state(outputs.pipeline, GST_STATE_PAUSED);
    return text;
}

void finish(Outputs& outputs) {
    gst_element_set_state(outputs.pipeline, GST_STATE_NULL);
    gst_object_unref(outputs.pipeline);
}

GstElement* encoder_bin(Outputs& outputs) { return gst_bin_get_by_name(GST_BIN(outputs.pipeline), "enc"); }

// The children of the bin of one factory, in the order they were added.
std::vector<GstElement*> children_of(GstElement* bin, const std::string& factory) {
    std::vector<GstElement*> found;
    GST_OBJECT_LOCK(bin);
    for (GList* l = GST_BIN_CHILDREN(bin); l != nullptr; l = l->next) {
        if (GST_OBJECT_NAME(gst_element_get_factory(GST_ELEMENT(l->data))) == factory) {
            found.insert(found.begin(), GST_ELEMENT(l->data));  // the list holds the newest first
        }
    }
    GST_OBJECT_UNLOCK(bin);
    return found;
}

// "GEOMETRY,SOURCE_ID" of the stream tags that left the bin on the pad.
std::string region_tags(GstElement* bin, const char* pad_name) {
    GstPad* pad = gst_element_get_static_pad(bin, pad_name);
    if (pad == nullptr) return "<no pad>";
    std::string tags;
    for (guint i = 0;; ++i) {
        GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_TAG, i);
        if (event == nullptr) break;
        GstTagList* list = nullptr;
        gst_event_parse_tag(event, &list);
        gchar* geometry = nullptr;
        gchar* source_id = nullptr;
        if (gst_tag_list_get_string(list, "GEOMETRY", &geometry)) {
            gst_tag_list_get_string(list, "SOURCE_ID", &source_id);
            tags = std::string(geometry) + "," + (source_id != nullptr ? source_id : "<none>");
        }
        g_free(geometry);
        g_free(source_id);
        gst_event_unref(event);
    }
    gst_object_unref(pad);
    return tags;
}

constexpr const char* kThreeScreens =
    R"({"stream_regions":{"rects":[)"
    R"({"pos":{"x":0,"y":0},"size":{"width":1920,"height":1080}},)"
    R"({"pos":{"x":1920,"y":0},"size":{"width":1920,"height":1080}},)"
    R"({"pos":{"x":3840,"y":0},"size":{"width":1920,"height":1080}}],)"
    R"("size":{"width":5760,"height":1080}},"source_id":5})";

// Three 1920-wide screens for encoders of at most 4096 pixels: two regions, the first two screens
// and the third, each on its own pad with its geometry and the source's id.
TEST_F(NewerSegmentation, ThreeScreensAreEncodedAsTwoRegions) {
    Outputs outputs;
    const std::string error =
        run("videotestsrc num-buffers=3 ! video/x-raw,format=NV12,width=5760,height=1080,framerate=10/1 ! "
            "vuqnvh264enc name=enc rc-mode=cbr",
            kThreeScreens, outputs);
    EXPECT_EQ(error, "");
    GstElement* bin = encoder_bin(outputs);
    EXPECT_EQ(bin->numsrcpads, 2);
    EXPECT_EQ(region_tags(bin, "src"), "3840x1080+0+0,5");
    EXPECT_EQ(region_tags(bin, "src_1"), "1920x1080+3840+0,5");
    EXPECT_EQ(outputs.count("src"), 3);
    EXPECT_EQ(outputs.count("src_1"), 3);

    const auto crops = children_of(bin, "videocrop");
    ASSERT_EQ(crops.size(), 2u);
    struct Edges {
        gint left, top, right, bottom;
    };
    const Edges expected[] = {{0, 0, 1920, 0}, {3840, 0, 0, 0}};
    for (size_t i = 0; i < crops.size(); ++i) {
        Edges edges{};
        g_object_get(crops[i], "left", &edges.left, "top", &edges.top, "right", &edges.right, "bottom", &edges.bottom,
                     nullptr);
        EXPECT_EQ(edges.left, expected[i].left) << i;
        EXPECT_EQ(edges.top, expected[i].top) << i;
        EXPECT_EQ(edges.right, expected[i].right) << i;
        EXPECT_EQ(edges.bottom, expected[i].bottom) << i;
    }
    EXPECT_EQ(children_of(bin, "tee").size(), 1u);
    EXPECT_EQ(children_of(bin, "vuqnvcopyasync").size(), 2u);
    EXPECT_EQ(children_of(bin, "nvh264enc").size(), 2u);
    EXPECT_TRUE(children_of(bin, "vuqnvcompare").empty());
    gst_object_unref(bin);
    finish(outputs);
}

// With rc-mode constqp-vfr every region is compared: frames that did not change are held back.
TEST_F(NewerSegmentation, ConstantQpVfrDropsFramesThatDidNotChange) {
    // One region, the left half: cut, so that the compare gets the CUDA copy's memory.
    const std::string left_half = R"({"stream_regions":{"rects":[{"pos":{"x":0,"y":0},)"
                                  R"("size":{"width":320,"height":240}}],"size":{"width":640,"height":240}}})";
    std::map<std::string, int> frames;
    for (const char* pattern : {"solid-color", "snow"}) {
        SCOPED_TRACE(pattern);
        Outputs outputs;
        const std::string error =
            run(std::string("videotestsrc num-buffers=30 pattern=") + pattern +
                    " ! video/x-raw,format=NV12,width=640,height=240,framerate=30/1 ! "
                    "vuqnvh264enc name=enc rc-mode=constqp-vfr",
                left_half, outputs);
        EXPECT_EQ(error, "");
        GstElement* bin = encoder_bin(outputs);
        EXPECT_EQ(children_of(bin, "vuqcomparesync").size(), 1u);
        EXPECT_EQ(children_of(bin, "vuqnvcompare").size(), 1u);
        EXPECT_EQ(children_of(bin, "vuqfixframerate").size(), 1u);
        EXPECT_EQ(bin->numsrcpads, 1);
        gst_object_unref(bin);
        frames[pattern] = outputs.count("src");
        finish(outputs);
    }
    EXPECT_GT(frames["solid-color"], 0) << "the first frame always goes";
    EXPECT_LT(frames["solid-color"], frames["snow"]);
    EXPECT_LE(frames["solid-color"], 10) << "the compare sync lets an unchanged frame through now and then";
    EXPECT_EQ(frames["snow"], 30);
}

// The default rate control, constant QP with frame compare, on frames the bin does not cut: the
// compare takes CUDA memory only, so frames from system memory are uploaded first, and encoded.
TEST_F(NewerSegmentation, ConstantQpVfrOnAnUncutFrameInSystemMemory) {
    Outputs outputs;
    const std::string error =
        run("videotestsrc num-buffers=20 ! video/x-raw,width=640,height=480 ! vuqnvh264enc name=enc", "", outputs);
    EXPECT_EQ(error, "");
    GstElement* bin = encoder_bin(outputs);
    EXPECT_EQ(children_of(bin, "vuqnvcopyasync").size(), 1u);
    EXPECT_EQ(children_of(bin, "vuqnvcompare").size(), 1u);
    EXPECT_TRUE(children_of(bin, "videocrop").empty());
    gst_object_unref(bin);
    EXPECT_GT(outputs.count("src"), 0);
    finish(outputs);
}

// A frame of system memory that goes away with its last reference, as a large frame's pages do
// when it is freed.
struct MappedFrame {
    void* data;
    std::size_t size;
    static void unmap(gpointer frame) {
        auto* self = static_cast<MappedFrame*>(frame);
        munmap(self->data, self->size);
        delete self;
    }
};

GstBuffer* still_frame(std::size_t size, bool is_new, GstClockTime pts) {
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) return nullptr;
    std::memset(data, 0x80, size);
    GstBuffer* buffer = gst_buffer_new_wrapped_full(GstMemoryFlags(0), data, size, 0, size,
                                                    new MappedFrame{data, size}, MappedFrame::unmap);
    // What NvFBC says of the frame, as the capture source tags it.
    GstCustomMeta* meta = gst_buffer_add_custom_meta(buffer, "VUQ_NvFBC_Info");
    if (meta != nullptr) {
        gst_structure_set(gst_custom_meta_get_structure(meta), "is-new", G_TYPE_BOOLEAN, is_new, nullptr);
    }
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = GST_SECOND / 30;
    return buffer;
}

// A still screen in system memory, cut into a region: the frames NvFBC reports as not new are
// dropped by the compare sync, which lets go of the frame the region's copy reads. The copy must
// have run by then (the CUDA stand-in refuses a copy whose host frame went before it ran).
TEST_F(NewerSegmentation, DroppedUnchangedFramesOutliveTheirCopy) {
    const std::string left_half = R"({"stream_regions":{"rects":[{"pos":{"x":0,"y":0},)"
                                  R"("size":{"width":320,"height":240}}],"size":{"width":640,"height":240}}})";
    ASSERT_NE(gst_meta_get_info("VUQ_NvFBC_Info"), nullptr) << "the capture source's meta is registered";
    constexpr int kFrames = 30;
    constexpr std::size_t kSize = 640 * 240 * 3 / 2;
    Outputs outputs;
    const std::string error =
        run("appsrc name=src format=time caps=video/x-raw,format=NV12,width=640,height=240,framerate=30/1,"
            "interlace-mode=progressive ! "
            "vuqnvh264enc name=enc rc-mode=constqp-vfr",
            left_half, outputs, [&](GstElement* pipeline) {
                GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
                for (int i = 0; i < kFrames; ++i) {
                    // The first frame and the last are new: the last one is compared on the GPU.
                    GstBuffer* frame = still_frame(kSize, i == 0 || i == kFrames - 1, i * GST_SECOND / 30);
                    ASSERT_NE(frame, nullptr);
                    GstFlowReturn pushed = GST_FLOW_ERROR;
                    g_signal_emit_by_name(src, "push-buffer", frame, &pushed);
                    gst_buffer_unref(frame);
                }
                GstFlowReturn ended = GST_FLOW_ERROR;
                g_signal_emit_by_name(src, "end-of-stream", &ended);
                gst_object_unref(src);
            });
    EXPECT_EQ(error, "");
    EXPECT_GT(outputs.count("src"), 0);
    EXPECT_LT(outputs.count("src"), kFrames) << "unchanged frames are dropped";
    finish(outputs);
}

} // namespace
