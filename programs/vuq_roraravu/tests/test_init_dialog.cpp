// The start-up check dialog on the private display: every step with the real service as the
// shared child, the record sink chosen from scripted replies of a stand-in child, and the failures
// that end the start-up (a child that cannot start, an error reply, a child that never answers).

#include "roraravuservice/requests.hpp"
#include "roraravuservice/roraravuservice.hpp"
#include "roraravuservice/work_beside.hpp"
#include "ui/init_dialog/init_dialog.hpp"
#include "ui/shared_state.hpp"

#include <vuq_roraravu_test/front_end.hpp>
#include <vuq_ui_test/choosers.hpp>
#include <vuq_roraravu_test/standin.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <adwaita.h>

#include <algorithm>
#include <functional>

namespace {

namespace rs = vuq_roraravu::roraravuservice;
namespace ui = vuq_roraravu::ui;
namespace init = vuq_roraravu::ui::init_dialog;
namespace vc = vuq_ui_components;
using init::InitDialogOutput;
using vuq_roraravu_test::FrontEnd;
using vuq_roraravu_test::StandIn;
using namespace std::chrono_literals;

// What the dialog told the main window, in order.
struct Seen {
    std::vector<std::string> outputs;  // variant names, AutoStartEnabled with its value
    std::optional<ui::ElementDescription> sink;
    std::optional<InitDialogOutput::CriticalError> error;
    std::vector<std::string> step_texts;  // every step text shown, in order
    std::chrono::steady_clock::time_point prepare_shown, finished_at;
    std::size_t work_beside_at_finish = 0;  // children still at work beside when Finished came

    bool ended() const { return !outputs.empty() && (outputs.back() == "Finished" || outputs.back() == "CriticalError"); }
};

using Checks = vc::Controller<init::InitDialog>;

// Runs the start-up checks until they end (or `limit` passes), watching the step label; `each` is
// called at every look (a user acting on the dialogs).
Seen run_checks(std::chrono::milliseconds limit = 90s, const char* screenshot = nullptr,
                const std::function<void(const Checks&)>& each = {}) {
    Seen seen;
    auto dialog = vc::launch<init::InitDialog>({}).connect([&](InitDialogOutput&& out) {
        out.visit(vc::Overloaded{
            [&](InitDialogOutput::AvailableOutSinkReady& ready) {
                seen.outputs.push_back("AvailableOutSinkReady");
                seen.sink = ready.description;
            },
            [&](InitDialogOutput::AutoStartEnabled& state) {
                seen.outputs.push_back(state.enabled ? "AutoStartEnabled(true)" : "AutoStartEnabled(false)");
            },
            [&](InitDialogOutput::CriticalError& error) {
                seen.outputs.push_back("CriticalError");
                seen.error = std::move(error);
            },
            [&](InitDialogOutput::Finished) {
                seen.outputs.push_back("Finished");
                seen.finished_at = std::chrono::steady_clock::now();
                seen.work_beside_at_finish = rs::work_beside_count();
            },
        });
    });
    GtkWidget* window = dialog.widget();
    bool shot = screenshot == nullptr;
    vuq_ui_test::run_until(
        [&] {
            const std::string& text = dialog.model().step_text();
            if (!text.empty() && (seen.step_texts.empty() || seen.step_texts.back() != text)) {
                seen.step_texts.push_back(text);
                if (text == "Prepare GUI components") seen.prepare_shown = std::chrono::steady_clock::now();
            }
            // The window while the elements load, drawn once.
            if (!shot && text == "Load available elements" && gtk_widget_get_mapped(window)) {
                vuq_ui_test::run_for(300ms);
                shot = vuq_ui_test::save_png(window, screenshot);
            }
            if (each) each(dialog);
            return seen.ended();
        },
        limit);
    EXPECT_TRUE(seen.ended()) << "the checks did not end; last step: " << dialog.model().step_text();
    // Hidden at the end, whatever the end, with the spinner stopped.
    EXPECT_FALSE(gtk_widget_get_visible(window));
    EXPECT_FALSE(dialog.model().running());
    return seen;
}

bool listed(const ui::ElementDescriptions& elements, std::string_view key) {
    return std::any_of(elements.begin(), elements.end(),
                       [&](const ui::ElementDescription& e) { return e->spec.key.as_str() == key; });
}

// Replies of a scripted stand-in to the three steps that ask the shared child (the plug-in register
// dump asks a child of its own, which gets the same script and is not waited for); `elements` is
// the JSON list of element specs for the element query.
std::string script_with_elements(const std::string& elements) {
    return "{\"Reply\":{\"Misc\":\"DumpSysinfo\"}}\n--\n"
           "{\"Reply\":{\"AutoStart\":{\"IsEnabled\":{\"Ok\":true}}}}\n--\n"
           "{\"Reply\":{\"Misc\":{\"QueryElements\":{\"Ok\":[" +
           elements + "]}}}}\n";
}

std::string element(const std::string& key, const std::string& media_type) {
    return R"({"key":")" + key + R"(","media_type":")" + media_type +
           R"(","longname":"L","description":"D","properties":[],"pads":[]})";
}

// Each test starts with no child, so the next take starts whichever program the test chose.
struct InitDialogTest : ::testing::Test {
    void SetUp() override {
        FrontEnd::get();
        rs::shared_service().drop_process();
        ui::ELEMENT_DESCRIPTIONS.write({});
    }
    void TearDown() override {
        rs::shared_service().drop_process();
        rs::end_work_beside(10s);
        init::set_step_limit(120s);
    }
};

// The working folders "<n>_<name>" of the run.
std::vector<std::filesystem::path> folders_named(const std::string& name) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(FrontEnd::get().run_dir())) {
        if (entry.is_directory() && entry.path().filename().native().ends_with("_" + name)) found.push_back(entry.path());
    }
    return found;
}

// Whether a process runs whose environment names this registry file: the dump's gst-inspect-1.0.
bool dump_running(const std::filesystem::path& registry) {
    const std::string wanted = "GST_REGISTRY=" + registry.native() + std::string(1, '\0');
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string environ = vuq_roraravu_test::read_file(entry.path() / "environ");
        if (environ.find(wanted) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

TEST_F(InitDialogTest, WithTheRealServiceEveryStepRunsAndTheServicesElementsArePublished) {
    const Seen seen = run_checks(90s, std::getenv("VUQ_SCREENSHOT"));
    ASSERT_EQ(seen.outputs, (std::vector<std::string>{"AutoStartEnabled(false)", "AvailableOutSinkReady", "Finished"}))
        << (seen.error ? seen.error->error.full_text() : "");
    ASSERT_TRUE(seen.sink);
    EXPECT_EQ((*seen.sink)->spec.key.as_str(), "vuqsplitsink");

    // The step texts in their order (a quick step may pass between two looks at the label).
    const std::vector<std::string> order{"Check failed executions", "Check system information", "Check plugins",
                                         "Load auto start state",   "Load available elements", "Prepare GUI components"};
    auto at = order.begin();
    for (const auto& text : seen.step_texts) {
        at = std::find(at, order.end(), text);
        ASSERT_NE(at, order.end()) << "unexpected or out of order: " << text;
    }
    EXPECT_EQ(seen.step_texts.back(), "Prepare GUI components");
    // About a second between the last step text and Finished.
    EXPECT_GE(seen.finished_at - seen.prepare_shown, 900ms);

    // The editors get the service's elements as it lists them (it names none the front end hides).
    const auto elements = ui::ELEMENT_DESCRIPTIONS.read();
    EXPECT_GT(elements->size(), 10u);
    {
        auto taken = rs::shared_service().take_process_io();
        ASSERT_TRUE(taken && *taken) << "the checks kept the token";
        auto listed_now = rs::query_elements((*taken)->process_io);
        rs::shared_service().return_process_io(std::move(**taken));
        ASSERT_TRUE(listed_now) << listed_now.error().full_text();
        std::vector<std::string> published, asked;
        for (const auto& e : *elements) published.push_back(e->spec.key.as_str());
        for (const auto& spec : *listed_now) asked.push_back(spec.key.as_str());
        EXPECT_EQ(published, asked);
    }
    for (const char* key : {"videotestsrc", "ximagesrc", "x264enc", "opusenc", "vuqsplitsink"}) {
        EXPECT_TRUE(listed(*elements, key)) << key;
    }
    // The service wrote its dumps into its working folder.
    const auto service_dir = FrontEnd::get().run_dir();
    bool sysinfo = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(service_dir)) {
        sysinfo = sysinfo || entry.path().filename() == "sysinfo.txt";
    }
    EXPECT_TRUE(sysinfo);
    // The element tree in the log.
    const std::string log = FrontEnd::get().read_log();
    EXPECT_NE(log.find("\nAvailable Elements\n"), std::string::npos);
    EXPECT_NE(log.find("├── Video Sources\n│   ├── "), std::string::npos);
    EXPECT_NE(log.find("└── Out Sinks\n    └── vuqsplitsink"), std::string::npos);
}

TEST_F(InitDialogTest, TheElementListAskedWhileTheWindowIsBuiltIsTheOneTheChecksPublish) {
    // As the program does at start: the child starts and is asked for its elements ahead.
    rs::shared_service().prepare(&init::ask_ahead);
    const auto child = rs::shared_service().child_pid();
    ASSERT_TRUE(child);

    const Seen seen = run_checks();
    ASSERT_EQ(seen.outputs, (std::vector<std::string>{"AutoStartEnabled(false)", "AvailableOutSinkReady", "Finished"}))
        << (seen.error ? seen.error->error.full_text() : "");
    EXPECT_EQ(rs::shared_service().child_pid(), child);
    EXPECT_GT(ui::ELEMENT_DESCRIPTIONS.read()->size(), 10u);

    // That child was asked for the list once, before the checks' first request.
    auto taken = rs::shared_service().take_process_io();
    ASSERT_TRUE(taken && *taken);
    const std::string log = vuq_roraravu_test::read_file((*taken)->log_file);
    rs::shared_service().return_process_io(std::move(**taken));
    const std::string asked = R"(received {"Misc":{"QueryElements")";
    const auto first = log.find(asked);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(asked, first + 1), std::string::npos) << "asked twice";
    EXPECT_LT(first, log.find(R"(received {"Misc":"DumpSysinfo"})"));
}

TEST_F(InitDialogTest, ThePluginRegisterDumpRunsBesideTheChecksInAChildOfItsOwn) {
    // The dumps of earlier checks in this run, ended at their tests' ends, may have left folders
    // (on a loaded machine they get further before they end): only this check's folder counts.
    const auto earlier = folders_named("plugin_register");
    const Seen seen = run_checks();
    ASSERT_EQ(seen.outputs.back(), "Finished") << (seen.error ? seen.error->error.full_text() : "");
    // The checks did not wait for the dump, which goes on after them.
    EXPECT_EQ(seen.work_beside_at_finish, 1u);
    ASSERT_TRUE(vuq_ui_test::run_until([] { return rs::work_beside_count() == 0; }, 180s));
    // It wrote its dumps into a working folder of its own and left no registry behind; the shared
    // child's folder has none of them.
    std::vector<std::filesystem::path> folders;
    for (const auto& folder : folders_named("plugin_register")) {
        if (std::find(earlier.begin(), earlier.end(), folder) == earlier.end()) folders.push_back(folder);
    }
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_GT(std::filesystem::file_size(folders.front() / "gst-inspect-1.0_stdout.txt"), 1000u);
    EXPECT_TRUE(std::filesystem::exists(folders.front() / "gst-inspect-1.0_stderr.txt"));
    EXPECT_FALSE(std::filesystem::exists(folders.front() / "registry.bin"));
    for (const auto& shared : folders_named("background_service")) {
        EXPECT_FALSE(std::filesystem::exists(shared / "gst-inspect-1.0_stdout.txt")) << shared;
    }
}

TEST_F(InitDialogTest, TheEndOfTheRunEndsTheWorkBesideAtOnceWithWhatItStarted) {
    rs::run_beside(
        "plugin_register", std::nullopt,
        [](rs::RoraravuProcessIO& io, rs::Limit limit) { return rs::dump_plugin_register(io, limit); },
        {"registry.bin"});
    // Once the child's gst-inspect-1.0 scans the plug-ins...
    std::optional<std::filesystem::path> registry;
    ASSERT_TRUE(vuq_ui_test::run_until(
        [&] {
            for (const auto& folder : folders_named("plugin_register")) {
                if (dump_running(folder / "registry.bin")) registry = folder / "registry.bin";
            }
            return registry.has_value();
        },
        60s));
    // ... the end of the run ends the child and the programs it started, and clears up after them.
    const auto asked = std::chrono::steady_clock::now();
    rs::end_work_beside(10s);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 8s);
    EXPECT_EQ(rs::work_beside_count(), 0u);
    EXPECT_TRUE(vuq_ui_test::run_until([&] { return !dump_running(*registry); }, 5s));
    EXPECT_FALSE(std::filesystem::exists(*registry));
}

TEST_F(InitDialogTest, TheRecordSinkIsVuqsplitsinkWhereverListedElseSplitmuxsinkElseNone) {
    struct Case {
        std::string elements;
        std::optional<std::string> sink;
    };
    const std::vector<Case> cases{
        {element("splitmuxsink", "SINK") + "," + element("videotestsrc", "SOURCE | MEDIA_VIDEO") + "," +
             element("vuqsplitsink", "SINK"),
         "vuqsplitsink"},
        {element("vuqsplitsink", "SINK") + "," + element("splitmuxsink", "SINK"), "vuqsplitsink"},
        {element("splitmuxsink", "SINK"), "splitmuxsink"},
        {element("videotestsrc", "SOURCE | MEDIA_VIDEO"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elements);
        StandIn scripted("script", script_with_elements(c.elements));
        rs::shared_service().drop_process();
        const Seen seen = run_checks();
        std::vector<std::string> expected{"AutoStartEnabled(true)"};
        if (c.sink) expected.push_back("AvailableOutSinkReady");
        expected.push_back("Finished");
        EXPECT_EQ(seen.outputs, expected) << (seen.error ? seen.error->error.full_text() : "");
        if (c.sink && seen.sink) {
            EXPECT_EQ((*seen.sink)->spec.key.as_str(), *c.sink);
        }
        // Every listed element reaches the editors, the sinks included.
        EXPECT_EQ(ui::ELEMENT_DESCRIPTIONS.read()->size(),
                  static_cast<std::size_t>(std::count(c.elements.begin(), c.elements.end(), '{')));
    }
}

namespace {

// A run that failed before this one, with the panic record it left.
std::filesystem::path earlier_failed_run() {
    const auto earlier = vuq_investigator::proc_dir::default_proc_dir() / "0000_earlier_failed_run";
    vuq_roraravu_test::write_file(earlier / "vuq_roraravu.panic", "panicked at 'boom'\n");
    return earlier;
}

AdwWindow* problem_window(const Checks& checks) {
    return checks.model().problem_report_dialog().model().widgets().window;
}

}  // namespace

TEST_F(InitDialogTest, FailedEarlierRunsWaitForTheProblemReportDialogAndStayWhenItIsClosed) {
    const auto earlier = earlier_failed_run();
    StandIn scripted("script", script_with_elements(element("vuqsplitsink", "SINK")));
    bool offered = false;
    const Seen seen = run_checks(90s, nullptr, [&](const Checks& checks) {
        if (offered || !gtk_widget_get_mapped(GTK_WIDGET(problem_window(checks)))) return;
        offered = true;
        // The checks wait at their first step, the spinner turning, until the user closes it.
        vuq_ui_test::run_for(1500ms);
        EXPECT_EQ(checks.model().step(), init::InitDialogStep::CheckFailedExecutions);
        EXPECT_EQ(checks.model().step_text(), "Check failed executions");
        EXPECT_TRUE(checks.model().running());
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(problem_window(checks))), GTK_WINDOW(checks.widget()));
        if (const char* dir = std::getenv("VUQ_SCREENSHOT_DIR")) {
            vuq_ui_test::save_png(GTK_WIDGET(problem_window(checks)),
                                  std::filesystem::path(dir) / "problem-report-at-start-up.png");
        }
        gtk_window_close(GTK_WINDOW(problem_window(checks)));  // the header bar's close button
    });
    EXPECT_TRUE(offered);
    EXPECT_EQ(seen.outputs, (std::vector<std::string>{"AutoStartEnabled(true)", "AvailableOutSinkReady", "Finished"}));
    EXPECT_EQ(seen.step_texts.at(0), "Check failed executions");
    EXPECT_EQ(seen.step_texts.at(1), "Check system information");
    // Kept for the next start, which asks again.
    EXPECT_TRUE(std::filesystem::exists(earlier / "vuq_roraravu.panic"));
    EXPECT_TRUE(*vuq_investigator::proc_dir::any_panic());
    std::filesystem::remove_all(earlier);
}

TEST_F(InitDialogTest, FailedEarlierRunsPackedIntoAReportAreGoneAndTheChecksGoOn) {
    const auto earlier = earlier_failed_run();
    vuq_roraravu_test::TempDir out;
    const auto zip = out / "vuq_roraravu_problem_report.zip";
    StandIn scripted("script", script_with_elements(element("vuqsplitsink", "SINK")));
    enum { Waiting, Chosen, Closed } state = Waiting;
    const Seen seen = run_checks(90s, nullptr, [&](const Checks& checks) {
        const auto& problem = checks.model().problem_report_dialog().model();
        if (state == Waiting && gtk_widget_get_mapped(GTK_WIDGET(problem.widgets().window))) {
            g_signal_emit_by_name(problem.widgets().choose_file_row, "activated");
            EXPECT_EQ(vuq_ui_test::proposed_name(), "vuq_roraravu_problem_report.zip");
            ASSERT_TRUE(vuq_ui_test::accept_chooser(zip));
            state = Chosen;
        } else if (state == Chosen && gtk_stack_get_visible_child(problem.widgets().stack) ==
                                          GTK_WIDGET(problem.widgets().success_page)) {
            EXPECT_EQ(checks.model().step(), init::InitDialogStep::CheckFailedExecutions);
            gtk_window_close(GTK_WINDOW(problem.widgets().window));
            state = Closed;
        }
    });
    EXPECT_EQ(state, Closed);
    EXPECT_EQ(seen.outputs, (std::vector<std::string>{"AutoStartEnabled(true)", "AvailableOutSinkReady", "Finished"}));
    const auto unzip = vuq_roraravu_test::run_program({"unzip", "-t", zip.string()});
    EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
    EXPECT_NE(unzip.out.find("0000_earlier_failed_run/vuq_roraravu.panic"), std::string::npos) << unzip.out;
    EXPECT_FALSE(std::filesystem::exists(earlier));
}

TEST_F(InitDialogTest, AFailingStepEndsTheStartUpWithACriticalErrorAndTheServicesLogFile) {
    struct Case {
        const char* name;
        std::string mode;
        std::string script;
        std::vector<std::string> outputs;
        std::string message;  // the outermost message of the error
        bool with_log_file;
        // How long a step waits for its reply: short only where the reply never comes, so that a
        // loaded machine's slow child is not taken for a hung one.
        std::chrono::milliseconds step_limit = 120s;
    };
    const std::vector<Case> cases{
        // The service reports an error for the auto-start state.
        {"error reply", "script",
         "{\"Reply\":{\"Misc\":\"DumpSysinfo\"}}\n--\n"
         "{\"Reply\":{\"AutoStart\":{\"IsEnabled\":{\"Error\":\"Cannot read <autostart> & co\"}}}}\n",
         {"CriticalError"}, "Cannot read <autostart> & co", true},
        // A reply that belongs to another command.
        {"unexpected reply", "script", "{\"Reply\":{\"Misc\":\"DumpPluginRegister\"}}\n", {"CriticalError"},
         "Unexpected reply", true},
        // A child that takes the commands and never answers: the step's time limit ends it.
        {"hung child", "script", "\n", {"CriticalError"}, "No reply from subprocess vuq_roraravu_service within 1500 ms",
         true, 1500ms},
        // A child that dies before its version check: no service to name a log file.
        {"dead child", "boom", "", {"CriticalError"}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        init::set_step_limit(c.step_limit);
        StandIn broken(c.mode, c.script);
        rs::shared_service().drop_process();
        const Seen seen = run_checks();
        EXPECT_EQ(seen.outputs, c.outputs);
        ASSERT_TRUE(seen.error);
        if (!c.message.empty()) {
            EXPECT_EQ(seen.error->error.message(), c.message) << seen.error->error.full_text();
        }
        if (c.with_log_file) {
            ASSERT_TRUE(seen.error->log_file);
            EXPECT_EQ(seen.error->log_file->filename(), "standin.log");
        } else {
            EXPECT_FALSE(seen.error->log_file) << *seen.error->log_file;
        }
        // No step after the failure: the editors get nothing.
        EXPECT_TRUE(ui::ELEMENT_DESCRIPTIONS.read()->empty());
    }
}

namespace {

std::vector<ui::ElementDescription> descriptions(const std::vector<std::pair<std::string, std::string>>& elements) {
    std::vector<roraravu_common::configuration::version4::element_spec::Spec> specs;
    for (const auto& [key, media_type] : elements) {
        auto spec = vuq_base::json::parse(element(key, media_type),
                                          roraravu_common::configuration::version4::element_spec::read_spec);
        if (!spec) {
            ADD_FAILURE() << spec.error().text();
        } else {
            specs.push_back(std::move(*spec));
        }
    }
    return ui::ElementDescription::from_specs(std::move(specs));
}

}  // namespace

TEST(InitDialogElements, TheLoggedTreeHoldsOnlyGroupsWithMembersAndTheChosenSink) {
    FrontEnd::get();
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> elements;
        std::string tree;
    };
    const std::vector<Case> cases{
        {"no elements", {}, "Available Elements"},
        {"groups, one element in two of them, the sink last",
         {{"splitmuxsink", "SINK"},
          {"pulsesrc", "SOURCE | MEDIA_AUDIO"},
          {"avsrc", "SOURCE | MEDIA_AUDIO | MEDIA_VIDEO"},
          {"x264enc", "ENCODER | MEDIA_VIDEO"},
          {"vuqsplitsink", "SINK"}},
         "Available Elements\n"
         "├── Audio Sources\n"
         "│   ├── pulsesrc\n"
         "│   └── avsrc\n"
         "├── Video Sources\n"
         "│   └── avsrc\n"
         "├── Video Encoders\n"
         "│   └── x264enc\n"
         "└── Out Sinks\n"
         "    └── vuqsplitsink"},
        {"no sink: no Out Sinks group",
         {{"opusenc", "ENCODER | MEDIA_AUDIO"}},
         "Available Elements\n"
         "└── Audio Encoders\n"
         "    └── opusenc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const init::ElementChoice choice = init::choose_elements(descriptions(c.elements));
        EXPECT_EQ(choice.elements.size(), c.elements.size());
        EXPECT_EQ(init::element_tree(choice), c.tree);
    }
}
