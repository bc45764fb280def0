// The frame compare behind the NvFBC source on the stand-ins: the source's query reaches the
// compare through the copy, which carries the frame information on; frames NvFBC reports as not
// new are the same without GPU work, and a change of the screen is compared.

#include <vuq_gst_test/bus.hpp>
#include <vuq_gst_test/log_capture.hpp>
#include <vuqnv_test/frames.hpp>
#include <vuqnv_test/screen.hpp>

#include <vuqcomparesync/compare_meta.hpp>
#include <vuqnv/plugin.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Changes the screen once the source has made its second frame, on the source's streaming thread:
// the next grab sees the change, however far the test's own thread is behind.
struct ChangeAfterTwoFrames {
    vuqnv_test::Screen* screen;
    int frames = 0;
};

GstPadProbeReturn change_after_two_frames(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* change = static_cast<ChangeAfterTwoFrames*>(data);
    if (++change->frames == 2) change->screen->fill(0, 0, 160, 480, 0x000000);
    return GST_PAD_PROBE_OK;
}

TEST(CompareBehindNvfbc, NotNewFramesAreTheSameAndAChangeIsCompared) {
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(gst_plugin_vuqnv_register());
    vuqnv_test::Screen screen;
    ASSERT_TRUE(screen.start("640x480x24"));
    screen.paint_stripes(640, 480);
    screen.move_pointer(639, 479);

    test_support::LogCapture log("vuqnvcompare", GST_LEVEL_DEBUG);
    GstElement* pipeline = gst_parse_launch(
        "vuqnvfbc name=src num-buffers=8 ! video/x-raw(memory:CUDAMemory),format=BGRx ! vuqnvcopyasync ! "
        "vuqnvcompare ! appsink name=sink sync=false",
        nullptr);
    ASSERT_NE(pipeline, nullptr);
    // The screen changes once, early.
    ChangeAfterTwoFrames change{&screen};
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstPad* source_pad = gst_element_get_static_pad(source, "src");
    gst_pad_add_probe(source_pad, GST_PAD_PROBE_TYPE_BUFFER, change_after_two_frames, &change, nullptr);
    gst_object_unref(source_pad);
    gst_object_unref(source);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);

    std::vector<std::optional<bool>> same;
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 60 * GST_SECOND)) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstVideoInfo info;
        gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
        // Reading the frame waits for its copy.
        EXPECT_FALSE(vuqnv_test::rows_of(buffer, info).empty());
        same.push_back(gstvuqcomparesync::compare_meta::same_frame(buffer));
        gst_sample_unref(sample);
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    EXPECT_EQ(test_support::error_texts(bus), std::vector<std::string>{});
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);

    ASSERT_EQ(same.size(), 8u);
    EXPECT_EQ(same[0], false);
    // After the first frame every frame is the same, but the one that shows the change.
    const auto changed = std::count(same.begin() + 1, same.end(), std::optional<bool>(false));
    const auto unchanged = std::count(same.begin() + 1, same.end(), std::optional<bool>(true));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(unchanged, 6);
    // The frame information came through the copy, and "not new" spared the comparison.
    EXPECT_TRUE(log.contains("CustomMeta: VUQ_NvFBC_Info, is-new=(boolean)false"));
    EXPECT_TRUE(log.contains("CustomMeta: VUQ_NvFBC_Info, is-new=(boolean)true"));
}

} // namespace
