// The crop element: plane offsets moved to the crop origin per format family, odd origins
// refused where chroma is shared, buffers without crop passed as they came, and passthrough
// when downstream takes crop metas itself.

#include <vuqcrop/plugin.h>

#include <gst/check/gstharness.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The four fields of a crop meta, written into one by add_crop.
struct Crop {
    guint x;
    guint y;
    guint width;
    guint height;
};

// The bytes a plane's offset must move: `bytes` plus `rows` times the plane's stride.
struct Move {
    gsize bytes;
    gsize rows;
};

// Each test gets a fresh element wrapped in a harness between its sink and src pads.
class VuqCrop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gst_init(nullptr, nullptr);
        gst_plugin_vuqcrop_register();
    }

    void SetUp() override {
        element_ = gst_element_factory_make("vuqcrop", nullptr);
        ASSERT_NE(element_, nullptr);
        // Sinks the floating reference so the test keeps one past harness teardown; TearDown
        // releases it.
        gst_object_ref_sink(element_);
        // A bus the test owns, so the error messages the element posts can be popped and checked.
        bus_ = gst_bus_new();
        gst_element_set_bus(element_, bus_);
        harness_ = gst_harness_new_with_element(element_, "sink", "src");
    }

    void TearDown() override {
        gst_harness_teardown(harness_);
        gst_object_unref(element_);
        gst_object_unref(bus_);
    }

    // Caps of a frame; `features` like "memory:CUDAMemory" or empty for system memory.
    void set_caps(GstVideoFormat format, gint width, gint height, const char* features = "") {
        // Stores the layout in info_, which frame and ask_allocation reuse for size, offsets and
        // strides.
        gst_video_info_set_format(&info_, format, static_cast<guint>(width),
                                  static_cast<guint>(height));
        GstCaps* caps = gst_video_info_to_caps(&info_);
        if (*features != '\0') {
            gst_caps_set_features(caps, 0, gst_caps_features_new(features, nullptr));
        }
        // Sending caps reaches set_caps, which picks the format family.
        gst_harness_set_src_caps(harness_, caps);
    }

    // A frame of the current caps with a video meta and, when given, a crop meta.
    GstBuffer* frame(const Crop* crop) {
        // Full frame size, so every moved offset in the tests stays inside the buffer's memory.
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info_), nullptr);
        // Offsets and strides come from info_, so an expected offset is info_'s plus the move.
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE,
                                       GST_VIDEO_INFO_FORMAT(&info_), GST_VIDEO_INFO_WIDTH(&info_),
                                       GST_VIDEO_INFO_HEIGHT(&info_), GST_VIDEO_INFO_N_PLANES(&info_),
                                       info_.offset, info_.stride);
        if (crop != nullptr) add_crop(buffer, *crop);
        return buffer;
    }

    // Upstream's allocation query, as an upstream element makes it after its caps are set; the
    // query as answered.
    GstQuery* ask_allocation() {
        GstCaps* caps = gst_video_info_to_caps(&info_);
        // TRUE asks for a pool; the element's answer is read back from the same query object.
        GstQuery* query = gst_query_new_allocation(caps, TRUE);
        gst_caps_unref(caps);
        // The peer of the harness source pad is the element's sink pad, so this reaches
        // propose_allocation.
        EXPECT_TRUE(gst_pad_peer_query(harness_->srcpad, query));
        return query;
    }

    static void add_crop(GstBuffer* buffer, const Crop& crop) {
        GstVideoCropMeta* meta = gst_buffer_add_video_crop_meta(buffer);
        meta->x = crop.x;
        meta->y = crop.y;
        meta->width = crop.width;
        meta->height = crop.height;
    }

    GstElement* element_ = nullptr;
    GstBus* bus_ = nullptr;
    GstHarness* harness_ = nullptr;
    GstVideoInfo info_;
};

// One format and crop, with the expected move of each plane in plane order.
struct CropCase {
    const char* name;
    GstVideoFormat format;
    gint width;
    gint height;
    const char* features;
    Crop crop;
    std::vector<Move> moves;
};

TEST_F(VuqCrop, MovesEachPlaneOffsetToTheCropOriginWithoutCopying) {
    // I420 at 100,50 moves luma 100 bytes and 50 rows, each chroma plane 50 and 25; NV12 keeps 100
    // bytes in chroma, two per pair, over 25 rows; BGRx at 3 is 3 × 4 bytes; Y41B chroma is 6 / 4
    // rounded down with rows unhalved; I420_10LE doubles the bytes; A420's fourth plane, alpha,
    // moves like luma.
    const CropCase cases[] = {
        {"I420", GST_VIDEO_FORMAT_I420, 1280, 720, "", {100, 50, 640, 480},
         {{100, 50}, {50, 25}, {50, 25}}},
        {"I420 in CUDA memory", GST_VIDEO_FORMAT_I420, 1280, 720, "memory:CUDAMemory",
         {100, 50, 640, 480}, {{100, 50}, {50, 25}, {50, 25}}},
        {"NV12", GST_VIDEO_FORMAT_NV12, 1280, 720, "", {100, 50, 640, 480}, {{100, 50}, {100, 25}}},
        {"BGRx at odd x and y", GST_VIDEO_FORMAT_BGRx, 64, 16, "", {3, 1, 32, 8}, {{12, 1}}},
        {"RGB16", GST_VIDEO_FORMAT_RGB16, 64, 16, "", {5, 3, 8, 8}, {{10, 3}}},
        {"YUY2", GST_VIDEO_FORMAT_YUY2, 64, 16, "", {4, 2, 8, 8}, {{8, 2}}},
        {"Y41B", GST_VIDEO_FORMAT_Y41B, 64, 16, "", {6, 2, 8, 8}, {{6, 2}, {1, 2}, {1, 2}}},
        {"Y444", GST_VIDEO_FORMAT_Y444, 64, 16, "", {4, 2, 8, 8}, {{4, 2}, {4, 2}, {4, 2}}},
        {"I420_10LE", GST_VIDEO_FORMAT_I420_10LE, 64, 16, "", {4, 2, 8, 8},
         {{8, 2}, {4, 1}, {4, 1}}},
        {"A420", GST_VIDEO_FORMAT_A420, 64, 16, "", {4, 2, 8, 8},
         {{4, 2}, {2, 1}, {2, 1}, {4, 2}}},
    };
    for (const CropCase& c : cases) {
        SCOPED_TRACE(c.name);
        set_caps(c.format, c.width, c.height, c.features);
        GstBuffer* input = frame(&c.crop);
        // Kept to show that the output shares the input's memory, so no pixels were copied.
        GstMemory* memory = gst_buffer_peek_memory(input, 0);
        ASSERT_EQ(gst_harness_push(harness_, input), GST_FLOW_OK);
        GstBuffer* output = gst_harness_pull(harness_);
        ASSERT_NE(output, nullptr);

        EXPECT_EQ(gst_buffer_peek_memory(output, 0), memory);
        EXPECT_EQ(gst_buffer_get_video_crop_meta(output), nullptr);
        GstVideoMeta* video = gst_buffer_get_video_meta(output);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->width, c.crop.width);
        EXPECT_EQ(video->height, c.crop.height);
        // The plane count must match the number of expected moves.
        ASSERT_EQ(video->n_planes, c.moves.size());
        for (guint plane = 0; plane < video->n_planes; ++plane) {
            SCOPED_TRACE(plane);
            const gsize stride = static_cast<gsize>(GST_VIDEO_INFO_PLANE_STRIDE(&info_, plane));
            EXPECT_EQ(video->stride[plane], GST_VIDEO_INFO_PLANE_STRIDE(&info_, plane));
            EXPECT_EQ(video->offset[plane], GST_VIDEO_INFO_PLANE_OFFSET(&info_, plane) +
                                                c.moves[plane].bytes +
                                                c.moves[plane].rows * stride);
        }
        gst_buffer_unref(output);
    }
}

TEST_F(VuqCrop, AnOddOriginIsRefusedWhereChromaIsShared) {
    // Y444 is refused too, at an odd y: the even-origin rule holds for the whole planar family.
    const std::pair<GstVideoFormat, Crop> cases[] = {
        {GST_VIDEO_FORMAT_NV12, {3, 0, 8, 8}},
        {GST_VIDEO_FORMAT_YUY2, {3, 0, 8, 8}},
        {GST_VIDEO_FORMAT_I420, {3, 0, 8, 8}},
        {GST_VIDEO_FORMAT_Y444, {0, 3, 8, 8}},
    };
    for (const auto& [format, crop] : cases) {
        SCOPED_TRACE(gst_video_format_to_string(format));
        set_caps(format, 64, 16);
        GstBuffer* input = frame(&crop);
        // An extra reference keeps the input alive after the push, so its metas can be inspected.
        gst_buffer_ref(input);
        EXPECT_EQ(gst_harness_push(harness_, input), GST_FLOW_NOT_SUPPORTED);
        EXPECT_EQ(gst_harness_buffers_in_queue(harness_), 0u);
        // The input keeps its metas.
        EXPECT_NE(gst_buffer_get_video_crop_meta(input), nullptr);
        // The refusal comes before any offset moves, and changes would land on a copy, so the
        // input's offset stays 0.
        EXPECT_EQ(gst_buffer_get_video_meta(input)->offset[0], 0u);
        gst_buffer_unref(input);

        // The refusal posts an error with the crop geometry in its debug text and the format in
        // its details structure.
        GstMessage* message = gst_bus_pop_filtered(bus_, GST_MESSAGE_ERROR);
        ASSERT_NE(message, nullptr);
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        EXPECT_TRUE(g_error_matches(error, GST_CORE_ERROR, GST_CORE_ERROR_NOT_IMPLEMENTED));
        EXPECT_STREQ(error->message, "Unsupported crop geometry");
        const std::string expected_debug =
            std::string("Crop meta (8x8+") + std::to_string(crop.x) + "+" +
            std::to_string(crop.y) + ") X and Y must be even for the video format " +
            gst_video_format_to_string(format);
        EXPECT_NE(std::string(debug).find(expected_debug), std::string::npos) << debug;
        const GstStructure* details = nullptr;
        gst_message_parse_error_details(message, &details);
        ASSERT_NE(details, nullptr);
        GstVideoFormat detail_format = GST_VIDEO_FORMAT_UNKNOWN;
        EXPECT_TRUE(gst_structure_get_enum(details, "format", GST_TYPE_VIDEO_FORMAT,
                                           reinterpret_cast<gint*>(&detail_format)));
        EXPECT_EQ(detail_format, format);
        g_error_free(error);
        g_free(debug);
        gst_message_unref(message);
    }
}

// A crop that reaches past the frame moved the planes past the buffer's memory, and the next
// element read there (a crash); one of size 0 tripped an assertion and lost the frame silently.
TEST_F(VuqCrop, ACropOutsideTheFrameOrOfSizeZeroStopsTheStreamWithAClearError) {
    struct Case {
        Crop crop;
        const char* text;
    };
    // On a 64x48 BGRx frame: 40 + 32 passes 64 in x, 44 + 8 passes 48 in y, and G_MAXUINT - 7 plus
    // 16 would wrap to 8 in 32 bits; the last two crops are empty.
    const Case cases[] = {
        {{40, 40, 32, 8}, "Crop outside the frame"},
        {{0, 44, 64, 8}, "Crop outside the frame"},
        {{63, 47, 64, 48}, "Crop outside the frame"},
        {{0, 0, 65, 48}, "Crop outside the frame"},
        {{G_MAXUINT - 7, 0, 16, 8}, "Crop outside the frame"},
        {{0, 0, 0, 8}, "Crop of zero size"},
        {{8, 8, 16, 0}, "Crop of zero size"},
    };
    set_caps(GST_VIDEO_FORMAT_BGRx, 64, 48);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.crop.width << "x" << c.crop.height << "+" << c.crop.x << "+" << c.crop.y);
        // The harness takes the frame; a failed crop sends nothing downstream.
        EXPECT_EQ(gst_harness_push(harness_, frame(&c.crop)), GST_FLOW_ERROR);
        EXPECT_EQ(gst_harness_buffers_in_queue(harness_), 0u);
        GstMessage* message = gst_bus_pop_filtered(bus_, GST_MESSAGE_ERROR);
        ASSERT_NE(message, nullptr);
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        EXPECT_TRUE(g_error_matches(error, GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT));
        EXPECT_STREQ(error->message, c.text);
        EXPECT_NE(std::string(debug).find("does not lie inside the 64x48 frame"), std::string::npos) << debug;
        g_error_free(error);
        g_free(debug);
        gst_message_unref(message);
    }
    // The whole frame and its last pixel are inside.
    for (const Crop& crop : {Crop{0, 0, 64, 48}, Crop{63, 47, 1, 1}}) {
        ASSERT_EQ(gst_harness_push(harness_, frame(&crop)), GST_FLOW_OK);
        GstBuffer* output = gst_harness_pull(harness_);
        EXPECT_EQ(gst_buffer_get_video_meta(output)->width, crop.width);
        gst_buffer_unref(output);
    }
}

TEST_F(VuqCrop, BuffersWithoutCropLeaveAsTheyCame) {
    set_caps(GST_VIDEO_FORMAT_I420, 64, 16);
    GstBuffer* plain = frame(nullptr);
    ASSERT_EQ(gst_harness_push(harness_, plain), GST_FLOW_OK);
    GstBuffer* output = gst_harness_pull(harness_);
    // Same pointer: prepare_output_buffer returns the input itself when no crop meta is present.
    EXPECT_EQ(output, plain);
    gst_buffer_unref(output);

    // A crop without a video meta has nothing to move: the stream fails.
    GstBuffer* bare = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info_), nullptr);
    add_crop(bare, {2, 2, 8, 8});
    // Fails in prepare_output_buffer, which finds no video meta.
    EXPECT_EQ(gst_harness_push(harness_, bare), GST_FLOW_ERROR);
}

TEST_F(VuqCrop, OffersVideoAndCropMetasUpstreamAndCropsItselfWhenDownstreamTakesNone) {
    set_caps(GST_VIDEO_FORMAT_I420, 64, 16);
    // The harness proposes no metas downstream, so the answer lists no crop meta and the element
    // stays out of passthrough.
    GstQuery* query = ask_allocation();
    EXPECT_TRUE(gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr));
    // The element adds both metas itself, whatever downstream listed.
    EXPECT_TRUE(gst_query_find_allocation_meta(query, GST_VIDEO_CROP_META_API_TYPE, nullptr));
    gst_query_unref(query);

    // Downstream takes neither: the element crops.
    const Crop crop{4, 2, 8, 8};
    ASSERT_EQ(gst_harness_push(harness_, frame(&crop)), GST_FLOW_OK);
    GstBuffer* output = gst_harness_pull(harness_);
    EXPECT_EQ(gst_buffer_get_video_crop_meta(output), nullptr);
    gst_buffer_unref(output);
}

TEST_F(VuqCrop, LetsCropMetasThroughWhenDownstreamTakesThem) {
    // Registered before caps, so the allocation query that follows finds downstream taking crop
    // metas.
    gst_harness_add_propose_allocation_meta(harness_, GST_VIDEO_META_API_TYPE, nullptr);
    gst_harness_add_propose_allocation_meta(harness_, GST_VIDEO_CROP_META_API_TYPE, nullptr);
    set_caps(GST_VIDEO_FORMAT_I420, 64, 16);
    // The query passes through the element to the harness sink; propose_allocation records the
    // answer and turns passthrough on.
    gst_query_unref(ask_allocation());

    const Crop crop{4, 2, 8, 8};
    GstBuffer* input = frame(&crop);
    ASSERT_EQ(gst_harness_push(harness_, input), GST_FLOW_OK);
    GstBuffer* output = gst_harness_pull(harness_);
    // Passthrough hands the very same buffer on with both metas untouched: width still 64, offset
    // still 0.
    EXPECT_EQ(output, input);
    GstVideoCropMeta* meta = gst_buffer_get_video_crop_meta(output);
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->x, 4u);
    EXPECT_EQ(meta->width, 8u);
    GstVideoMeta* video = gst_buffer_get_video_meta(output);
    EXPECT_EQ(video->width, 64u);
    EXPECT_EQ(video->offset[0], 0u);
    gst_buffer_unref(output);
}

} // namespace
