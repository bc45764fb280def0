// The test recording dialog on the private display: what Close removes when the service names
// files the test did not record (a stand-in service reports them); Kill of a child that does not
// stop; Stop and Kill while the real service answers late; Kill and the log while the child's
// start hangs; a child that cannot start; the file rows' watch of one path and what they make of
// links; the size and duration texts. A real recording through the main window is
// test_screen_recording_dialog.cpp.

#include "ui/test_dialog/test_dialog.hpp"

#include <vuq_roraravu_test/front_end.hpp>
#include <vuq_roraravu_test/keys.hpp>
#include <vuq_roraravu_test/main_window.hpp>
#include <vuq_roraravu_test/standin.hpp>

#include "roraravu_common/configuration/cnf.hpp"

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace td = vuq_roraravu::ui::test_dialog;
namespace ff = vuq_roraravu::ui::test_dialog::file_factory;
namespace vc = vuq_ui_components;
namespace fs = std::filesystem;
using td::TestDialogMsg;
using td::TestRecordingState;
using vuq_roraravu_test::click;
using vuq_roraravu_test::FrontEnd;
using vuq_roraravu_test::screenshot;
using namespace std::chrono_literals;


// The dialog as the main window holds it.
struct Dialog {
    vc::Controller<td::TestDialog> controller = vc::launch<td::TestDialog>({}).detach();

    const td::TestDialog& m() const { return controller.model(); }
    const td::TestDialog::Widgets& w() const { return m().widgets(); }
    GtkWidget* window() const { return controller.widget(); }
    bool visible() const { return gtk_widget_get_visible(window()) != FALSE; }
    void start(vuq_roraravu::ui::Configuration configuration = vuq_roraravu::ui::Configuration(
                   roraravu_common::configuration::version4::cnf::ConfigurationData{})) const {
        controller.emit(TestDialogMsg::Start{std::move(configuration)});
    }
    [[nodiscard]] bool reaches(TestRecordingState state, std::chrono::milliseconds limit = 30s) const {
        return vuq_ui_test::run_until([&] { return m().state() == state; }, limit);
    }
};

std::string state_text(const td::TestDialog::Widgets& w) { return gtk_label_get_text(w.state_label); }

bool shown(GtkWidget* widget) { return gtk_widget_get_visible(widget) && gtk_widget_get_sensitive(widget); }

// The private display's screen, recorded into `folder`.
vuq_roraravu::ui::Configuration screen_into(const fs::path& folder) {
    const std::string text = vuq_roraravu_test::screen_configuration(folder, "late_{H}_{M}_{S}.mkv", true);
    auto parsed = roraravu_common::configuration::cnf::parse_tagged(text);
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().text());
    return parsed ? std::move(*parsed) : vuq_roraravu::ui::Configuration();
}

// The replies to a status check: whether it records, the files, the pipeline's picture.
constexpr const char* kCheckReply = R"({"Reply":{"Recording":)";
// The first of them: the rest of the check is still to come.
constexpr const char* kFirstCheckReply = R"({"Reply":{"Recording":{"IsRecording")";

// A test of the screen whose service (the real one behind the slow stand-in) answers `late` from
// the moment its file is being written; returns once a status check waits on the late reply that
// starts with `held`.
[[nodiscard]] bool late_while_checking(const Dialog& dialog, const vuq_roraravu_test::StandIn& service,
                                       const fs::path& folder, std::chrono::milliseconds late, const char* held) {
    dialog.start(screen_into(folder));
    if (!dialog.reaches(TestRecordingState::Running, 60s)) {
        ADD_FAILURE() << "not recording: " << dialog.m().error();
        return false;
    }
    if (!vuq_ui_test::run_until([&] { return dialog.m().files().size() == 1; }, 30s)) {
        ADD_FAILURE() << "no file reported";
        return false;
    }
    service.set_delay(late);
    // Status checks go on every second; the next one waits on the late service. The one under way
    // now, if any, may take as long as one late answer first.
    if (!vuq_ui_test::run_until(
            [&] {
                return service.holding(held) && dialog.m().child_busy() &&
                       dialog.m().state() == TestRecordingState::Running;
            },
            late + 60s)) {
        ADD_FAILURE() << "no status check waits on the service";
        return false;
    }
    return true;
}

// Whether the process is gone (reaped, or never there).
bool gone(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// The processes this test program started (on any of its threads) that run `program`, with what
// each of them started in turn.
std::vector<pid_t> started_family(const fs::path& program) {
    auto children = [](pid_t pid) {
        std::vector<pid_t> found;
        std::error_code ignored;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
            std::ifstream in(task.path() / "children");
            for (pid_t child = 0; in >> child;) found.push_back(child);
        }
        return found;
    };
    std::vector<pid_t> family;
    for (const pid_t child : children(::getpid())) {
        std::error_code error;
        if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", error) == program) family.push_back(child);
    }
    for (std::size_t at = 0; at < family.size(); ++at) {
        for (const pid_t child : children(family[at])) family.push_back(child);
    }
    return family;
}

// A default application for log files that writes down the path it was given into the file this
// returns (the one who looks would see the log open).
fs::path log_viewer() {
    const auto handed = FrontEnd::get().root() / "handed_to_log_viewer";
    static const bool made = [&] {
        const auto data_home = fs::path(std::getenv("XDG_DATA_HOME"));
        const auto config_home = fs::path(std::getenv("XDG_CONFIG_HOME"));
        fs::create_directories(data_home / "applications");
        fs::create_directories(config_home);
        vuq_roraravu_test::write_file(data_home / "applications" / "logviewer.desktop",
                                      "[Desktop Entry]\nType=Application\nName=Log viewer\n"
                                      "Exec=/bin/sh -c 'printf %%s \"$1\" > " +
                                          handed.native() + "' sh %f\nMimeType=text/x-log;text/plain;\n");
        vuq_roraravu_test::write_file(config_home / "mimeapps.list",
                                      "[Default Applications]\ntext/x-log=logviewer.desktop\n"
                                      "text/plain=logviewer.desktop\n");
        return true;
    }();
    (void)made;
    return handed;
}

// Clicks "Open log file" and tells which file the log viewer got ("" when none within 20 s).
std::string open_log(const Dialog& dialog) {
    const auto handed = log_viewer();
    std::error_code ignored;
    fs::remove(handed, ignored);
    click(dialog.w().open_log_button);
    if (!vuq_ui_test::run_until([&] { return fs::exists(handed) && !vuq_roraravu_test::read_file(handed).empty(); },
                                20s)) {
        return "";
    }
    return vuq_roraravu_test::read_file(handed);
}

std::string reply(const std::string& recording) { return "{\"Reply\":{\"Recording\":" + recording + "}}\n"; }

std::string locations(const std::vector<fs::path>& paths) {
    std::string list;
    for (const auto& path : paths) list += (list.empty() ? "\"" : ",\"") + path.native() + "\"";
    return reply("{\"GetCreatedLocations\":[" + list + "]}");
}

}  // namespace

TEST(TestDialogTexts, SizesInDecimalUnitsAndDurationsLargestPartFirst) {
    const std::vector<std::pair<std::uint64_t, std::string>> sizes{
        {0, "0 B"},          {512, "512 B"},       {999, "999 B"},          {1000, "1 kB"},
        {1500, "1.50 kB"},   {2000, "2 kB"},       {1234567, "1.23 MB"},    {5'000'000'000, "5 GB"},
        {1'234'000'000'000'000'000, "1.23 EB"},
    };
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(ff::size_text(bytes), text) << bytes;
    const std::vector<std::pair<std::int64_t, std::string>> durations{
        {0, "0s"},         {59, "59s"},           {61, "1m 1s"},           {65, "1m 5s"},
        {3600, "1h"},      {3661, "1h 1m 1s"},    {2 * 86400 + 3 * 3600, "2days 3h"},
        {86400 + 1, "1day 1s"}, {31'557'600 + 2'630'016, "1year 1month"},
        {2 * 31'557'600 + 2 * 2'630'016, "2years 2months"},
    };
    for (const auto& [seconds, text] : durations) {
        EXPECT_EQ(td::duration_text(std::chrono::seconds(seconds)), text) << seconds;
    }
}

TEST(TestDialogTexts, AFileFitsTheLocationPatternWithAnyPlaceholderValueAndANumberForATakenName) {
    const std::string pattern = "{VIDEO}/rec {{x}}_{Y}-{m}-{d}_{H:>2}.mkv";
    const std::vector<std::pair<std::string, bool>> paths{
        {"/home/u/Videos/rec {x}_2026-12-15_07.mkv", true},
        {"/home/u/Videos/sub/rec {x}_2026-12-15_07.mkv", true},
        {"/home/u/Videos/rec {x}_2026-12-15_07_2.mkv", true},
        {"/home/u/Videos/rec {x}_2026-12-15_07_12.mkv", true},
        {"/home/u/Videos/rec {x}_2026-12-15_07.mkv.part", false},
        {"/home/u/Videos/rec x_2026-12-15_07.mkv", false},
        {"/home/u/.cache/nv/rec {x}-cache.bin", false},
        {"/home/u/Videos/rec {x}_2026-12-15_07.mp4", false},
    };
    for (const auto& [path, fits] : paths) EXPECT_EQ(td::fits_location_pattern(path, pattern), fits) << path;
    // Without placeholders only the name itself, or with a number for a taken one.
    EXPECT_TRUE(td::fits_location_pattern("/v/out.mkv", "/v/out.mkv"));
    EXPECT_TRUE(td::fits_location_pattern("/v/out_3.mkv", "/v/out.mkv"));
    EXPECT_TRUE(td::fits_location_pattern("/v/out_3", "/v/out"));
    EXPECT_FALSE(td::fits_location_pattern("/v/out_a.mkv", "/v/out.mkv"));
    EXPECT_FALSE(td::fits_location_pattern("/v/other.mkv", "/v/out.mkv"));
}

TEST(TestDialog, CloseRemovesOnlyTheFilesTheTestRecorded) {
    // A service that reports, besides two files it wrote, a file that was there before the test, a
    // link to another such file, a folder, and one of its files twice; the recording then ends by
    // itself. The check button decides whether anything is removed.
    for (const bool remove : {true, false}) {
        SCOPED_TRACE(remove ? "remove" : "keep");
        const auto dir = vuq_roraravu_test::test_folder(remove ? "removed" : "kept");
        const auto recorded = dir / "recorded.mkv", second = dir / "second.mkv", before = dir / "before.mkv",
                   target = dir / "target.mkv", link = dir / "link.mkv", sub = dir / "folder.mkv";
        vuq_roraravu_test::write_file(before, "earlier recording");
        vuq_roraravu_test::write_file(target, "linked recording");
        fs::create_symlink(target, link);
        const std::vector<fs::path> all{recorded, second, before, link, sub, second};
        vuq_roraravu_test::StandIn service(
            "script", reply("{\"Start\":{\"Ok\":null}}") + "--\n" +                           //
                          reply("{\"IsRecording\":true}") + "--\n" + locations({recorded}) + "--\n" +
                          reply("\"CreateDotFile\"") + "--\n" +                               //
                          reply("{\"IsRecording\":true}") + "--\n" + locations(all) + "--\n" +
                          reply("\"CreateDotFile\"") + "--\n" +                               //
                          reply("{\"IsRecording\":false}") + "--\n" + locations(all) + "--\n" +
                          "{\"Reply\":{\"Exit\":{\"Ok\":null}}}\n");

        Dialog dialog;
        dialog.start();
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return dialog.m().under_way(); }));
        // The service writes its files after the test has started.
        std::this_thread::sleep_for(50ms);
        vuq_roraravu_test::write_file(recorded, std::string(1500, 'r'));
        vuq_roraravu_test::write_file(second, std::string(512, 's'));
        fs::create_directory(sub);
        // The user unticks "Remove recorded files".
        if (!remove) gtk_check_button_set_active(GTK_CHECK_BUTTON(dialog.w().remove_records_button), FALSE);

        ASSERT_TRUE(vuq_ui_test::run_until([&] { return dialog.m().files().size() == 1; }));
        EXPECT_EQ(dialog.m().files().get(0).status_text(), "Size \u20681.50 kB\u2069");
        ASSERT_TRUE(dialog.reaches(TestRecordingState::Stopped)) << dialog.m().error();
        EXPECT_EQ(dialog.m().remove_records(), remove);
        ASSERT_EQ(dialog.m().files().size(), all.size());
        struct Row {
            fs::path path;
            ff::RecordedFileState state;
            bool view;
        };
        // The second file's first row is overwritten by its later one in the same list.
        const std::vector<Row> rows{{recorded, ff::RecordedFileState::Written, true},
                                    {second, ff::RecordedFileState::Overwritten, false},
                                    {before, ff::RecordedFileState::Overwritten, false},
                                    // A link that was there before, and a folder: never a written file.
                                    {link, ff::RecordedFileState::Overwritten, false},
                                    {sub, ff::RecordedFileState::NotWrittenYet, false},
                                    {second, ff::RecordedFileState::Written, true}};
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i].path);
            const auto& row = dialog.m().files().get(i);
            EXPECT_EQ(row.path(), rows[i].path.native());
            EXPECT_EQ(row.state(), rows[i].state) << row.status_text();
            ASSERT_TRUE(vuq_ui_test::run_until([&] { return row.view_enabled(); }));
            EXPECT_EQ(gtk_widget_get_sensitive(row.view_button()) != FALSE, rows[i].view);
        }
        EXPECT_EQ(dialog.m().files().get(1).status_text(), "File overwritten");
        screenshot(dialog.window(), std::string("test-dialog-stand-in-") + (remove ? "remove" : "keep"));

        // Escape after the end closes like Close.
        EXPECT_TRUE(vuq_roraravu_test::press(dialog.window(), GDK_KEY_Escape));
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return !dialog.visible(); }));
        EXPECT_TRUE(dialog.m().files().empty());
        if (remove) {
            ASSERT_TRUE(vuq_ui_test::run_until([&] { return !fs::exists(recorded) && !fs::exists(second); }));
        } else {
            vuq_ui_test::run_for(300ms);
            EXPECT_TRUE(fs::exists(recorded));
            EXPECT_TRUE(fs::exists(second));
        }
        // Never a file that was there before, a link or what it points to, or a folder.
        EXPECT_EQ(vuq_roraravu_test::read_file(before), "earlier recording");
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(vuq_roraravu_test::read_file(target), "linked recording");
        EXPECT_TRUE(fs::is_directory(sub));
    }
}

TEST(TestDialog, KillEndsAChildThatDoesNotStop) {
    // The service starts the recording and never answers Stop.
    vuq_roraravu_test::StandIn service("script", reply("{\"Start\":{\"Ok\":null}}"));
    Dialog dialog;
    dialog.start();
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return dialog.visible(); }));
    ASSERT_TRUE(dialog.reaches(TestRecordingState::Running)) << dialog.m().error();
    const auto child = dialog.m().child_pid();
    ASSERT_TRUE(child.has_value());
    click(dialog.w().stop_button);
    ASSERT_TRUE(dialog.reaches(TestRecordingState::Stopping));
    EXPECT_EQ(state_text(dialog.w()), "Stopping...");
    EXPECT_FALSE(gtk_widget_get_sensitive(dialog.w().stop_button));
    EXPECT_FALSE(gtk_widget_get_visible(dialog.w().kill_button));
    EXPECT_FALSE(gtk_widget_get_sensitive(dialog.w().close_button));
    // Escape does nothing while the child may still finish the file.
    EXPECT_TRUE(vuq_roraravu_test::press(dialog.window(), GDK_KEY_Escape));
    vuq_ui_test::run_for(1s);
    EXPECT_TRUE(dialog.visible());

    // Kill is offered three seconds after Stop, in Stop's place.
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_visible(dialog.w().kill_button) != FALSE; }));
    EXPECT_FALSE(gtk_widget_get_visible(dialog.w().stop_button));
    EXPECT_TRUE(gtk_widget_get_sensitive(dialog.w().kill_button));
    click(dialog.w().kill_button);
    ASSERT_TRUE(dialog.reaches(TestRecordingState::Killed));
    EXPECT_EQ(state_text(dialog.w()), "Killed - last recorded file was not finalised");
    // Close once the child is gone.
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return !dialog.m().under_way(); }));
    EXPECT_TRUE(gone(*child));
    EXPECT_TRUE(gtk_widget_get_sensitive(dialog.w().close_button));
    EXPECT_FALSE(gtk_widget_get_sensitive(dialog.w().kill_button));
    // The Stop that never came back ends with the child: the state stays Killed.
    vuq_ui_test::run_for(500ms);
    EXPECT_EQ(dialog.m().state(), TestRecordingState::Killed);
    screenshot(dialog.window(), "test-dialog-killed");
    // Its own report dialog, shown for this window.
    GtkWidget* report = dialog.m().create_report_dialog().widget();
    click(dialog.w().create_report_button);
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_visible(report) != FALSE; }));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(report)), GTK_WINDOW(dialog.window()));
    gtk_window_close(GTK_WINDOW(report));
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return !gtk_widget_get_visible(report); }));
    click(dialog.w().close_button);
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return !dialog.visible(); }));

    // The next Start begins a new test.
    {
        vuq_roraravu_test::StandIn again("script", reply("{\"Start\":{\"Ok\":null}}"));
        dialog.start();
        ASSERT_TRUE(dialog.reaches(TestRecordingState::Running));
        EXPECT_NE(dialog.m().child_pid(), child);
        EXPECT_TRUE(dialog.m().error().empty());
        click(dialog.w().kill_button);
        EXPECT_TRUE(dialog.reaches(TestRecordingState::Killed));
    }
}

TEST(TestDialog, AStopPressedWhileAStatusCheckWaitsIsSentWhenTheChildIsFree) {
    // Every answer comes 2 s late: a status check holds the child for about 6 s, the press comes
    // while it waits for its first answer.
    vuq_roraravu_test::StandIn service("slow");
    const auto out = vuq_roraravu_test::test_folder("late_stop");
    Dialog dialog;
    ASSERT_TRUE(late_while_checking(dialog, service, out, 2s, kFirstCheckReply));
    const auto file = dialog.m().files().get(0).path();
    click(dialog.w().stop_button);
    const auto pressed = std::chrono::steady_clock::now();
    // The press is kept, not dropped: the dialog stops as soon as it has taken the press, not once
    // the check is over.
    ASSERT_TRUE(vuq_ui_test::run_until_settled());
    ASSERT_EQ(dialog.m().state(), TestRecordingState::Stopping);
    EXPECT_EQ(state_text(dialog.w()), "Stopping...");
    EXPECT_FALSE(gtk_widget_get_sensitive(dialog.w().stop_button));
    // Kill is offered three seconds after the press while the service still works on it.
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return shown(dialog.w().kill_button); }));
    EXPECT_GE(std::chrono::steady_clock::now() - pressed, 2900ms);
    EXPECT_EQ(dialog.m().state(), TestRecordingState::Stopping);
    // The Stop reaches the service once the check is over: the file is finished.
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return dialog.m().state() != TestRecordingState::Stopping; }, 90s));
    ASSERT_EQ(dialog.m().state(), TestRecordingState::Stopped) << dialog.m().error();
    EXPECT_TRUE(gtk_widget_get_sensitive(dialog.w().close_button));
    const auto probed = vuq_roraravu_test::run_program({"gst-discoverer-1.0", file});
    EXPECT_EQ(probed.status, 0) << probed.out << probed.err;
    EXPECT_NE(probed.out.find("video #"), std::string::npos) << probed.out;
    click(dialog.w().close_button);
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return !dialog.visible(); }));
}

TEST(TestDialog, WithAServiceAnswering60sLateKillIsOfferedThreeSecondsAfterStopAndEndsTheTest) {
    vuq_roraravu_test::StandIn service("slow");
    const auto out = vuq_roraravu_test::test_folder("late_kill");
    Dialog dialog;
    ASSERT_TRUE(late_while_checking(dialog, service, out, 60s, kCheckReply));
    const auto child = dialog.m().child_pid();
    ASSERT_TRUE(child);
    click(dialog.w().stop_button);
    ASSERT_TRUE(vuq_ui_test::run_until_settled());
    ASSERT_EQ(dialog.m().state(), TestRecordingState::Stopping);
    // Long before the late answer could come.
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return shown(dialog.w().kill_button); }));
    EXPECT_FALSE(gtk_widget_get_visible(dialog.w().stop_button));
    EXPECT_FALSE(gtk_widget_get_sensitive(dialog.w().close_button));
    screenshot(dialog.window(), "test-dialog-late-service-kill-offered");
    click(dialog.w().kill_button);
    ASSERT_TRUE(vuq_ui_test::run_until_settled());
    ASSERT_EQ(dialog.m().state(), TestRecordingState::Killed);
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return !dialog.m().under_way(); }));
    EXPECT_TRUE(gone(*child));
    EXPECT_TRUE(gtk_widget_get_sensitive(dialog.w().close_button));
    click(dialog.w().close_button);
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return !dialog.visible(); }));
}

TEST(TestDialog, KillWhileTheChildStartsEndsItAtOnceListsItsFileAndItsLogCanBeOpened) {
    // The real service behind the slow stand-in records the screen; one of its answers is a
    // minute late: the protocol version (its start is not through), or Start (it records already).
    struct Case {
        const char* name;
        std::string late;
        bool records;
    };
    const std::vector<Case> cases{
        {"version", R"({"Reply":{"GetProtocolVersion")", false},
        {"start", R"({"Reply":{"Recording":{"Start")", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vuq_roraravu_test::StandIn service("slow");
        service.set_delay(60s, c.late);
        const auto out = vuq_roraravu_test::test_folder(std::string("kill_starting_") + c.name);
        Dialog dialog;
        dialog.start(screen_into(out));
        // The stand-in and the real service it started.
        std::vector<pid_t> family;
        ASSERT_TRUE(vuq_ui_test::run_until(
            [&] { return (family = started_family(VUQ_STANDIN_SERVICE)).size() >= 2; }, 60s));
        // The late answer is on its way.
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return service.holding(c.late); }, 60s));
        std::optional<fs::path> file;
        if (c.records) {
            ASSERT_TRUE(vuq_ui_test::run_until(
                [&] {
                    if (!fs::is_empty(out)) file = fs::directory_iterator(out)->path();
                    return file.has_value();
                },
                60s));
        }
        ASSERT_EQ(dialog.m().state(), TestRecordingState::Starting);
        EXPECT_EQ(state_text(dialog.w()), "Starting...");
        EXPECT_TRUE(dialog.m().files().empty());

        // The log of the child that hangs can be read already.
        EXPECT_TRUE(vuq_ui_test::run_until([&] { return shown(dialog.w().open_log_button); }))
            << "the starting child's log is not offered";
        if (dialog.m().log_file()) {
            const std::string log = dialog.m().log_file()->native();
            EXPECT_EQ(open_log(dialog), log);
            EXPECT_TRUE(vuq_ui_test::run_until([&] { return fs::exists(log); })) << log;
        }
        screenshot(dialog.window(), std::string("test-dialog-starting-late-") + c.name);

        // Kill ends the child and what it started at once, not when the late answer comes.
        click(dialog.w().kill_button);
        ASSERT_TRUE(vuq_ui_test::run_until_settled());
        ASSERT_EQ(dialog.m().state(), TestRecordingState::Killed);
        EXPECT_EQ(state_text(dialog.w()), "Killed - last recorded file was not finalised");
        EXPECT_TRUE(vuq_ui_test::run_until([&] { return std::ranges::none_of(family, [](pid_t pid) { return vuq_roraravu_test::running(pid); }); }, 10s));
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return !dialog.m().under_way(); }));
        EXPECT_TRUE(gtk_widget_get_sensitive(dialog.w().close_button));
        EXPECT_FALSE(gtk_widget_get_sensitive(dialog.w().kill_button));
        // The file the child was writing is listed like a reported one, none when it made none.
        if (c.records) {
            ASSERT_EQ(dialog.m().files().size(), 1u);
            const auto& row = dialog.m().files().get(0);
            EXPECT_EQ(row.path(), file->native());
            EXPECT_TRUE(vuq_ui_test::run_until([&] { return row.view_enabled(); }));
            EXPECT_EQ(row.state(), ff::RecordedFileState::Written) << row.status_text();
            EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(dialog.w().files_group)));
        } else {
            EXPECT_TRUE(dialog.m().files().empty());
        }
        // Its log after the Kill too.
        EXPECT_TRUE(shown(dialog.w().open_log_button));
        EXPECT_TRUE(dialog.m().log_file().has_value());
        if (dialog.m().log_file()) {
            EXPECT_EQ(open_log(dialog), dialog.m().log_file()->native());
            EXPECT_TRUE(fs::exists(*dialog.m().log_file()));
        }
        screenshot(dialog.window(), std::string("test-dialog-killed-while-starting-late-") + c.name);

        // Close with "Remove recorded files" (the default) removes the test's file.
        EXPECT_TRUE(dialog.m().remove_records());
        click(dialog.w().close_button);
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return !dialog.visible(); }));
        if (file) {
            EXPECT_TRUE(vuq_ui_test::run_until([&] { return !fs::exists(*file); })) << *file;
        }
        EXPECT_TRUE(fs::is_empty(out));
    }
}

TEST(TestDialog, AChildThatCannotStartOrAStartThatFailsShowsTheErrorInTheDialog) {
    struct Case {
        const char* mode;
        std::string script;
        std::string error;
    };
    const std::vector<Case> cases{
        {"version5", "", "Protocol version inconsistency, got 5 expect 6"},
        {"script", reply("{\"Start\":{\"Error\":\"Cannot create element ximagesrc\"}}"),
         "Cannot create element ximagesrc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        vuq_roraravu_test::StandIn service(c.mode, c.script);
        Dialog dialog;
        dialog.start();
        ASSERT_TRUE(dialog.reaches(TestRecordingState::Error));
        EXPECT_TRUE(dialog.visible());
        EXPECT_EQ(dialog.m().error(), c.error);
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(dialog.w().error_row)));
        EXPECT_EQ(std::string(adw_action_row_get_subtitle(dialog.w().error_row)), c.error);
        EXPECT_EQ(state_text(dialog.w()), "Error");
        EXPECT_FALSE(dialog.m().under_way());
        EXPECT_TRUE(gtk_widget_get_sensitive(dialog.w().close_button));
        if (std::string(c.mode) == "version5") screenshot(dialog.window(), "test-dialog-cannot-start");
    }
}

TEST(TestDialogFileRows, FollowTheFileAtTheirPathBeforeAndWhileItIsWritten) {
    FrontEnd::get();
    const auto dir = vuq_roraravu_test::test_folder("rows");
    const auto started = std::chrono::system_clock::now();
    std::this_thread::sleep_for(50ms);
    GtkWidget* group = adw_preferences_group_new();
    g_object_ref_sink(group);
    vc::FactoryVecDeque<ff::FileFactory> rows(vc::containers::preferences_group(ADW_PREFERENCES_GROUP(group)));
    const auto growing = dir / "growing.mkv", moved = dir / "moved.mkv", removed = dir / "removed.mkv",
               late = dir / "late.mkv";
    vuq_roraravu_test::write_file(moved, "m");
    vuq_roraravu_test::write_file(removed, "r");
    rows.push_back({growing.native(), false, started});
    rows.push_back({moved.native(), false, started});
    rows.push_back({removed.native(), false, started});
    rows.push_back({late.native(), false, started});
    rows.push_back({(dir / "overwritten.mkv").native(), true, started});
    const auto& grow = rows.get(0);

    // Not there yet: the watch on the path sees the file come and grow.
    EXPECT_EQ(grow.status_text(), "not written yet");
    EXPECT_EQ(grow.state(), ff::RecordedFileState::NotWrittenYet);
    EXPECT_TRUE(grow.watching());
    vuq_roraravu_test::write_file(growing, std::string(512, 'x'));
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return grow.status_text() == "Size \u2068512 B\u2069"; }))
        << grow.status_text();
    vuq_roraravu_test::write_file(growing, std::string(1500, 'x'));
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return grow.status_text() == "Size \u20681.50 kB\u2069"; }))
        << grow.status_text();
    EXPECT_FALSE(gtk_widget_get_sensitive(grow.view_button()));

    // Moved and removed files say so, and their rows stop watching.
    fs::rename(moved, dir / "elsewhere.mkv");
    fs::remove(removed);
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return rows.get(1).status_text() == "File moved"; }));
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return rows.get(2).status_text() == "File removed"; }));
    EXPECT_FALSE(rows.get(1).watching());
    EXPECT_FALSE(rows.get(2).watching());
    vuq_roraravu_test::write_file(moved, "again");
    vuq_ui_test::run_for(1500ms);
    EXPECT_EQ(rows.get(1).status_text(), "File moved");

    // A row created overwritten never watches and never offers View.
    EXPECT_EQ(rows.get(4).state(), ff::RecordedFileState::Overwritten);
    EXPECT_FALSE(rows.get(4).watching());

    // The end of the test: the late file's size shows, View opens written files only.
    vuq_roraravu_test::write_file(late, std::string(2000, 'l'));
    rows.broadcast(ff::FileFactoryMsg::EnableViewBtn{});
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return rows.get(4).view_enabled(); }));
    EXPECT_EQ(rows.get(3).status_text(), "Size \u20682 kB\u2069");
    EXPECT_TRUE(gtk_widget_get_sensitive(grow.view_button()));
    EXPECT_TRUE(gtk_widget_get_sensitive(rows.get(3).view_button()));
    for (std::size_t i : {1, 2, 4}) EXPECT_FALSE(gtk_widget_get_sensitive(rows.get(i).view_button())) << i;
    EXPECT_TRUE(grow.recorded_file().has_value());
    EXPECT_FALSE(rows.get(4).recorded_file().has_value());
    rows.clear();
    g_object_unref(group);
}

TEST(TestDialogFileRows, UseWhatIsAtThePathAndNeverTakeALaterFileForTheRemovedOne) {
    FrontEnd::get();
    const auto dir = vuq_roraravu_test::test_folder("links");
    const auto started = std::chrono::system_clock::now();
    std::this_thread::sleep_for(50ms);
    GtkWidget* group = adw_preferences_group_new();
    g_object_ref_sink(group);
    vc::FactoryVecDeque<ff::FileFactory> rows(vc::containers::preferences_group(ADW_PREFERENCES_GROUP(group)));
    // A link put at a reported path during the test, to a large file; a recorded file that is
    // removed, with a new file at its path afterwards.
    const auto target = dir / "target.mkv", link = dir / "link.mkv", recorded = dir / "recorded.mkv";
    vuq_roraravu_test::write_file(target, std::string(2000, 't'));
    fs::create_symlink(target, link);
    vuq_roraravu_test::write_file(recorded, std::string(512, 'r'));
    rows.push_back({link.native(), false, started});
    rows.push_back({recorded.native(), false, started});
    const auto& linked = rows.get(0);
    const auto& removed = rows.get(1);

    // The link is not a written file: no size of its target, no View, nothing to remove.
    EXPECT_EQ(linked.state(), ff::RecordedFileState::NotWrittenYet);
    EXPECT_EQ(linked.status_text(), "not written yet");
    EXPECT_EQ(removed.status_text(), "Size \u2068512 B\u2069");
    ASSERT_TRUE(removed.recorded_file().has_value());

    fs::remove(recorded);
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return removed.state() == ff::RecordedFileState::Removed; }));
    vuq_roraravu_test::write_file(recorded, "a later file");
    rows.broadcast(ff::FileFactoryMsg::EnableViewBtn{});
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return linked.view_enabled() && removed.view_enabled(); }));
    EXPECT_EQ(linked.status_text(), "not written yet");
    EXPECT_FALSE(gtk_widget_get_sensitive(linked.view_button()));
    EXPECT_FALSE(linked.recorded_file().has_value());
    EXPECT_EQ(removed.status_text(), "File removed");
    EXPECT_FALSE(gtk_widget_get_sensitive(removed.view_button()));
    // Whatever inode number the later file got, the row does not take it for its own.
    EXPECT_FALSE(removed.recorded_file().has_value());
    rows.clear();
    g_object_unref(group);
    EXPECT_EQ(vuq_roraravu_test::read_file(recorded), "a later file");
    EXPECT_EQ(vuq_roraravu_test::read_file(target), std::string(2000, 't'));
}
