// The frame compare on the stand-in driver and NPP, whose work runs only when the stream is
// synchronised: a result read too early says "changed", and memory the compare may not touch is
// refused. Frames are uploaded by "vuqnvcopyasync"; the test reads each output's copy through
// the driver before letting go of it, as a consumer does.

#include <vuq_gst_test/bus.hpp>
#include <vuqnv_test/frames.hpp>

#include "gstvuqnvcompare.h"
#include "gstvuqnvfbc.h"

#include <vuqcomparesync/compare_meta.hpp>
#include <vuqcomparesync/plugin_desc.hpp>
#include <vuqcrop/plugin.h>
#include <vuqnv/cuda_compat.h>
#include <vuqnv/plugin.h>

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/check/gstharness.h>
#include <gst/cuda/gstcudamemory.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using vuqnv_test::caps_text;
using vuqnv_test::make_frame;
using vuqnv_test::poke;
using vuqnv_test::video_info;

void init_gstreamer() {
    static const bool registered = [] {
        gst_init(nullptr, nullptr);
        gst_plugin_vuqcrop_register();
        return gst_plugin_vuqnv_register() == TRUE &&
               gstvuqcomparesync::plugin_desc::plugin_register_static().has_value();
    }();
    ASSERT_TRUE(registered);
}

// NvFBC's frame information on a buffer, with any "is-new" value (the plug-in registered the
// meta with the source).
void add_nvfbc_info(GstBuffer* buffer, const GValue* is_new) {
    GstCustomMeta* meta = gst_buffer_add_custom_meta(buffer, VUQ_NVFBC_INFO_META);
    ASSERT_NE(meta, nullptr);
    if (is_new != nullptr) gst_structure_set_value(gst_custom_meta_get_structure(meta), "is-new", is_new);
}

// As the source adds it.
void add_nvfbc_info(GstBuffer* buffer, bool is_new) {
    NVFBC_FRAME_GRAB_INFO info{};
    info.bIsNewFrame = is_new ? NVFBC_TRUE : NVFBC_FALSE;
    ASSERT_TRUE(gst_vuq_nvfbc_add_frame_info_meta(buffer, &info));
}

// Uploads system-memory frames of one size into CUDA memory of the element's own context.
class Upload {
public:
    explicit Upload(const GstVideoInfo& info) : harness_(gst_harness_new("vuqnvcopyasync")) {
        gst_harness_set_src_caps_str(harness_, caps_text(info).c_str());
    }
    ~Upload() { gst_harness_teardown(harness_); }
    Upload(const Upload&) = delete;
    Upload& operator=(const Upload&) = delete;

    GstBuffer* operator()(GstBuffer* frame) {
        gst_harness_push(harness_, frame);
        return gst_harness_pull(harness_);
    }
    GstCaps* caps() { return gst_pad_get_current_caps(harness_->sinkpad); }

private:
    GstHarness* harness_;
};

// "vuqnvcompare" behind an element description; its results in push order.
class Compare {
public:
    explicit Compare(GstCaps* caps, const char* before = nullptr) {
        const std::string description =
            std::string(before != nullptr ? before : "") + " vuqnvcompare name=compare";
        harness_ = gst_harness_new_parse(description.c_str());
        gst_harness_set_src_caps(harness_, caps);
        element_ = gst_bin_get_by_name(GST_BIN(harness_->element), "compare");
    }
    ~Compare() {
        gst_object_unref(element_);
        gst_harness_teardown(harness_);
    }
    Compare(const Compare&) = delete;
    Compare& operator=(const Compare&) = delete;

    // The "same-frame" of the buffer once through, or nothing without a compare meta.
    std::optional<bool> operator()(GstBuffer* buffer) {
        if (gst_harness_push(harness_, buffer) != GST_FLOW_OK) return std::nullopt;
        GstBuffer* out = gst_harness_pull(harness_);
        const std::optional<bool> same = gstvuqcomparesync::compare_meta::same_frame(out);
        // The consumer waits for the frame's copy before it lets go of the frame.
        vuq_cuda_memory_sync(gst_buffer_peek_memory(out, 0));
        gst_buffer_unref(out);
        return same;
    }

    GstVUQNvCompare* element() { return GST_VUQ_NVCOMPARE(element_); }
    GstHarness* harness() { return harness_; }

private:
    GstHarness* harness_ = nullptr;
    GstElement* element_ = nullptr;
};

class FrameCompare : public ::testing::Test {
protected:
    void SetUp() override { init_gstreamer(); }
};

struct Geometry {
    const char* format;
    int width;
    guint unit_bits;
    std::vector<int> units_per_row;
};

const Geometry kGeometries[] = {
    {"BGRx", 1920, 64, {960}},
    {"NV12", 1366, 16, {683, 683}},
    {"RGB", 1366, 48, {683}},
    {"RGB", 1365, 24, {1365}},
    {"I420", 1921, 8, {1921, 961, 961}},
};

TEST_F(FrameCompare, RowsAreComparedInTheWidestUnitThatDividesThem) {
    for (const Geometry& g : kGeometries) {
        SCOPED_TRACE(std::string(g.format) + " " + std::to_string(g.width));
        const GstVideoInfo info = video_info(g.format, g.width, 4);
        Upload upload(info);
        Compare compare(upload.caps());
        ASSERT_EQ(compare(upload(make_frame(info, 1))), false);
        std::vector<int> units;
        for (std::size_t i = 0; i < g.units_per_row.size(); ++i) {
            const GstVUQNvComparePlane& plane = compare.element()->planes[i];
            EXPECT_EQ(plane.unit.bytes * 8, g.unit_bits);
            EXPECT_EQ(plane.size.height, GST_VIDEO_INFO_COMP_HEIGHT(&info, i));
            units.push_back(plane.size.width);
        }
        EXPECT_EQ(units, g.units_per_row);
    }
    // 48 bits are tried before 32: a 12-byte row.
    const std::pair<guint, guint> rows[] = {{12, 6}, {20, 4}, {10, 2}, {9, 3}, {7, 1}, {16, 8}};
    for (const auto& [row, unit] : rows) {
        EXPECT_EQ(gst_vuq_nvcompare_unit_for_row(row).bytes, unit) << row;
    }
}

TEST_F(FrameCompare, EqualFramesAreTheSameAndOneChangedByteInAnyPlaneIsNot) {
    for (const Geometry& g : kGeometries) {
        SCOPED_TRACE(std::string(g.format) + " " + std::to_string(g.width));
        const GstVideoInfo info = video_info(g.format, g.width, 4);
        Upload upload(info);
        Compare compare(upload.caps());
        EXPECT_EQ(compare(upload(make_frame(info, 1))), false);
        EXPECT_EQ(compare(upload(make_frame(info, 1))), true);
        for (guint p = 0; p < GST_VIDEO_INFO_N_PLANES(&info); ++p) {
            // The last byte of the compared rows, then the first.
            const gsize last_x = static_cast<gsize>(GST_VIDEO_INFO_COMP_WIDTH(&info, p)) *
                                     static_cast<gsize>(GST_VIDEO_INFO_COMP_PSTRIDE(&info, p)) - 1;
            const gsize last_y = static_cast<gsize>(GST_VIDEO_INFO_COMP_HEIGHT(&info, p)) - 1;
            for (const auto& [x, y] : {std::pair{last_x, last_y}, std::pair{gsize{0}, gsize{0}}}) {
                SCOPED_TRACE("plane " + std::to_string(p) + " at " + std::to_string(x));
                GstBuffer* changed = make_frame(info, 1);
                poke(changed, info, p, x, y, static_cast<unsigned char>(~vuqnv_test::pattern(1, p, x, y)));
                EXPECT_EQ(compare(upload(changed)), false);
                EXPECT_EQ(compare(upload(make_frame(info, 1))), false);
                EXPECT_EQ(compare(upload(make_frame(info, 1))), true);
            }
        }
    }
}

// After "vuqcrop" the video meta holds the crop: only the crop is compared, and nothing past it
// is read.
TEST_F(FrameCompare, ACroppedFrameIsComparedOnlyInsideTheCrop) {
    const GstVideoInfo info = video_info("NV12", 64, 48);
    Upload upload(info);
    Compare compare(upload.caps(), "vuqcrop !");
    auto cropped = [&](GstBuffer* frame) {
        GstBuffer* buffer = upload(frame);
        GstVideoCropMeta* crop = gst_buffer_add_video_crop_meta(buffer);
        crop->x = 8;
        crop->y = 4;
        crop->width = 32;
        crop->height = 16;
        return buffer;
    };
    EXPECT_EQ(compare(cropped(make_frame(info, 1))), false);
    EXPECT_EQ(compare.element()->planes[0].size.width * compare.element()->planes[0].unit.bytes,
              32u);
    EXPECT_EQ(compare.element()->planes[0].size.height, 16);
    // Changed outside the crop, in both planes: the same frame.
    GstBuffer* outside = make_frame(info, 1);
    poke(outside, info, 0, 0, 0, 0);
    poke(outside, info, 0, 40, 4, 0);
    poke(outside, info, 1, 62, 23, 0);
    EXPECT_EQ(compare(cropped(outside)), true);
    // Changed inside: another frame.
    GstBuffer* inside = make_frame(info, 1);
    poke(inside, info, 1, 8 + 31, 2 + 7, static_cast<unsigned char>(~vuqnv_test::pattern(1, 1, 39, 9)));
    EXPECT_EQ(compare(cropped(inside)), false);
}

TEST_F(FrameCompare, ABufferWithoutVideoMetaPassesAndStartsOver) {
    const GstVideoInfo info = video_info("I420", 64, 48);
    Upload upload(info);
    Compare compare(upload.caps());
    EXPECT_EQ(compare(upload(make_frame(info, 1))), false);
    // The same memory in a buffer without a video meta.
    GstBuffer* full = upload(make_frame(info, 1));
    GstBuffer* bare = gst_buffer_new();
    gst_buffer_append_memory(bare, gst_memory_ref(gst_buffer_peek_memory(full, 0)));
    EXPECT_EQ(compare(bare), std::nullopt);
    gst_buffer_unref(full);
    EXPECT_EQ(compare.element()->context, nullptr);
    EXPECT_EQ(compare(upload(make_frame(info, 1))), false);
    EXPECT_EQ(compare(upload(make_frame(info, 1))), true);
}

// A frame of another context or stream cannot be compared with the set-up: like a frame of
// another size it starts a new one.
TEST_F(FrameCompare, AnotherSizeContextOrStreamStartsANewSetUp) {
    const GstVideoInfo info = video_info("I420", 64, 48);
    const GstVideoInfo wider = video_info("I420", 80, 48);
    Upload upload(info);
    Upload other(info);
    Upload upload_wider(wider);
    Compare compare(upload.caps());
    EXPECT_EQ(compare(upload(make_frame(info, 1))), false);
    EXPECT_EQ(compare(upload(make_frame(info, 1))), true);
    EXPECT_EQ(compare(other(make_frame(info, 1))), false);
    EXPECT_EQ(compare(other(make_frame(info, 1))), true);
    EXPECT_EQ(compare(upload_wider(make_frame(wider, 1))), false);
    EXPECT_EQ(compare.element()->planes[0].size.width, 80 / 8);
    EXPECT_EQ(compare(upload_wider(make_frame(wider, 1))), true);
}

TEST_F(FrameCompare, FramesNvfbcReportsAsNotNewAreTheSameWithoutGpuWork) {
    const GstVideoInfo info = video_info("BGRx", 64, 16);
    const GstVideoInfo smaller = video_info("BGRx", 32, 16);
    Upload upload(info);
    Upload upload_smaller(smaller);
    Compare compare(upload.caps());
    auto frame = [&](unsigned seed, std::optional<bool> is_new) {
        GstBuffer* buffer = make_frame(info, seed);
        if (is_new) add_nvfbc_info(buffer, *is_new);
        return upload(buffer);
    };
    EXPECT_EQ(compare(frame(1, false)), false);
    // Not new: the same, whatever the pixels say (nothing was compared).
    EXPECT_EQ(compare(frame(2, false)), true);
    // New, or no frame information: compared (with frame 2, the reference now).
    EXPECT_EQ(compare(frame(2, true)), true);
    EXPECT_EQ(compare(frame(3, true)), false);
    EXPECT_EQ(compare(frame(3, std::nullopt)), true);
    // An "is-new" that is no boolean counts as new.
    GstBuffer* odd = make_frame(info, 4);
    GValue text = G_VALUE_INIT;
    g_value_init(&text, G_TYPE_STRING);
    g_value_set_string(&text, "no");
    add_nvfbc_info(odd, &text);
    g_value_unset(&text);
    EXPECT_EQ(compare(upload(odd)), false);
    // Not new but of another size: a new set-up, not the same.
    GstBuffer* resized = make_frame(smaller, 4);
    add_nvfbc_info(resized, false);
    EXPECT_EQ(compare(upload_smaller(resized)), false);
    EXPECT_EQ(compare.element()->planes[0].size.width, 32 * 4 / 8);
}

TEST_F(FrameCompare, TheNvfbcQueryIsAnsweredOnBothPads) {
    const GstVideoInfo info = video_info("BGRx", 64, 16);
    Upload upload(info);
    Compare compare(upload.caps());
    for (const char* name : {"sink", "src"}) {
        GstPad* pad = gst_element_get_static_pad(GST_ELEMENT(compare.element()), name);
        GstQuery* query =
            gst_query_new_custom(GST_QUERY_CUSTOM, gst_structure_new_empty(VUQ_NVFBC_ADD_INFO_QUERY));
        EXPECT_TRUE(gst_pad_query(pad, query)) << name;
        gboolean result = FALSE;
        EXPECT_TRUE(gst_structure_get_boolean(gst_query_get_structure(query), "result", &result));
        EXPECT_TRUE(result);
        gst_query_unref(query);

        GstQuery* other = gst_query_new_custom(GST_QUERY_CUSTOM, gst_structure_new_empty("other"));
        gst_pad_query(pad, other);
        EXPECT_FALSE(gst_structure_has_field(gst_query_get_structure(other), "result"));
        gst_query_unref(other);
        gst_object_unref(pad);
    }
}

// What changed, seen in system memory before the upload: frame times and whether each frame
// differs from the one before.
struct Changes {
    std::vector<GstClockTime> times;
    std::vector<bool> changed;
    std::vector<unsigned char> last;
};

GstPadProbeReturn note_change(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* changes = static_cast<Changes*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    std::vector<unsigned char> bytes(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
    changes->times.push_back(GST_BUFFER_PTS(buffer));
    changes->changed.push_back(changes->times.size() == 1 || bytes != changes->last);
    changes->last = std::move(bytes);
    return GST_PAD_PROBE_OK;
}

// The chain of a region in the constant-QP variable-frame-rate mode, fed with a moving pattern
// that videorate shows for about three frames each: only the changed frames reach the sink,
// besides the first two, which always go, and a frame held back at the end.
TEST_F(FrameCompare, AChainOnTheStandInsLetsOnlyChangedFramesThrough) {
    GstElement* pipeline = gst_parse_launch(
        "videotestsrc pattern=ball num-buffers=10 ! video/x-raw,format=NV12,width=64,height=48,"
        "framerate=10/1 ! videorate ! video/x-raw,framerate=30/1 ! vuqnvcopyasync name=copy ! "
        "vuqnvcompare ! vuqcomparesync ! vuqfixframerate ! appsink name=sink sync=false",
        nullptr);
    ASSERT_NE(pipeline, nullptr);
    Changes changes;
    GstElement* copy = gst_bin_get_by_name(GST_BIN(pipeline), "copy");
    GstPad* copy_sink = gst_element_get_static_pad(copy, "sink");
    gst_pad_add_probe(copy_sink, GST_PAD_PROBE_TYPE_BUFFER, note_change, &changes, nullptr);
    gst_object_unref(copy_sink);
    gst_object_unref(copy);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    ASSERT_EQ(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_ASYNC);

    std::vector<GstClockTime> times;
    GstVideoInfo info;
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 60 * GST_SECOND)) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
        // Reading the frame waits for its copy, as an encoder's does.
        EXPECT_FALSE(vuqnv_test::rows_of(buffer, info).empty());
        times.push_back(GST_BUFFER_PTS(buffer));
        gst_sample_unref(sample);
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    EXPECT_EQ(test_support::error_texts(bus), std::vector<std::string>{});
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);

    const std::size_t count = changes.times.size();
    ASSERT_GE(count, 25u);
    std::vector<GstClockTime> expected;
    for (std::size_t i = 0; i < count; ++i) {
        if (i < 2 || changes.changed[i] || (i + 1 == count && !changes.changed[i])) {
            expected.push_back(changes.times[i]);
        }
    }
    // Most frames repeat the one before; each of the ten pictures is let through.
    EXPECT_GE(count - expected.size(), 15u);
    EXPECT_EQ(std::count(changes.changed.begin(), changes.changed.end(), true), 10);
    EXPECT_EQ(times, expected);
}

} // namespace
