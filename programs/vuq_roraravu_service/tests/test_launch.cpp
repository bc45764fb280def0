// The launch tool. Its interrupt handler can be installed once per process, so every run happens
// in a child process of its own (a death test re-running this program), which reports through
// its exit status and standard error.

#include "support.hpp"

#include "gst_tools/launch/launch.hpp"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace {

namespace launch = vuq_roraravu_service_lib::gst_tools::launch;
using namespace std::chrono_literals;

class LaunchTool : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// In the child: runs the words, then exits 0 when the result and the log hold what is expected,
// else prints why on standard error and exits 1.
[[noreturn]] void run_and_check(std::vector<std::string> words, bool expect_success,
                                std::vector<std::string> in_log = {}, std::string error_start = "") {
    service_test::start_service_gstreamer();
    auto ran = launch::run({std::move(words)});
    bool good = ran.has_value() == expect_success;
    if (!ran && !ran.error().message().starts_with(error_start)) good = false;
    const std::string log = service_test::log_text();
    for (const auto& text : in_log) {
        if (log.find(text) == std::string::npos) {
            std::cerr << "missing in log: " << text << "\n";
            good = false;
        }
    }
    if (!good) std::cerr << (ran ? "success" : ran.error().full_text()) << "\n" << log;
    std::exit(good ? 0 : 1);
}

TEST_F(LaunchTool, PipelinePlaysToItsEnd) {
    EXPECT_EXIT(run_and_check({"videotestsrc", "num-buffers=30", "!", "fakesink"}, true,
                              {"DEBUG [vuq_roraravu_service_lib::gst_tools::launch] EOS from: Some(\"pipeline0\")",
                               "New clock: Some(\"GstSystemClock\") type: Some(\"Monotonic\") from: Some(\"pipeline0\")",
                               "type: \"state-changed\""}),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(LaunchTool, BusErrorFailsTheRun) {
    EXPECT_EXIT(run_and_check({"fakesrc", "num-buffers=5", "sizetype=fixed", "filltype=zero", "!", "decodebin"}, false,
                              {"Error from Some(\"/GstPipeline:pipeline0/GstDecodeBin:decodebin0/GstTypeFindElement:"},
                              "Error form typefind: "),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(LaunchTool, RefusedPlayingFailsWithTheElementsError) {
    EXPECT_EXIT(run_and_check({"filesrc", "location=/nonexistent/input", "!", "fakesink"}, false, {},
                              "Unable to set the pipeline to the `Playing` state"),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(LaunchTool, ParserErrorsAreTheRunsError) {
    EXPECT_EXIT(run_and_check({"nosuchelement", "!", "fakesink"}, false, {}, "no element \"nosuchelement\""),
                ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(run_and_check({}, false, {}, "empty pipeline not allowed"), ::testing::ExitedWithCode(0), "");
}

TEST_F(LaunchTool, SingleElementRunsInAPipelineOfItsOwn) {
    // It plays (and, having nothing downstream, stops with not-linked).
    EXPECT_EXIT(run_and_check({"fakesrc", "num-buffers=3"}, false,
                              {"Error from Some(\"/GstPipeline:pipeline0/GstFakeSrc:fakesrc0\")"},
                              "Error form fakesrc: Internal data stream error."),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(LaunchTool, InterruptDrainsThePipeline) {
    auto child = [] {
        service_test::start_service_gstreamer();
        // The pipeline gets its clock when it starts playing, after the handler is installed.
        std::thread([] {
            while (service_test::log_text().find("New clock: ") == std::string::npos) std::this_thread::sleep_for(20ms);
            kill(getpid(), SIGTERM);
        }).detach();
        run_and_check({"videotestsrc", "is-live=true", "!", "fakesink"}, true,
                      {"INFO [vuq_roraravu_service_lib::gst_tools::launch] received Ctrl+C ", "EOS from: "});
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(LaunchTool, SecondInstallationFails) {
    auto child = [] {
        service_test::start_service_gstreamer();
        auto first = launch::run({{"fakesrc", "num-buffers=1", "!", "fakesink"}});
        auto second = launch::run({{"fakesrc", "num-buffers=1", "!", "fakesink"}});
        std::exit(first && !second && second.error().full_text() == "The interrupt handler is already installed" ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST(LaunchMessageLines, TagsAreMergedPerName) {
    service_test::start_service_gstreamer();
    GstTagList* tags = gst_tag_list_new(GST_TAG_TITLE, "one", nullptr);
    gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, GST_TAG_TITLE, "two", nullptr);
    GstMessage* message = gst_message_new_tag(nullptr, tags);
    const auto lines = launch::message_lines(message);
    gst_message_unref(message);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Tag from: None");
    EXPECT_EQ(lines[1], "\t(\"title\", (gchararray) \"one, two\")");

    GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, "bad \"data\"\n");
    GstMessage* warning = gst_message_new_warning(nullptr, error, "details");
    g_error_free(error);
    const auto warning_lines = launch::message_lines(warning);
    gst_message_unref(warning);
    ASSERT_EQ(warning_lines.size(), 2u);
    EXPECT_EQ(warning_lines[0], fmt::format("WARNING: from element None Error {{ domain: gst-stream-error-quark, "
                                            "code: {}, message: \"bad \\\"data\\\"\\n\" }}",
                                            static_cast<int>(GST_STREAM_ERROR_DECODE)));
    EXPECT_EQ(warning_lines[1], "Additional debug info: Some(\"details\")");
}

} // namespace
