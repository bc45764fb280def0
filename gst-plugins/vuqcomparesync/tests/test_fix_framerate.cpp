// The fix-framerate element: caps fixation towards its src side and untouched buffers.

#include <vuq_gst_test/bus.hpp>

#include <vuqcomparesync/plugin_desc.hpp>

#include <gst/base/gstbasetransform.h>
#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// Tests the fix-framerate element. A pushed buffer leaves with its PTS, DTS, duration, flags and
// metas unchanged, while the caps it is sent with carry framerate 0/1. Direct calls to fixate_caps
// check how caps are fixed in each direction. ANY caps cannot be fixed and fail the element for
// good, after which even fixable caps come back EMPTY. The plug-in is registered once per suite;
// each test builds a fresh element on a private bus so that posted errors can be popped and
// checked.
class FixFramerate : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gst_init(nullptr, nullptr);
        ASSERT_TRUE(gstvuqcomparesync::plugin_desc::plugin_register_static());
    }

    void SetUp() override {
        element_ = gst_element_factory_make("vuqfixframerate", nullptr);
        ASSERT_NE(element_, nullptr);
        // Takes the floating reference so that the fixture holds exactly one, which TearDown
        // drops.
        gst_object_ref_sink(element_);
        bus_ = gst_bus_new();
        gst_element_set_bus(element_, bus_);
    }

    void TearDown() override {
        gst_object_unref(element_);
        gst_object_unref(bus_);
    }

    // Calls the element's fixation directly, as the base transform does during negotiation.
    std::string fixate(GstPadDirection direction, const char* known, const char* other) {
        GstCaps* known_caps = gst_caps_from_string(known);
        // The base transform's fixate_caps takes ownership of the other caps and returns the
        // result, so only the known caps and the result are unreffed here.
        GstCaps* result = GST_BASE_TRANSFORM_GET_CLASS(element_)->fixate_caps(
            GST_BASE_TRANSFORM(element_), direction, known_caps, gst_caps_from_string(other));
        gchar* text = gst_caps_to_string(result);
        std::string value = text;
        g_free(text);
        gst_caps_unref(result);
        gst_caps_unref(known_caps);
        return value;
    }

    GstElement* element_ = nullptr;
    GstBus* bus_ = nullptr;
};

TEST_F(FixFramerate, OutputIsVariableRateAndBuffersPassUnchanged) {
    GstHarness* harness = gst_harness_new_with_element(element_, "sink", "src");
    gst_harness_set_src_caps_str(harness,
                                 "video/x-raw,format=I420,width=16,height=16,framerate=30/1");
    GstBuffer* buffer = gst_buffer_new();
    GST_BUFFER_PTS(buffer) = 5 * GST_SECOND;
    GST_BUFFER_DTS(buffer) = 4 * GST_SECOND;
    GST_BUFFER_DURATION(buffer) = GST_SECOND / 30;
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    // A reference timestamp meta (42, no duration) checks that metas survive the element, not only
    // timing and flags.
    gst_buffer_add_reference_timestamp_meta(buffer, gst_caps_from_string("timestamp/x-unix"),
                                            42, GST_CLOCK_TIME_NONE);
    ASSERT_EQ(gst_harness_push(harness, buffer), GST_FLOW_OK);

    GstBuffer* out = gst_harness_pull(harness);
    EXPECT_EQ(GST_BUFFER_PTS(out), 5 * GST_SECOND);
    EXPECT_EQ(GST_BUFFER_DTS(out), 4 * GST_SECOND);
    EXPECT_EQ(GST_BUFFER_DURATION(out), GST_SECOND / 30);
    EXPECT_TRUE(GST_BUFFER_FLAG_IS_SET(out, GST_BUFFER_FLAG_DELTA_UNIT));
    EXPECT_NE(gst_buffer_get_reference_timestamp_meta(out, nullptr), nullptr);
    gst_buffer_unref(out);

    // The harness sink pad is linked to the element's src pad, so its caps are what the element
    // sent: the input 30/1 leaves as 0/1.
    GstCaps* caps = gst_pad_get_current_caps(harness->sinkpad);
    GstCaps* expected = gst_caps_from_string(
        "video/x-raw,format=I420,width=16,height=16,framerate=0/1");
    EXPECT_TRUE(gst_caps_is_equal(caps, expected)) << gst_caps_to_string(caps);
    gst_caps_unref(expected);
    gst_caps_unref(caps);
    gst_harness_teardown(harness);
}

TEST_F(FixFramerate, Fixation) {
    struct Case {
        GstPadDirection direction;
        const char* other;
        const char* expected;
    };
    // For GST_PAD_SINK the other caps are fixed and given framerate 0/1, even over an existing
    // 25/1, keeping only the first structure. For GST_PAD_SRC ranges and lists are plainly fixed:
    // [1/1,60/1] becomes 1/1 and {8,16} becomes 8.
    const Case cases[] = {
        // No frame rate in the input: one is added.
        {GST_PAD_SINK, "video/x-raw,width=16", "video/x-raw, width=(int)16, framerate=(fraction)0/1"},
        // Several structures: the first one is kept.
        {GST_PAD_SINK, "video/x-raw,framerate=25/1;audio/x-raw,rate=8000",
         "video/x-raw, framerate=(fraction)0/1"},
        // Towards the sink side the caps are only fixed.
        {GST_PAD_SRC, "video/x-raw,framerate=[1/1,60/1],width={8,16}",
         "video/x-raw, framerate=(fraction)1/1, width=(int)8"},
        {GST_PAD_SINK, "EMPTY", "EMPTY"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fixate(c.direction, "video/x-raw", c.other), c.expected) << c.other;
    }
    // None of these fixations, including the EMPTY one, may post an error.
    EXPECT_EQ(test_support::pop_error_text(bus_), "");
}

TEST_F(FixFramerate, AnyCapsCannotBeFixedAndFailTheElement) {
    // The first failure posts a message beginning "Panicked: " and yields EMPTY caps.
    EXPECT_EQ(fixate(GST_PAD_SINK, "video/x-raw", "ANY"), "EMPTY");
    EXPECT_EQ(test_support::pop_error_text(bus_).rfind("Panicked: ", 0), 0u);
    // Once failed, the element answers any further fixation with EMPTY and a bare "Panicked".
    EXPECT_EQ(fixate(GST_PAD_SINK, "video/x-raw", "video/x-raw"), "EMPTY");
    EXPECT_EQ(test_support::pop_error_text(bus_), "Panicked");
}

} // namespace
