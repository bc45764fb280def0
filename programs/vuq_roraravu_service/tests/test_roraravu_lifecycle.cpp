// The bounded wait for end-of-stream that Stop, Exit and the clean-up rely on.

#include "support.hpp"

#include "gst_helper/ref.hpp"
#include "roraravu/roraravu.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace roraravu = vuq_roraravu_service_lib::roraravu;
using vuq_roraravu_service_lib::gst_helper::adopt;

namespace {

vuq_roraravu_service_lib::gst_helper::Ref<GstElement> playing(const char* description) {
    GError* error = nullptr;
    auto pipeline = adopt(gst_parse_launch(description, &error));
    EXPECT_EQ(error, nullptr);
    if (error != nullptr) g_error_free(error);
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    gst_element_get_state(pipeline.get(), nullptr, nullptr, 5 * GST_SECOND);
    return pipeline;
}

} // namespace

TEST(RoraravuLifecycle, EndOfStreamWaitEndsAtEndOfStream) {
    service_test::start_service_gstreamer();
    auto pipeline = playing("videotestsrc is-live=true ! fakesink");
    int errors = 0;
    EXPECT_TRUE(roraravu::send_eos_and_wait(pipeline.get(), std::chrono::seconds(10), false,
                                            [&](GstMessage*) { ++errors; }));
    EXPECT_EQ(errors, 0);
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

TEST(RoraravuLifecycle, EndOfStreamWaitIsBounded) {
    service_test::start_service_gstreamer();
    // The valve swallows the end-of-stream: it never reaches the sink.
    auto pipeline = playing("videotestsrc is-live=true ! valve drop=true ! fakesink async=false");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(roraravu::send_eos_and_wait(pipeline.get(), std::chrono::milliseconds(300), false,
                                             [](GstMessage*) {}));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(3));
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}
