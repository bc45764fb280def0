// GStreamer's own nvcodec plug-in on the stand-in driver libraries (CUDA and the video encoder):
// its encoders register, take system and CUDA memory, and write streams that decode to the
// pictures they were given; the device's size limit reaches their caps.

#include <run_support_fixtures.hpp>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class StandinNvenc : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

bool has_factory(const char* name) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (factory == nullptr) return false;
    gst_object_unref(factory);
    return true;
}

// Runs a launch line to its end; the error text, or "" when it ended with end-of-stream.
std::string run_to_end(const std::string& description) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (pipeline == nullptr) {
        std::string text = error != nullptr ? error->message : "cannot parse";
        g_clear_error(&error);
        return text;
    }
    g_clear_error(&error);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                     GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    std::string text = message == nullptr ? "timed out" : "";
    if (message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* failure = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &failure, &debug);
        text = std::string(failure->message) + " (" + (debug != nullptr ? debug : "") + ")";
        g_error_free(failure);
        g_free(debug);
    }
    if (message != nullptr) gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return text;
}

struct Decoded {
    std::string error;
    int frames = 0;
    std::vector<uint8_t> first_pixel;  // R, G, B of the middle of the first picture
    int width = 0, height = 0;
};

// Decodes a Matroska file with GStreamer's software decoders into RGB pictures.
Decoded decode(const std::string& path, const std::string& codec) {
    Decoded result;
    const std::string description = "filesrc location=" + path + " ! matroskademux ! " + codec + "parse ! avdec_" +
                                    codec + " ! videoconvert ! video/x-raw,format=RGB ! appsink name=out sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    g_clear_error(&error);
    if (pipeline == nullptr) {
        result.error = "cannot build the decoder";
        return result;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 60 * GST_SECOND)) {
        if (result.frames++ == 0) {
            GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
            gst_structure_get_int(s, "width", &result.width);
            gst_structure_get_int(s, "height", &result.height);
            GstMapInfo map;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                const size_t stride = (size_t(result.width) * 3 + 3) / 4 * 4;
                const size_t at = size_t(result.height / 2) * stride + size_t(result.width / 2) * 3;
                if (at + 3 <= map.size) result.first_pixel.assign(map.data + at, map.data + at + 3);
                gst_buffer_unmap(buffer, &map);
            }
        }
        gst_sample_unref(sample);
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        result.error = "the file does not decode";
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return result;
}

TEST_F(StandinNvenc, NvcodecRegistersItsEncodersOnTheStandins) {
    EXPECT_TRUE(has_factory("nvh264enc"));
    EXPECT_TRUE(has_factory("nvh265enc"));
    // GStreamer 1.22's encoders: the older property set, without tune, multi-pass or cc-insert.
    GstElement* encoder = gst_element_factory_make("nvh264enc", nullptr);
    ASSERT_NE(encoder, nullptr);
    GObjectClass* klass = G_OBJECT_GET_CLASS(encoder);
    for (const char* name : {"rc-mode", "preset", "qp-const-i", "bitrate", "gop-size", "bframes", "aud"}) {
        EXPECT_NE(g_object_class_find_property(klass, name), nullptr) << name;
    }
    for (const char* name : {"tune", "multi-pass", "cc-insert", "repeat-sequence-header"}) {
        EXPECT_EQ(g_object_class_find_property(klass, name), nullptr) << name;
    }
    gst_object_unref(encoder);
}

// Every input format the stand-in device takes, from system and from CUDA memory, for both
// codecs: a solid red picture comes back red, so planes and channels are read in their order.
TEST_F(StandinNvenc, EncodedStreamsDecodeToThePicturesGiven) {
    struct Row {
        const char* codec;
        const char* format;
        bool cuda;
    };
    const Row rows[] = {
        {"h264", "NV12", false}, {"h264", "NV12", true},  {"h264", "I420", true}, {"h264", "YV12", false},
        {"h264", "BGRA", true},  {"h264", "RGBA", false}, {"h265", "NV12", true}, {"h265", "I420", false},
        {"h265", "BGRA", false},
    };
    vuq_test::TempDir dir;
    for (const Row& row : rows) {
        const std::string trace = std::string(row.codec) + " " + row.format + (row.cuda ? " CUDA" : " system");
        SCOPED_TRACE(trace);
        const std::string path = (dir / "out.mkv").string();
        const std::string launch = std::string("videotestsrc num-buffers=12 pattern=red ! video/x-raw,format=") +
                                   row.format + ",width=320,height=180,framerate=30/1 ! " +
                                   (row.cuda ? "cudaupload ! " : "") + "nv" + row.codec + "enc ! " + row.codec +
                                   "parse ! matroskamux ! filesink location=" + path;
        ASSERT_EQ(run_to_end(launch), "");
        const Decoded decoded = decode(path, row.codec);
        EXPECT_EQ(decoded.error, "");
        EXPECT_EQ(decoded.frames, 12);
        EXPECT_EQ(decoded.width, 320);
        EXPECT_EQ(decoded.height, 180);
        ASSERT_EQ(decoded.first_pixel.size(), 3u);
        EXPECT_GT(decoded.first_pixel[0], 240);
        EXPECT_LT(decoded.first_pixel[1], 16);
        EXPECT_LT(decoded.first_pixel[2], 16);
    }
}

// A picture the device cannot take fails when the encoder is set up, as on a GPU: odd sizes
// (4:2:0 needs even ones).
TEST_F(StandinNvenc, PictureOfOddSizeIsRefused) {
    const std::string error =
        run_to_end("videotestsrc num-buffers=2 ! video/x-raw,format=NV12,width=321,height=180 ! nvh264enc ! "
                   "fakesink");
    EXPECT_NE(error.find("even width and height"), std::string::npos) << error;
}

// The device's largest picture reaches the encoders' caps through GStreamer's own tool (GStreamer
// 1.22 never advertises less than 4096); the scanner's records of other limits are kept apart in a
// registry of this run's own.
TEST_F(StandinNvenc, MaximumSizeSwitchReachesTheEncodersCaps) {
    vuq_test::TempDir dir;
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "VUQ_STANDIN_NVENC_MAX_WIDTH", "8192", TRUE);
    env = g_environ_setenv(env, "VUQ_STANDIN_NVENC_MAX_HEIGHT", "6144", TRUE);
    env = g_environ_setenv(env, "GST_REGISTRY", (dir / "registry.bin").c_str(), TRUE);
    const gchar* argv[] = {"timeout", "120", "gst-inspect-1.0", "nvh265enc", nullptr};
    gchar* out = nullptr;
    gint status = -1;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                             nullptr, &status, nullptr));
    g_strfreev(env);
    const std::string text = out != nullptr ? out : "";
    g_free(out);
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));
    EXPECT_NE(text.find("width: [ 16, 8192 ]"), std::string::npos) << text;
    EXPECT_NE(text.find("height: [ 16, 6144 ]"), std::string::npos) << text;
}

// A picture wider than the device takes is refused when the encoder is set up, as on a GPU.
TEST_F(StandinNvenc, PictureLargerThanTheDeviceTakesIsRefused) {
    g_setenv("VUQ_STANDIN_NVENC_MAX_WIDTH", "2048", TRUE);
    const std::string error =
        run_to_end("videotestsrc num-buffers=2 ! video/x-raw,format=NV12,width=2560,height=64 ! nvh264enc ! "
                   "fakesink");
    g_unsetenv("VUQ_STANDIN_NVENC_MAX_WIDTH");
    EXPECT_NE(error.find("picture size 2560x64 is outside what the device encodes"), std::string::npos) << error;
    EXPECT_EQ(run_to_end("videotestsrc num-buffers=2 ! video/x-raw,format=NV12,width=2560,height=64 ! nvh264enc ! "
                         "fakesink"),
              "");
}

} // namespace
