// A bin's settings on their way to the building of its inside: the segmentation record and the
// compare flag, and every setting mapped onto an inner encoder, converted, scaled by the region's
// share and fitted into the inner encoder's ranges.

#include "bins_fixture.hpp"

#include <vuq_gst_test/log_capture.hpp>

#include <gstvuqnvcodec/enums.hpp>
#include <gstvuqnvcodec/nvh264enc.hpp>
#include <gstvuqnvcodec/nvh265enc.hpp>

#include <string>

namespace {

class SettingsMapping : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test_bins::register_all();
        test_inner::InnerShape no_cabac;
        no_cabac.factory = "test_inner_without_cabac";
        no_cabac.without = {"cabac"};
        // The extra factory lacks the "cabac" property;
        // MissingInnerPropertyIsLoggedAndTheRestApplied builds it to see a failed row logged while
        // the other rows are still set.
        ASSERT_TRUE(test_inner::register_inner_encoder(no_cabac));
    }
};

// The value an inner encoder holds, as text (an enumeration as its nick).
std::string value_of(GstElement* encoder, const char* name) {
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(encoder), name);
    if (spec == nullptr) return "<none>";
    GValue value = G_VALUE_INIT;
    // The GValue takes the property's own type, so gst_value_serialize writes an enumeration as
    // its nick (for example "constqp") and a boolean as "true" or "false".
    g_value_init(&value, spec->value_type);
    g_object_get_property(G_OBJECT(encoder), name, &value);
    gchar* text = gst_value_serialize(&value);
    // gst_value_serialize can return null; that case becomes an empty string.
    std::string out = text != nullptr ? text : "";
    g_free(text);
    g_value_unset(&value);
    return out;
}

TEST_F(SettingsMapping, SettingsReachTheInnerEncoderConvertedAndScaled) {
    gstvuqnvcodec::nvh264enc::Settings settings;
    auto& f = settings.fields;
    // As the next test shows, 999 reaches the inner encoder as "constqp" and also turns on the
    // compare flag.
    f.rc_mode = 999;
    f.preset = 8;
    f.tune = 2;
    f.multi_pass = 3;
    f.cc_insert = 2;
    f.bitrate = 5000;
    f.max_bitrate = 8000;
    f.vbv_buffer_size = 100;
    f.b_frames = 2;
    f.qp_min_i = -7;        // below the inner minimum -1
    f.aq_strength = 99;     // above the inner maximum 15
    f.gop_size = 75;
    f.const_quality = 60;   // above 51
    f.weighted_pred = true;
    f.cabac = false;
    f.min_force_key_unit_interval = 123;
    f.segmentation_data = "{}";  // never sent

    test_support::LogCapture log("vuqnvcodec", GST_LEVEL_DEBUG);
    GstElement* encoder = test_bins::make("nvh264enc");
    // Scaled by the share 0.5 are bitrate 5000→2500, max-bitrate 8000→4000 and vbv-buffer-size
    // 100→50. Out-of-range values are fitted to the inner limits: qp-min-i -7→-1, aq-strength
    // 99→15 and const-quality 60→51. The expected "aud" of true is checked even though no field
    // for it is set above.
    settings.set_encoder_properties(encoder, 0.5);
    const struct {
        const char* name;
        const char* value;
    } expected[] = {
        {"rc-mode", "constqp"},  {"preset", "p1"},          {"tune", "low-latency"},   {"multi-pass", "two-pass"},
        {"cc-insert", "disabled"}, {"bitrate", "2500"},     {"max-bitrate", "4000"},   {"vbv-buffer-size", "50"},
        {"bframes", "2"},        {"qp-min-i", "-1"},        {"aq-strength", "15"},     {"gop-size", "75"},
        {"const-quality", "51"}, {"weighted-pred", "true"}, {"cabac", "false"},        {"aud", "true"},
        {"min-force-key-unit-interval", "123"},
    };
    for (const auto& row : expected) EXPECT_EQ(value_of(encoder, row.name), row.value) << row.name;
    // The debug line gives the value asked for together with the inner range, before fitting.
    // qp-min-i is logged as -7 while the encoder holds -1, and bitrate is logged already scaled.
    EXPECT_TRUE(log.contains("set prop:b-frames to:2 min:0 max:4"));
    EXPECT_TRUE(log.contains("set prop:qp-min-i to:-7 min:-1 max:51"));
    EXPECT_TRUE(log.contains("set prop:bitrate to:2500 min:0 max:2048000"));
    EXPECT_TRUE(log.contains("set prop:rc-mode to:constqp"));
    EXPECT_TRUE(log.contains("set prop:weighted-pred to:true"));
    gst_object_unref(encoder);

    // A quarter of 8000 is 2000; a single region takes the whole rate.
    f.bitrate = 8000;
    // Only the share changes between rounds: 8000 × 0.25 = 2000, and 8000 × 1.0 stays 8000.
    for (const auto& [ratio, value] : {std::pair{0.25, "2000"}, std::pair{1.0, "8000"}}) {
        GstElement* inner = test_bins::make("nvh264enc");
        settings.set_encoder_properties(inner, ratio);
        EXPECT_EQ(value_of(inner, "bitrate"), value);
        gst_object_unref(inner);
    }
}

TEST_F(SettingsMapping, RateControlModesPassUnchangedButConstQpVfr) {
    gstvuqnvcodec::nvh264enc::Settings settings;
    struct Row {
        gint mode;
        const char* inner;
        bool compare;
    };
    // Modes 0, 1 and 2 pass through as constqp, vbr and cbr with no comparing. Only 999 turns into
    // constqp with comparing on.
    for (const Row& row : {Row{999, "constqp", true}, Row{0, "constqp", false}, Row{1, "vbr", false},
                           Row{2, "cbr", false}}) {
        settings.fields.rc_mode = row.mode;
        GstElement* encoder = test_bins::make("nvh264enc");
        settings.set_encoder_properties(encoder, 1.0);
        EXPECT_EQ(value_of(encoder, "rc-mode"), row.inner) << row.mode;
        gst_object_unref(encoder);
        // The compare flag is read from the same Settings after each mode, so it follows rc_mode.
        auto segmentation = settings.segmentation_settings();
        ASSERT_TRUE(segmentation);
        EXPECT_EQ(segmentation->compare_frames, row.compare) << row.mode;
    }
}

// An inner encoder without "cabac": one error line naming it, and the rows after it still set.
TEST_F(SettingsMapping, MissingInnerPropertyIsLoggedAndTheRestApplied) {
    gstvuqnvcodec::nvh264enc::Settings settings;
    settings.fields.repeat_sequence_header = true;
    settings.fields.min_force_key_unit_interval = 5;
    settings.fields.cc_insert = 1;
    // The capture works at ERROR level, so the debug lines for each set property stay out and only
    // the one failure line is expected.
    test_support::LogCapture log("vuqnvcodec", GST_LEVEL_ERROR);
    GstElement* encoder = test_bins::make("test_inner_without_cabac");
    // "cabac" is missing, yet the fields set around it still arrive: cc_insert 1 reads back as
    // "insert-and-drop".
    settings.set_encoder_properties(encoder, 1.0);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Cannot find factory property 'cabac'"});
    EXPECT_EQ(value_of(encoder, "repeat-sequence-header"), "true");
    EXPECT_EQ(value_of(encoder, "min-force-key-unit-interval"), "5");
    EXPECT_EQ(value_of(encoder, "cc-insert"), "insert-and-drop");
    gst_object_unref(encoder);

    // The H.265 settings have no cabac row at all.
    gstvuqnvcodec::nvh265enc::Settings h265;
    // A fresh capture expects no error line at all, because the H.265 rows never ask for "cabac".
    test_support::LogCapture quiet("vuqnvcodec", GST_LEVEL_ERROR);
    GstElement* inner = test_bins::make("nvh265enc");
    h265.set_encoder_properties(inner, 1.0);
    EXPECT_TRUE(quiet.messages().empty());
    gst_object_unref(inner);
}

TEST_F(SettingsMapping, SegmentationDataIsParsedOrRefused) {
    gstvuqnvcodec::nvh264enc::Settings settings;
    // An empty segmentation text gives a default Data record, not an error.
    auto empty = settings.segmentation_settings();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->data, segmentation::data::Data{});

    settings.fields.segmentation_data =
        R"({"stream_regions":{"rects":[{"pos":{"x":0,"y":0},"size":{"width":1920,"height":1080}}],)"
        R"("size":{"width":3840,"height":1080}},"source_id":4})";
    // The single region covers the left half of a 3840x1080 stream.
    auto parsed = settings.segmentation_settings();
    ASSERT_TRUE(parsed) << parsed.error().full_text();
    EXPECT_EQ(parsed->data.stream_regions.rects.size(), 1u);
    EXPECT_EQ(parsed->data.stream_regions.size.width, 3840u);
    EXPECT_EQ(parsed->data.source_id, 4u);

    settings.fields.segmentation_data = "not a record";
    auto refused = settings.segmentation_settings();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Cannot deserialize segmentation data");
    // The chain holds the top message plus at least one underlying cause from the parser.
    EXPECT_GE(refused.error().chain().size(), 2u);
}

// Through the element: a text and then NULL leave no segmentation data.
TEST_F(SettingsMapping, SegmentationDataSetToNullIsEmpty) {
    gstvuqnvcodec::nvh264enc::Settings settings;
    GParamSpec* spec = nullptr;
    // set_property takes a GParamSpec, so the spec is looked up by name among the ones the element
    // installs.
    for (GParamSpec* s : *gstvuqnvcodec::nvh264enc::Settings::properties()) {
        if (std::string(s->name) == "segmentation-data") spec = s;
    }
    ASSERT_NE(spec, nullptr);
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    g_value_set_string(&value, "{}");
    settings.set_property(&value, spec);
    EXPECT_EQ(settings.fields.segmentation_data, "{}");
    // Setting NULL stores an empty string, which segmentation_settings reads as no data.
    g_value_set_string(&value, nullptr);
    settings.set_property(&value, spec);
    EXPECT_EQ(settings.fields.segmentation_data, "");
    g_value_unset(&value);
}

} // namespace
