// The failed state of an own element: the messages it posts, what it logs and the state
// changes it still allows.

#include <vuq_gst/failure.hpp>
#include <vuq_gst_test/bus.hpp>
#include <vuq_gst_test/log_capture.hpp>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// The VUQ_ macros expand in this file, so the errors they log go to whatever GST_CAT_DEFAULT names
// here; the first test captures exactly this category, "vuqfailuretest".
GST_DEBUG_CATEGORY_STATIC(failure_test_debug);
#define GST_CAT_DEFAULT failure_test_debug

namespace {

using vuq_gst::failure::FailedFlag;

class Failure : public ::testing::Test {
protected:
    // Runs once for the suite, before any test: the debug category has to exist before a macro
    // logs to it.
    static void SetUpTestSuite() {
        gst_init(nullptr, nullptr);
        GST_DEBUG_CATEGORY_INIT(failure_test_debug, "vuqfailuretest", 0, "failure test");
    }

    // A bare bin serves as the failing element. Its floating reference is sunk so the fixture owns
    // one reference. It gets a bus of its own, so each test pops only what its element posted,
    // with no pipeline or state change needed.
    void SetUp() override {
        element_ = GST_ELEMENT(gst_object_ref_sink(gst_bin_new("failing")));
        bus_ = gst_bus_new();
        gst_element_set_bus(element_, bus_);
    }

    void TearDown() override {
        gst_object_unref(element_);
        gst_object_unref(bus_);
    }

    GstElement* element_ = nullptr;
    GstBus* bus_ = nullptr;
};

// Traces the whole life of a flag: a check on an unset flag returns false and posts nothing; the
// panic posts the reason once; each later check posts the bare "Panicked" again, and the log holds
// all three.
TEST_F(Failure, PanicPostsTheReasonAndEveryLaterCheckPostsPanickedAgain) {
    test_support::LogCapture log("vuqfailuretest", GST_LEVEL_WARNING);
    FailedFlag flag;
    EXPECT_FALSE(VUQ_FAILED(flag, element_));
    EXPECT_EQ(test_support::pop_error_text(bus_), "");

    // __LINE__ + 1 is the line of the VUQ_PANIC call below, so the two lines must stay next to
    // each other for the expected "file(line)" to match.
    const int panic_line = __LINE__ + 1;
    VUQ_PANIC(flag, element_, "Cannot remove pad");
    EXPECT_TRUE(flag.is_set());
    // Taking this first error off the bus leaves only the messages of the later checks for
    // error_texts to read.
    GstMessage* message = gst_bus_pop_filtered(bus_, GST_MESSAGE_ERROR);
    ASSERT_NE(message, nullptr);
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    EXPECT_TRUE(g_error_matches(error, GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_FAILED));
    EXPECT_STREQ(error->message, "Panicked: Cannot remove pad");
    // The debug text names where the element failed, not the helper.
    const std::string position = std::string(__FILE__) + "(" + std::to_string(panic_line) + ")";
    EXPECT_NE(std::string(debug).find(position), std::string::npos) << debug;
    g_error_free(error);
    g_free(debug);
    gst_message_unref(message);

    // Each check posts again rather than once, so two calls give two messages.
    EXPECT_TRUE(VUQ_FAILED(flag, element_));
    EXPECT_TRUE(VUQ_FAILED(flag, element_));
    EXPECT_EQ(test_support::error_texts(bus_), (std::vector<std::string>{"Panicked", "Panicked"}));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"error: Panicked: Cannot remove pad",
                                                        "error: Panicked", "error: Panicked"}));
}

// With an empty reason the text is just "Panicked", with no ": " after it.
TEST_F(Failure, EmptyReasonPostsPanickedAlone) {
    FailedFlag flag;
    VUQ_PANIC(flag, element_, "");
    EXPECT_EQ(test_support::pop_error_text(bus_), "Panicked");
}

// Only the downward transitions succeed, the ones that take a failed element out of service;
// NULL_TO_NULL is not one of them and fails.
TEST(FailedStateChange, OnlyTheWayOutOfServiceSucceeds) {
    const struct {
        GstStateChange transition;
        GstStateChangeReturn expected;
    } cases[] = {
        {GST_STATE_CHANGE_NULL_TO_READY, GST_STATE_CHANGE_FAILURE},
        {GST_STATE_CHANGE_READY_TO_PAUSED, GST_STATE_CHANGE_FAILURE},
        {GST_STATE_CHANGE_PAUSED_TO_PLAYING, GST_STATE_CHANGE_FAILURE},
        {GST_STATE_CHANGE_PLAYING_TO_PAUSED, GST_STATE_CHANGE_SUCCESS},
        {GST_STATE_CHANGE_PAUSED_TO_READY, GST_STATE_CHANGE_SUCCESS},
        {GST_STATE_CHANGE_READY_TO_NULL, GST_STATE_CHANGE_SUCCESS},
        {GST_STATE_CHANGE_NULL_TO_NULL, GST_STATE_CHANGE_FAILURE},
    };
    for (const auto& c : cases) {
        // The transition's name goes into the failure text, so a failing case names itself.
        EXPECT_EQ(vuq_gst::failure::failed_state_change(c.transition), c.expected)
            << gst_state_change_get_name(c.transition);
    }
}

} // namespace
