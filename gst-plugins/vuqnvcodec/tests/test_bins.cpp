// The segmented encoder bins over upstream encoders of the newer NVENC property set (test
// factories registered in this process): their registration data, the properties they take
// over with their checks, their pads and pad templates, their state changes, and the mapping of
// their settings onto each inner encoder.

#include "bins_fixture.hpp"

#include <vuq_gst_test/log_capture.hpp>

#include <gstvuqnvcodec/common.hpp>
#include <gstvuqnvcodec/enums.hpp>
#include <gstvuqnvcodec/nvh264enc.hpp>
#include <gstvuqnvcodec/nvh265enc.hpp>
#include <gstvuqnvcodec/plugin_desc.hpp>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gstvuqnvcodec::common::Codec;

// Registration runs once for the whole suite, before its first test, so every test here finds the
// bin factories present; make only builds an element of a factory that is already registered.
class Bins : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test_bins::register_all(); }
    static GstElement* make(const char* factory) { return test_bins::make(factory); }
};

// Collects the names of the properties that `owner` itself installs, ordered by param_id from 1
// upward, and stops at the first id no spec has: ids 1, 2 and 4 yield only the first two names.
// Properties inherited from GstBin or GstObject have another owner_type and are skipped, so the
// list holds only the bin's own properties.
std::vector<std::string> names_in_id_order(GObjectClass* klass, GType owner) {
    guint count = 0;
    GParamSpec** specs = g_object_class_list_properties(klass, &count);
    std::vector<std::string> names;
    for (guint id = 1;; ++id) {
        bool found = false;
        for (guint i = 0; i < count; ++i) {
            if (specs[i]->owner_type == owner && specs[i]->param_id == id) {
                names.emplace_back(specs[i]->name);
                found = true;
            }
        }
        if (!found) break;
    }
    // The array from g_object_class_list_properties is freed with g_free; the specs in it stay
    // owned by the class.
    g_free(specs);
    return names;
}

// The properties every bin has, in the id order the bins install them; the optional ones follow
// after these, so the tests compare whole ordered lists rather than sets.
const std::vector<std::string> kMandatory{
    "segmentation-data", "rc-mode",    "preset",        "tune",        "multi-pass",   "qp-const-i",
    "qp-const-p",        "qp-const-b", "bitrate",       "max-bitrate", "spatial-aq",   "zerolatency",
    "nonref-p",          "strict-gop", "aq-strength",   "gop-size",    "qp-min-i",     "qp-min-p",
    "qp-min-b",          "qp-max-i",   "qp-max-p",      "qp-max-b",    "const-quality", "aud",
    "repeat-sequence-header", "min-force-key-unit-interval", "cc-insert"};

// Rank NONE keeps autoplugging from choosing the bins on its own; the GST_TYPE_PRESET check passes
// only because the type implements that interface.
TEST_F(Bins, ClassesAreRegisteredWithTheirMetadata) {
    struct Row {
        const char* factory;
        const char* type;
        const char* long_name;
    };
    for (const Row& row : {Row{"vuqnvh264enc", "GstVuqNvH264Enc", "VUQ NVENC H.264 Video Encoder"},
                           Row{"vuqnvh265enc", "GstVuqNvH265Enc", "VUQ NVENC H.265 Video Encoder"}}) {
        SCOPED_TRACE(row.factory);
        GstElementFactory* factory = gst_element_factory_find(row.factory);
        ASSERT_NE(factory, nullptr);
        EXPECT_EQ(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory)), GST_RANK_NONE);
        EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME), row.long_name);
        EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS),
                     "VUQ/Codec/Encoder/Video/Hardware");
        GType type = gst_element_factory_get_element_type(factory);
        EXPECT_STREQ(g_type_name(type), row.type);
        EXPECT_TRUE(g_type_is_a(type, GST_TYPE_BIN));
        EXPECT_TRUE(g_type_is_a(type, GST_TYPE_PRESET));
        gst_object_unref(factory);
    }
}

// The h264 bin lists the mandatory properties, then each optional one the upstream test encoder
// offers, then cabac; the h265 bin has the same list without cabac.
TEST_F(Bins, PropertiesFollowTheTableAndTheUpstreamEncoder) {
    GstElement* h264 = make("vuqnvh264enc");
    GstElement* h265 = make("vuqnvh265enc");
    ASSERT_NE(h264, nullptr);
    ASSERT_NE(h265, nullptr);
    std::vector<std::string> expected = kMandatory;
    for (const char* name : {"weighted-pred", "vbv-buffer-size", "rc-lookahead", "i-adapt", "b-adapt", "temporal-aq",
                             "b-frames"}) {
        expected.emplace_back(name);
    }
    // Copied before cabac is appended, so the H.265 list stays without it.
    std::vector<std::string> expected_h265 = expected;
    expected.emplace_back("cabac");
    EXPECT_EQ(names_in_id_order(G_OBJECT_GET_CLASS(h264), G_TYPE_FROM_INSTANCE(h264)), expected);
    EXPECT_EQ(names_in_id_order(G_OBJECT_GET_CLASS(h265), G_TYPE_FROM_INSTANCE(h265)), expected_h265);
    EXPECT_EQ(g_object_class_find_property(G_OBJECT_GET_CLASS(h265), "cabac"), nullptr);

    // "bframes" becomes "b-frames" with the upstream nick, blurb, range and default; the flags keep
    // GStreamer's bits but not GLib's static-string ones.
    GParamSpec* b_frames = g_object_class_find_property(G_OBJECT_GET_CLASS(h264), "b-frames");
    ASSERT_NE(b_frames, nullptr);
    EXPECT_STREQ(g_param_spec_get_nick(b_frames), "B Frames");
    EXPECT_STREQ(g_param_spec_get_blurb(b_frames), "Number of B-frames between I and P");
    EXPECT_EQ(G_PARAM_SPEC_UINT(b_frames)->maximum, 4u);
    // The bits are tested one by one, since the flags keep further bits from upstream besides
    // these two.
    EXPECT_NE(b_frames->flags & GST_PARAM_CONDITIONALLY_AVAILABLE, 0u);
    EXPECT_NE(b_frames->flags & GST_PARAM_MUTABLE_PLAYING, 0u);
    EXPECT_EQ(b_frames->flags & G_PARAM_STATIC_STRINGS, 0u);

    // The enumerations are the bins' own, with their own defaults.
    GParamSpec* preset = g_object_class_find_property(G_OBJECT_GET_CLASS(h264), "preset");
    EXPECT_EQ(preset->value_type, gstvuqnvcodec::enums::preset_get_type());
    EXPECT_EQ(G_PARAM_SPEC_ENUM(preset)->default_value, 11);
    GParamSpec* rc_mode = g_object_class_find_property(G_OBJECT_GET_CLASS(h264), "rc-mode");
    // An exact comparison: rc-mode is readable, writable and settable up to READY, with no further
    // flag bits.
    EXPECT_EQ(rc_mode->flags, static_cast<GParamFlags>(G_PARAM_READWRITE | GST_PARAM_MUTABLE_READY));
    GParamSpec* data = g_object_class_find_property(G_OBJECT_GET_CLASS(h264), "segmentation-data");
    // Write-only, so a get of segmentation-data is refused by GObject; the tests only ever set it.
    EXPECT_EQ(data->flags, G_PARAM_WRITABLE);
    // The upstream gop-size default (30 here) is advertised; a new bin starts at 75.
    EXPECT_EQ(G_PARAM_SPEC_INT(g_object_class_find_property(G_OBJECT_GET_CLASS(h264), "gop-size"))->default_value, 30);
    gst_object_unref(h264);
    gst_object_unref(h265);
}

// Each variable starts at a value other than the one expected, for instance multi_pass -1 against
// 0 and aud FALSE against TRUE, so a g_object_get that left one untouched would fail the check
// below.
TEST_F(Bins, NewBinHasItsInitialSettings) {
    for (const char* factory : {"vuqnvh264enc", "vuqnvh265enc"}) {
        SCOPED_TRACE(factory);
        GstElement* bin = make(factory);
        ASSERT_NE(bin, nullptr);
        gint rc_mode = 0, preset = 0, tune = 0, multi_pass = -1, cc_insert = -1, gop_size = 0, qp_const_i = 0;
        guint bitrate = 1, b_frames = 1;
        gboolean aud = FALSE, zerolatency = TRUE;
        g_object_get(bin, "rc-mode", &rc_mode, "preset", &preset, "tune", &tune, "multi-pass", &multi_pass,
                     "cc-insert", &cc_insert, "gop-size", &gop_size, "qp-const-i", &qp_const_i, "bitrate", &bitrate,
                     "b-frames", &b_frames, "aud", &aud, "zerolatency", &zerolatency, nullptr);
        EXPECT_EQ(rc_mode, 999);
        EXPECT_EQ(preset, 11);
        EXPECT_EQ(tune, 1);
        EXPECT_EQ(multi_pass, 0);
        EXPECT_EQ(cc_insert, 0);
        EXPECT_EQ(gop_size, 75);
        EXPECT_EQ(qp_const_i, -1);
        EXPECT_EQ(bitrate, 0u);
        EXPECT_EQ(b_frames, 0u);
        EXPECT_TRUE(aud);
        EXPECT_FALSE(zerolatency);
        // Values come back as stored; rc-mode keeps 0, 1, 2 and 999 unchanged.
        for (gint mode : {0, 1, 2, 999}) {
            g_object_set(bin, "rc-mode", mode, nullptr);
            g_object_get(bin, "rc-mode", &rc_mode, nullptr);
            EXPECT_EQ(rc_mode, mode);
        }
        gst_object_unref(bin);
    }
    // cabac exists only on the H.264 bin, so it is read outside the loop over both factories.
    GstElement* h264 = make("vuqnvh264enc");
    gboolean cabac = FALSE;
    g_object_get(h264, "cabac", &cabac, nullptr);
    EXPECT_TRUE(cabac);
    gst_object_unref(h264);
}

// The checks that keep a bin from being registered on an upstream encoder it cannot serve.
TEST_F(Bins, UpstreamEncodersThatFailTheChecksAreNamed) {
    // One upstream shape per row with the exact error text derive_property_specs must give for it.
    struct Row {
        const char* factory;
        test_inner::InnerShape shape;
        const char* error;
    };
    // Builds a shape from the three maps as the rows use them: properties left out, defaults given
    // as text, and properties whose stated type differs, the cases the "Cannot cast" rows expect.
    auto shape = [](std::set<std::string> without, std::map<std::string, std::string> defaults,
                    std::map<std::string, std::string> retyped = {}) {
        test_inner::InnerShape s;
        s.without = std::move(without);
        s.defaults = std::move(defaults);
        s.retyped = std::move(retyped);
        return s;
    };
    // Every row breaks one rule and expects the first failure named: a qp-const-i default of 0
    // gives "not equal 0 != -1", and a multi-pass default of two-pass is reported by its enum
    // value, 3.
    std::vector<Row> rows{
        {"test_qp_const_zero", shape({}, {{"qp-const-i", "0"}}),
         "Default of number property 'qp-const-i' not equal 0 != -1"},
        {"test_no_tune", shape({"tune"}, {}), "Cannot find property 'tune'"},
        {"test_no_cc_insert", shape({"cc-insert"}, {}), "Cannot find property 'cc-insert'"},
        {"test_aud_off", shape({}, {{"aud", "false"}}), "Default of bool property 'aud' not equal false != true"},
        {"test_quality_half", shape({}, {{"const-quality", "0.5"}}),
         "Default of number property 'const-quality' not equal 0.5 != 0.0"},
        {"test_multi_pass_two", shape({}, {{"multi-pass", "two-pass"}}),
         "Default of enum property 'multi-pass' not equal 3 != 0"},
        {"test_bitrate_text", shape({}, {}, {{"bitrate", "0"}}), "Cannot cast property 'bitrate'"},
        {"test_tune_text", shape({}, {}, {{"tune", "x"}}), "Cannot cast property 'tune' to enum"},
        {"test_aud_text", shape({}, {}, {{"aud", "x"}}), "Cannot cast property 'aud' to bool"},
        {"test_bframes_two", shape({}, {{"bframes", "2"}}), "Default of number property 'bframes' not equal 2 != 0"},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.factory);
        // The factory name goes into the shape only now, since the rows above are built without
        // it.
        row.shape.factory = row.factory;
        // Each row registers a factory of its own, so the shapes do not meet in the registry.
        ASSERT_TRUE(test_inner::register_inner_encoder(row.shape));
        GstElementFactory* factory = gst_element_factory_find(row.factory);
        auto specs = gstvuqnvcodec::common::derive_property_specs(factory, Codec::H264);
        gst_object_unref(factory);
        // The result is empty on failure, and its error's full text is compared below.
        ASSERT_FALSE(specs);
        EXPECT_EQ(specs.error().full_text(), row.error);
    }
}

// A missing optional property moves the later ones up; the mandatory ones stay as they are.
TEST_F(Bins, MissingOptionalPropertiesAreLeftOut) {
    // The three optional properties left out here drop from the derived list, b-frames among them
    // as the bins' name for bframes, while cabac still comes last for H.264.
    test_inner::InnerShape shape;
    shape.factory = "test_few_optional";
    shape.without = {"weighted-pred", "bframes", "rc-lookahead"};
    ASSERT_TRUE(test_inner::register_inner_encoder(shape));
    GstElementFactory* factory = gst_element_factory_find("test_few_optional");
    auto specs = gstvuqnvcodec::common::derive_property_specs(factory, Codec::H264);
    gst_object_unref(factory);
    ASSERT_TRUE(specs);
    std::vector<std::string> names;
    // The specs come back in the order the bin would install them, which is what this comparison
    // checks.
    for (GParamSpec* spec : *specs) names.emplace_back(spec->name);
    std::vector<std::string> expected = kMandatory;
    for (const char* name : {"vbv-buffer-size", "i-adapt", "b-adapt", "temporal-aq", "cabac"}) expected.emplace_back(name);
    EXPECT_EQ(names, expected);
    // The caller owns the returned specs and drops one reference from each.
    for (GParamSpec* spec : *specs) g_param_spec_unref(spec);
}

// A new bin has only its two always-present ghost pads, still without targets, and no children:
// the inside is built on later state changes.
TEST_F(Bins, NewBinHasTargetlessSinkAndSrcAndNoChildren) {
    GstElement* bin = make("vuqnvh264enc");
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(GST_ELEMENT(bin)->numpads, 2);
    for (const char* name : {"sink", "src"}) {
        GstPad* pad = gst_element_get_static_pad(bin, name);
        ASSERT_NE(pad, nullptr) << name;
        EXPECT_TRUE(GST_IS_GHOST_PAD(pad));
        EXPECT_EQ(gst_ghost_pad_get_target(GST_GHOST_PAD(pad)), nullptr);
        EXPECT_EQ(GST_PAD_TEMPLATE_PRESENCE(GST_PAD_PAD_TEMPLATE(pad)), GST_PAD_ALWAYS);
        gst_object_unref(pad);
    }
    EXPECT_EQ(GST_BIN_NUMCHILDREN(bin), 0);
    gst_object_unref(bin);
}

// NULL to READY sets up the type finder behind "sink"; READY to NULL takes everything down again,
// the further source pads too, and the next NULL to READY sets it up anew.
TEST_F(Bins, StateChangesSetUpAndTearDownTheInside) {
    // Two rounds show that the set-up on NULL to READY repeats after a full tear-down.
    GstElement* bin = make("vuqnvh265enc");
    ASSERT_NE(bin, nullptr);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(gst_element_set_state(bin, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
        ASSERT_EQ(GST_BIN_NUMCHILDREN(bin), 1);
        // With only one child, the head of the children list is the type finder.
        GstElement* typefind = GST_ELEMENT(GST_BIN_CHILDREN(bin)->data);
        EXPECT_STREQ(GST_OBJECT_NAME(gst_element_get_factory(typefind)), "typefind");
        GstPad* sink = gst_element_get_static_pad(bin, "sink");
        // The ghost target's parent is the type finder, so data entering "sink" goes to it first.
        GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(sink));
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(GST_PAD_PARENT(target), typefind);
        gst_object_unref(target);
        gst_object_unref(sink);
        // A further region's pad, as the building of the inside adds it.
        GstPad* extra = gst_ghost_pad_new_no_target_from_template(
            "src_1", gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(bin), "src_%u"));
        ASSERT_TRUE(gst_element_add_pad(bin, extra));

        // Going back to NULL removes the children and the added source pad, leaving only sink and
        // src.
        ASSERT_EQ(gst_element_set_state(bin, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
        EXPECT_EQ(GST_BIN_NUMCHILDREN(bin), 0);
        EXPECT_EQ(GST_ELEMENT(bin)->numpads, 2);
        EXPECT_EQ(gst_element_get_static_pad(bin, "src_1"), nullptr);
    }
    gst_object_unref(bin);
}

// Without "typefind" the bin cannot take its first step: the state change fails with an error on
// the bus and in the element's log, and the bin stays in NULL.
TEST_F(Bins, FailedSetUpFailsTheStateChange) {
    // The test body runs in a child process, so removing typefind from the registry cannot reach
    // the other tests; only reaching _exit(0) gives the expected exit code, and _exit skips the
    // process's exit handlers.
    EXPECT_EXIT(
        {
            GstElementFactory* typefind = gst_element_factory_find("typefind");
            gst_registry_remove_feature(gst_registry_get(), GST_PLUGIN_FEATURE(typefind));
            gst_object_unref(typefind);
            test_support::LogCapture log("vuqnvh264enc", GST_LEVEL_ERROR);
            GstElement* bin = make("vuqnvh264enc");
            GstBus* bus = gst_bus_new();
            gst_element_set_bus(bin, bus);
            vuq_test::child_expect(gst_element_set_state(bin, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE,
                                   "the state change fails");
            GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
            vuq_test::child_expect(message != nullptr, "an error on the bus");
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            vuq_test::child_expect(error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_STATE_CHANGE,
                                   "core state-change error");
            vuq_test::child_expect_eq(error->message,
                                      "Cannot create element of factory name 'typefind'\n\nCaused by:\n    Cannot "
                                      "find element factory of name 'typefind'",
                                      "the error's text");
            vuq_test::child_expect(log.messages().size() == 1, "one error line");
            GstState state = GST_STATE_VOID_PENDING;
            gst_element_get_state(bin, &state, nullptr, 0);
            vuq_test::child_expect(state == GST_STATE_NULL, "still in NULL");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Sink caps in CUDA memory first, then system memory; formats of the bin's list that encoder and
// decoder share for the same memory (all the encoder takes when there is no decoder); any size
// from the encoder's minimum up. The source templates are the encoder's.
TEST_F(Bins, PadTemplatesComeFromEncoderAndDecoder) {
    // Index 0 is the sink template and index 2 the sometimes-present src_%u one.
    const auto& h264 = gstvuqnvcodec::nvh264enc::pad_templates();
    ASSERT_TRUE(h264);
    ASSERT_EQ(h264->size(), 3u);
    GstCaps* sink = gst_pad_template_get_caps((*h264)[0]);
    // CUDA memory comes first; BGRx appears only for system memory, because the format list is
    // shared by encoder and decoder per memory type.
    GstCaps* expected = gst_caps_from_string(
        "video/x-raw(memory:CUDAMemory), format=(string){ NV12, Y444 }, interlace-mode=(string)progressive, "
        "width=(int)[ 145, 2147483647 ], height=(int)[ 49, 2147483647 ]; "
        "video/x-raw, format=(string){ NV12, Y444, BGRx }, interlace-mode=(string)progressive, "
        "width=(int)[ 145, 2147483647 ], height=(int)[ 49, 2147483647 ]");
    // Strict equality also compares the order of the structures, so CUDA memory must come before
    // system memory.
    EXPECT_TRUE(gst_caps_is_strictly_equal(sink, expected)) << gst_caps_to_string(sink);
    gst_caps_unref(expected);
    gst_caps_unref(sink);
    EXPECT_STREQ(GST_PAD_TEMPLATE_NAME_TEMPLATE((*h264)[2]), "src_%u");
    EXPECT_EQ(GST_PAD_TEMPLATE_PRESENCE((*h264)[2]), GST_PAD_SOMETIMES);
    GstCaps* src = gst_pad_template_get_caps((*h264)[2]);
    GstCaps* encoder_src = gst_caps_from_string("video/x-h264, stream-format=(string)byte-stream, alignment=(string)au");
    // Plain equality is used here since only the content of the source caps matters.
    EXPECT_TRUE(gst_caps_is_equal(src, encoder_src));
    gst_caps_unref(src);
    gst_caps_unref(encoder_src);

    const auto& h265 = gstvuqnvcodec::nvh265enc::pad_templates();
    ASSERT_TRUE(h265);
    GstCaps* sink265 = gst_pad_template_get_caps((*h265)[0]);
    // Only the first structure, the CUDA-memory one, is checked for H.265.
    const GValue* formats = gst_structure_get_value(gst_caps_get_structure(sink265, 0), "format");
    ASSERT_NE(formats, nullptr);
    gchar* text = gst_value_serialize(formats);
    // The list keeps the bins' own order of formats.
    EXPECT_STREQ(text, "{ (string)NV12, (string)Y444, (string)VUYA, (string)RGBA, (string)RGBx, (string)BGRA, "
                       "(string)BGRx }");
    g_free(text);
    gst_caps_unref(sink265);
}

// Caps reduced to their formats keep names and features and drop structures without "format".
TEST(CapsReduction, KeepsFormatsAndFeatures) {
    // A plain TEST gets no fixture set-up, so GStreamer is initialised here; a further gst_init
    // call does nothing.
    gst_init(nullptr, nullptr);
    GstCaps* caps = gst_caps_from_string(
        "video/x-raw(memory:CUDAMemory), format=(string){ NV12, P010_10LE }, width=(int)64; "
        "video/x-raw, format=(string)NV12, framerate=(fraction)30/1; video/x-raw, width=(int)4");
    GstCaps* reduced = gstvuqnvcodec::common::reduce_caps_to_formats(caps);
    GstCaps* expected = gst_caps_from_string(
        "video/x-raw(memory:CUDAMemory), format=(string){ NV12, P010_10LE }; video/x-raw, format=(string)NV12");
    EXPECT_TRUE(gst_caps_is_strictly_equal(reduced, expected)) << gst_caps_to_string(reduced);
    // Both ANY and EMPTY caps reduce to empty caps, and each input is unreffed after its result is
    // checked.
    for (GstCaps* none : {gst_caps_new_any(), gst_caps_new_empty()}) {
        GstCaps* out = gstvuqnvcodec::common::reduce_caps_to_formats(none);
        EXPECT_TRUE(gst_caps_is_empty(out));
        gst_caps_unref(out);
        gst_caps_unref(none);
    }
    gst_caps_unref(expected);
    gst_caps_unref(reduced);
    gst_caps_unref(caps);
}

} // namespace
