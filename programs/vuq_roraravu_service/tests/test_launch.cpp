// The launch tool. Its interrupt handler can be installed once per process, so every run happens
// in a child process of its own (a death test re-running this program), which reports through
// its exit status and standard error.

#include "probe_elements.hpp"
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
                                std::vector<std::string> in_log = {}, std::string error_start = "",
                                std::vector<std::string> not_in_log = {}) {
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
    for (const auto& text : not_in_log) {
        if (log.find(text) != std::string::npos) {
            std::cerr << "in log: " << text << "\n";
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
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (service_test::log_text().find("New clock: ") == std::string::npos) {
                if (std::chrono::steady_clock::now() > deadline) {
                    std::cerr << "the pipeline never got its clock\n";
                    std::_Exit(1);
                }
                std::this_thread::sleep_for(20ms);
            }
            kill(getpid(), SIGTERM);
        }).detach();
        run_and_check({"videotestsrc", "is-live=true", "!", "fakesink"}, true,
                      {"INFO [vuq_roraravu_service_lib::gst_tools::launch] received Ctrl+C ", "EOS from: "});
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// "vuqtestsecretbin": an empty bin that is given a password and a label once it plays, as an
// element that configures itself at run time.
GstElementClass* secret_bin_parent;
enum { PROP_USER_PW = 1, PROP_LABEL };

const char* secret_bin_key(guint id) { return id == PROP_USER_PW ? "user-pw" : "label"; }

void secret_bin_set(GObject* object, guint id, const GValue* value, GParamSpec*) {
    g_object_set_data_full(object, secret_bin_key(id), g_value_dup_string(value), g_free);
}

void secret_bin_get(GObject* object, guint id, GValue* value, GParamSpec*) {
    g_value_set_string(value, static_cast<const gchar*>(g_object_get_data(object, secret_bin_key(id))));
}

GstStateChangeReturn secret_bin_change_state(GstElement* element, GstStateChange transition) {
    const GstStateChangeReturn result = secret_bin_parent->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_PLAYING) {
        g_object_set(element, "user-pw", "hunter2", "label", "changed", nullptr);
    }
    return result;
}

void secret_bin_class_init(gpointer klass, gpointer) {
    secret_bin_parent = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    auto* object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = secret_bin_set;
    object_class->get_property = secret_bin_get;
    for (guint id : {PROP_USER_PW, PROP_LABEL}) {
        g_object_class_install_property(
            object_class, id, g_param_spec_string(secret_bin_key(id), "", "", nullptr, G_PARAM_READWRITE));
    }
    auto* element_class = GST_ELEMENT_CLASS(klass);
    element_class->change_state = secret_bin_change_state;
    gst_element_class_set_static_metadata(element_class, "secret bin", "Generic/Bin", "test", "test");
}

// Properties that change while the pipeline runs are printed; a credential shows only that it is
// set (it was printed in clear).
TEST_F(LaunchTool, ChangedCredentialPropertiesAreMasked) {
    auto child = [] {
        service_test::start_service_gstreamer();
        service_test::register_test_bin("VuqTestSecretBin", "vuqtestsecretbin", secret_bin_class_init, nullptr);
        run_and_check({"videotestsrc", "is-live=true", "num-buffers=10", "!", "fakesink", "vuqtestsecretbin"}, true,
                      {"property-name=(string)user-pw, property-value=***;",
                       "property-name=(string)label, property-value=(string)changed"},
                      "", {"hunter2"});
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
