// The bins over GStreamer's own NVENC encoders as a newer nvcodec has them (the stand-in plug-in
// that extends GStreamer 1.22's encoders), on the stand-in NVIDIA libraries: both bins register,
// with their defaults and the properties of the real encoders, and their settings reach a real
// inner encoder, which then writes a stream that plays.

#include "service_log.hpp"

#include <gstvuqnvcodec/nvh264enc.hpp>
#include <gstvuqnvcodec/plugin_desc.hpp>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

namespace {

class NewerNvcodec : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test_log::folder();
        gst_init(nullptr, nullptr);
        ASSERT_TRUE(gstvuqnvcodec::plugin_desc::plugin_register_static());
    }
};

std::string value_of(GstElement* element, const char* name) {
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name);
    if (spec == nullptr) return "<none>";
    GValue value = G_VALUE_INIT;
    g_value_init(&value, spec->value_type);
    g_object_get_property(G_OBJECT(element), name, &value);
    gchar* text = gst_value_serialize(&value);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    g_value_unset(&value);
    return out;
}

TEST_F(NewerNvcodec, BothBinsRegisterWithTheirDefaults) {
    const std::string log = test_log::text();
    EXPECT_EQ(log.find("Cannot register"), std::string::npos) << log;
    for (const char* factory : {"vuqnvh264enc", "vuqnvh265enc"}) {
        SCOPED_TRACE(factory);
        GstElement* bin = gst_element_factory_make(factory, nullptr);
        ASSERT_NE(bin, nullptr);
        gst_object_ref_sink(bin);
        EXPECT_EQ(value_of(bin, "rc-mode"), "constqp-vfr");
        EXPECT_EQ(value_of(bin, "preset"), "p4");
        EXPECT_EQ(value_of(bin, "tune"), "high-quality");
        EXPECT_EQ(value_of(bin, "multi-pass"), "default");
        EXPECT_EQ(value_of(bin, "cc-insert"), "insert");
        EXPECT_EQ(value_of(bin, "gop-size"), "75");
        // GStreamer's encoder has these only where the device offers them; the stand-in does.
        EXPECT_EQ(value_of(bin, "b-frames"), "0");
        EXPECT_EQ(value_of(bin, "weighted-pred"), "false");
        gst_object_unref(bin);
    }
    GstElement* h265 = gst_element_factory_make("vuqnvh265enc", nullptr);
    gst_object_ref_sink(h265);
    EXPECT_EQ(g_object_class_find_property(G_OBJECT_GET_CLASS(h265), "cabac"), nullptr);
    gst_object_unref(h265);
    GstElement* h264 = gst_element_factory_make("vuqnvh264enc", nullptr);
    gst_object_ref_sink(h264);
    EXPECT_EQ(value_of(h264, "cabac"), "true");
    gst_object_unref(h264);
}

// Settings on a real inner nvh264enc, which then encodes with them.
TEST_F(NewerNvcodec, SettingsReachARealInnerEncoderThatEncodes) {
    gstvuqnvcodec::nvh264enc::Settings settings;
    settings.fields.rc_mode = 999;
    settings.fields.preset = 8;
    settings.fields.bitrate = 5000;
    settings.fields.b_frames = 2;
    settings.fields.qp_const_i = 20;
    GstElement* pipeline = gst_parse_launch(
        "videotestsrc num-buffers=10 ! video/x-raw,format=NV12,width=320,height=240 ! nvh264enc name=inner ! "
        "h264parse ! avdec_h264 ! fakesink",
        nullptr);
    ASSERT_NE(pipeline, nullptr);
    GstElement* inner = gst_bin_get_by_name(GST_BIN(pipeline), "inner");
    settings.set_encoder_properties(inner, 0.5);
    EXPECT_EQ(value_of(inner, "rc-mode"), "constqp");
    EXPECT_EQ(value_of(inner, "preset"), "p1");
    EXPECT_EQ(value_of(inner, "bitrate"), "2500");
    EXPECT_EQ(value_of(inner, "bframes"), "2");
    EXPECT_EQ(value_of(inner, "qp-const-i"), "20");
    gst_object_unref(inner);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message =
        gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(message), GST_MESSAGE_EOS);
    gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

} // namespace
