// A test recording of the private display through the main window's Test button, with the real
// service as the dialog's child: the row appears and its size grows, a second Test starts nothing
// and shows a dialog the window manager hid again, Stop leaves a file that ffprobe plays, and Close
// removes it. Closing the main window during a test, each way it closes, stops the test first and
// leaves a finished file; closing it again meanwhile does not wait. SIGTERM to the real program
// during a test leaves a file that plays too.

#include "ui/test_dialog/test_dialog.hpp"

#include <vuq_roraravu_test/front_end.hpp>
#include <vuq_roraravu_test/keys.hpp>
#include <vuq_roraravu_test/main_window.hpp>
#include <vuq_gst_test/written.hpp>

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace td = vuq_roraravu::ui::test_dialog;
namespace ff = vuq_roraravu::ui::test_dialog::file_factory;
namespace fs = std::filesystem;
using td::TestRecordingState;
using vuq_roraravu_test::click;
using vuq_roraravu_test::destroyed;
using vuq_roraravu_test::FrontEnd;
using vuq_roraravu_test::occurrences;
using vuq_roraravu_test::screenshot;
using vuq_roraravu_test::visible;
using namespace std::chrono_literals;


const td::TestDialog& dialog_of(const vuq_roraravu_test::Window& win) { return win.m().test_dialog().model(); }

std::string state_text(const td::TestDialog::Widgets& w) { return gtk_label_get_text(w.state_label); }

bool shown(GtkWidget* widget) { return gtk_widget_get_visible(widget) && gtk_widget_get_sensitive(widget); }

bool gone(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// The names of the screen test's files.
constexpr const char* kFileNames = "test_{Y}-{m}-{d}_{H}_{M}_{S}.mkv";

// The screen test's configuration: the private display into `folder`, in files of the smallest size
// unless `one_file`.
std::string screen_configuration(const fs::path& folder, bool one_file = false) {
    return vuq_roraravu_test::screen_configuration(folder, kFileNames, one_file);
}

// How many test recordings have started a service child in this process: each has a working
// directory of its own in the front end's run directory.
std::size_t test_runs() {
    std::size_t runs = 0;
    for (const auto& entry : fs::directory_iterator(FrontEnd::get().run_dir())) {
        if (entry.path().filename().native().ends_with("_test_recording")) ++runs;
    }
    return runs;
}

// Seconds of a file as gst-discoverer-1.0 reads it; none when it cannot play it.
std::optional<double> playable_seconds(const fs::path& file) {
    const auto found = vuq_roraravu_test::run_program({"gst-discoverer-1.0", file.native()});
    const auto at = found.out.find("Duration: ");
    if (found.status != 0 || at == std::string::npos) {
        ADD_FAILURE() << file << ": " << found.out << found.err;
        return std::nullopt;
    }
    int hours = 0, minutes = 0;
    double seconds = 0;
    if (std::sscanf(found.out.c_str() + at, "Duration: %d:%d:%lf", &hours, &minutes, &seconds) != 3) return std::nullopt;
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

// What ffprobe reads from a test's file: its length from the header and whether it carries its
// identity tags. A file whose recording was killed before it was finished has neither.
struct Finished {
    std::optional<double> seconds;
    bool identity = false;
    std::string text;
};
Finished finished(const fs::path& file) {
    const auto probed = vuq_roraravu_test::run_program({"ffprobe", "-v", "error", "-show_entries",
                                                        "format=duration:format_tags=CURRENT_UUID", "-of",
                                                        "default=noprint_wrappers=1", file.native()});
    Finished found{std::nullopt, false, probed.out + probed.err};
    if (probed.status != 0) return found;
    std::istringstream lines(probed.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("duration=")) {
            char* end = nullptr;
            const double seconds = std::strtod(line.c_str() + 9, &end);
            if (end != line.c_str() + 9 && *end == '\0') found.seconds = seconds;
        }
        if (line.starts_with("TAG:CURRENT_UUID=") && line.size() > 17) found.identity = true;
    }
    return found;
}

// Runs the main loop until `file` holds `seconds` of video, however slowly the machine records;
// false when it does not within two minutes.
bool holds(const fs::path& file, double seconds) {
    auto next = std::chrono::steady_clock::now();
    return vuq_ui_test::run_until(
        [&] {
            // Looked at twice a second: each look runs ffprobe.
            if (std::chrono::steady_clock::now() < next) return false;
            next = std::chrono::steady_clock::now() + 500ms;
            const auto* video = test_support::written(file).video();
            return video != nullptr && video->packets > 0 && video->last - video->first >= seconds;
        },
        120s);
}

constexpr const char* kEndStops = "The program ends during a test recording: it is stopped";

// A main window whose configuration records the screen into `out` as one file, saved through the
// service when `save` (closing then asks nothing), else only imported (closing asks about it),
// with nothing else going on.
void screen_window(const vuq_roraravu_test::Window& win, const fs::path& out, bool save) {
    ASSERT_TRUE(win.ready());
    const auto configuration = vuq_roraravu_test::test_folder("configurations") / (out.filename().native() + ".json");
    vuq_roraravu_test::write_file(configuration, screen_configuration(out, true));
    win.send(vuq_roraravu_test::UIModelMsg::ImportConfiguration{configuration});
    // The import has been taken once the window records into `out`: the configuration the window
    // loaded may hold one source too (an earlier window saved its screen configuration).
    using roraravu_common::configuration::version4::property::Property;
    const Property location = Property::string((out / kFileNames).native());
    ASSERT_TRUE(vuq_ui_test::run_until([&] {
        const Property* taken = win.m().configuration().record_file_properties()->find("location");
        return win.m().configuration().sources()->size() == 1 && taken != nullptr && *taken == location;
    })) << "the import was not taken";
    ASSERT_TRUE(win.idle());
    if (!save) return;
    click(win.w().save_button);
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return win.saved() && !win.m().request_running(); }, 60s));
}

// Presses Test and waits until the test records and its file holds two seconds of it; returns that
// file.
std::optional<fs::path> test_recording(const vuq_roraravu_test::Window& win) {
    const auto& dialog = dialog_of(win);
    click(win.w().test_button);
    if (!vuq_ui_test::run_until([&] { return dialog.state() != TestRecordingState::Starting; }, 60s) ||
        dialog.state() != TestRecordingState::Running) {
        ADD_FAILURE() << "not recording: " << dialog.error();
        return std::nullopt;
    }
    if (!vuq_ui_test::run_until([&] { return dialog.files().size() == 1; }, 30s)) {
        ADD_FAILURE() << "no file reported";
        return std::nullopt;
    }
    const fs::path file = dialog.files().get(0).path();
    if (!holds(file, 2.0)) {
        ADD_FAILURE() << file << " holds less than 2 s of the recording";
        return std::nullopt;
    }
    return file;
}

}  // namespace

TEST(TestDialog, RecordsTheScreenFromTheMainWindowStopsWithPlayableFilesAndCloseRemovesThem) {
    vuq_roraravu_test::Window win;
    // Start-up checks done and the configuration loaded (which would replace the imported one);
    // on a loaded machine that takes a while.
    ASSERT_TRUE(
        vuq_ui_test::run_until([&] { return win.m().initialized() && win.m().configuration_loaded(); }, 180s));
    // The screen of the private display, written into a folder of the test's own.
    const auto out = vuq_roraravu_test::test_folder("screen");
    const auto configuration = vuq_roraravu_test::test_folder("configurations") / "screen.json";
    vuq_roraravu_test::write_file(configuration, screen_configuration(out));
    win.send(vuq_roraravu_test::UIModelMsg::ImportConfiguration{configuration});
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return win.m().configuration().sources()->size() == 1; }));

    const auto& dialog = dialog_of(win);
    GtkWidget* window = win.m().test_dialog().widget();
    EXPECT_FALSE(gtk_widget_get_visible(window));
    click(win.w().test_button);
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_visible(window) != FALSE; }));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(window)), win.window());
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return dialog.state() != TestRecordingState::Starting; }, 60s));
    ASSERT_EQ(dialog.state(), TestRecordingState::Running) << dialog.error();
    EXPECT_EQ(state_text(dialog.widgets()), "Recording...");
    EXPECT_TRUE(shown(dialog.widgets().stop_button));
    EXPECT_FALSE(gtk_widget_get_visible(dialog.widgets().kill_button));
    EXPECT_FALSE(gtk_widget_get_sensitive(dialog.widgets().close_button));
    ASSERT_TRUE(dialog.log_file().has_value());
    EXPECT_TRUE(fs::exists(*dialog.log_file()));
    const auto child = dialog.child_pid();
    ASSERT_TRUE(child.has_value());

    // A second Test while this one runs changes nothing.
    const auto tests = test_runs();
    click(win.w().test_button);
    vuq_ui_test::run_for(300ms);
    EXPECT_EQ(dialog.child_pid(), child);
    EXPECT_EQ(dialog.state(), TestRecordingState::Running);

    // The window manager's close only hides the dialog, and the test goes on; Test shows that test
    // again instead of starting a second one.
    gtk_window_close(GTK_WINDOW(window));
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return !gtk_widget_get_visible(window); }));
    vuq_ui_test::run_for(1500ms);
    EXPECT_EQ(dialog.state(), TestRecordingState::Running);
    EXPECT_EQ(dialog.child_pid(), child);
    click(win.w().test_button);
    EXPECT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_visible(window) != FALSE; }));
    EXPECT_EQ(dialog.child_pid(), child);
    EXPECT_EQ(dialog.state(), TestRecordingState::Running);
    EXPECT_EQ(test_runs(), tests);
    screenshot(window, "test-dialog-shown-again");

    // One row for the file, whose size grows while it is written.
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return dialog.files().size() == 1; }));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(dialog.widgets().no_files_group)));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(dialog.widgets().files_group)));
    const auto& row = dialog.files().get(0);
    const fs::path file = row.path();
    EXPECT_EQ(file.parent_path(), out);
    EXPECT_TRUE(row.watching());
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return row.state() == ff::RecordedFileState::Written; }));
    const std::string first = row.status_text();
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return row.status_text() != first; }, 60s)) << first;
    const std::string later = row.status_text();
    EXPECT_TRUE(later.starts_with("Size ")) << later;
    EXPECT_FALSE(gtk_widget_get_sensitive(row.view_button()));  // not while the test runs
    // Escape while recording does nothing.
    EXPECT_TRUE(vuq_roraravu_test::press(window, GDK_KEY_Escape));
    vuq_ui_test::run_for(200ms);
    EXPECT_TRUE(gtk_widget_get_visible(window));
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return dialog.elapsed() >= 2s; }));
    EXPECT_NE(std::string(gtk_label_get_text(dialog.widgets().duration_label)), "0s");
    screenshot(window, "test-dialog-recording");
    // Enough of the recording in the file that its finished length tells.
    ASSERT_TRUE(holds(file, 2.0)) << file << " holds less than 2 s of the recording";

    // A press while a status check talks to the service is ignored: the user presses again.
    ASSERT_TRUE(vuq_ui_test::run_until([&] {
        if (dialog.state() == TestRecordingState::Running) click(dialog.widgets().stop_button);
        vuq_ui_test::run_for(100ms);
        return dialog.state() != TestRecordingState::Running;
    }));
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return dialog.state() != TestRecordingState::Stopping; }, 100s));
    ASSERT_EQ(dialog.state(), TestRecordingState::Stopped) << dialog.error();
    EXPECT_EQ(state_text(dialog.widgets()), "Stopped");
    EXPECT_TRUE(dialog.error().empty()) << dialog.error();
    EXPECT_FALSE(dialog.under_way());
    EXPECT_TRUE(gone(*child));
    EXPECT_TRUE(gtk_widget_get_sensitive(dialog.widgets().close_button));
    EXPECT_FALSE(gtk_widget_get_sensitive(dialog.widgets().stop_button));
    ASSERT_EQ(dialog.locations(), std::vector<std::string>{file.native()});
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_sensitive(row.view_button()) != FALSE; }));
    screenshot(window, "test-dialog-stopped");

    // The file plays.
    const auto probed = finished(file);
    ASSERT_TRUE(probed.seconds) << probed.text;
    EXPECT_GT(*probed.seconds, 1.0) << probed.text;

    // Close with "Remove recorded files" (the default) removes it and hides the dialog.
    EXPECT_TRUE(dialog.remove_records());
    click(dialog.widgets().close_button);
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return !gtk_widget_get_visible(window) && !fs::exists(file); }));
    EXPECT_TRUE(dialog.files().empty());
    EXPECT_TRUE(fs::is_empty(out));
}

TEST(TestDialog, ClosingTheMainWindowDuringATestStopsItFirstAndItsFileIsFinished) {
    // The ways the main window is closed: the window manager's close (a desktop's Quit closes the
    // windows of a program without a quit action of its own so too), the window's close action
    // (what its close button activates), and both answers to the question about unsaved changes
    // that close. The test's dialog was hidden by the window manager before, as it is for a user
    // who then closes the main window.
    using vuq_roraravu_test::Window;
    struct Case {
        const char* name;
        void (*close)(const Window&);
        // The answer to the question about unsaved changes; none: the configuration was saved and
        // nothing is asked.
        const char* answer;
    };
    const auto window_manager = [](const Window& win) { gtk_window_close(win.window()); };
    const std::vector<Case> cases{
        {"window_manager", window_manager, nullptr},
        {"close_action",
         [](const Window& win) {
             EXPECT_TRUE(gtk_widget_activate_action(GTK_WIDGET(win.window()), "window.close", nullptr));
         },
         nullptr},
        {"discard", window_manager, "_Discard"},
        {"save", window_manager, "_Save"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = vuq_roraravu_test::test_folder(std::string("closed_") + c.name);
        std::optional<fs::path> file;
        fs::path child_run;
        {
            Window win;
            screen_window(win, out, c.answer == nullptr);
            if (HasFatalFailure()) return;
            const auto& dialog = dialog_of(win);
            GtkWidget* dialog_window = win.m().test_dialog().widget();
            file = test_recording(win);
            ASSERT_TRUE(file);
            child_run = dialog.log_file()->parent_path();
            gtk_window_close(GTK_WINDOW(dialog_window));
            ASSERT_TRUE(vuq_ui_test::run_until([&] { return !gtk_widget_get_visible(dialog_window); }));
            EXPECT_EQ(dialog.state(), TestRecordingState::Running);

            const auto stops = occurrences(FrontEnd::get().read_log(), kEndStops);
            vuq_roraravu_test::LoopWatch watch;
            c.close(win);
            if (c.answer != nullptr) {
                ASSERT_TRUE(vuq_ui_test::run_until([&] { return visible(win.w().save_changes_dialog); }));
                win.answer_save_changes(c.answer);
            }
            ASSERT_TRUE(vuq_ui_test::run_until([&] { return destroyed(GTK_WIDGET(win.window())); }, 60s))
                << "asking about changes: " << visible(win.w().save_changes_dialog)
                << ", test under way: " << dialog.under_way() << ", ending tests: " << td::ending_tests()
                << ", saved: " << win.saved();
            // The window went once the test had stopped as Stop stops it, and never held up its loop.
            EXPECT_FALSE(dialog.under_way());
            EXPECT_EQ(dialog.state(), TestRecordingState::Stopped) << dialog.error();
            EXPECT_LT(watch.longest_pause(), 1s);
            EXPECT_EQ(occurrences(FrontEnd::get().read_log(), kEndStops), stops + 1);
            // Then the program ends: the window's components go, the test dialog with them.
        }
        // The test's child ended as after Stop, and its file is finished: it has its length, its
        // identity tags, and plays.
        EXPECT_EQ(vuq_roraravu_test::read_file(child_run / "exit_report.txt"),
                  "The program run was executed successfully\n");
        const auto probed = finished(*file);
        EXPECT_TRUE(probed.seconds && *probed.seconds > 1.0) << probed.text;
        EXPECT_TRUE(probed.identity) << probed.text;
        const auto played = playable_seconds(*file);
        EXPECT_TRUE(played && *played > 1.0) << *file;
    }
}

TEST(TestDialog, ClosingTheMainWindowAgainWhileItsTestStopsClosesAtOnceWithoutASecondStop) {
    // Asked again, the user does not want to wait, as with a second Ctrl-C.
    const auto out = vuq_roraravu_test::test_folder("closed_twice");
    std::optional<std::uint32_t> child;
    {
        vuq_roraravu_test::Window win;
        screen_window(win, out, true);
        if (HasFatalFailure()) return;
        const auto& dialog = dialog_of(win);
        ASSERT_TRUE(test_recording(win));
        child = dialog.child_pid();
        ASSERT_TRUE(child);
        const auto log = FrontEnd::get().read_log();
        gtk_window_close(win.window());
        ASSERT_TRUE(vuq_ui_test::run_until([] { return td::ending_tests(); }));
        EXPECT_FALSE(destroyed(GTK_WIDGET(win.window())));
        gtk_window_close(win.window());
        ASSERT_TRUE(win.closed());
        EXPECT_FALSE(td::ending_tests());
        const auto now = FrontEnd::get().read_log();
        EXPECT_EQ(occurrences(now, kEndStops), occurrences(log, kEndStops) + 1);
        EXPECT_EQ(occurrences(now, "Asked again to end during a test recording: it is not waited for"),
                  occurrences(log, "Asked again to end during a test recording: it is not waited for") + 1);
    }
    // The end of the program ends the child that is left.
    EXPECT_TRUE(gone(*child));
}

TEST(TestDialog, SigtermToTheProgramDuringATestFinishesTheFile) {
    ASSERT_TRUE(vuq_ui_test::use_private_display());
    // A fresh user of the real program whose saved configuration records the screen.
    vuq_roraravu_test::TempDir user;
    const auto out = user.path() / "videos";
    fs::create_directories(out);
    fs::create_directories(user.path() / "home");
    vuq_roraravu_test::write_file(user.path() / "config" / "vuqroraravuservice" / "vuq_roraravu_service.json",
                                  screen_configuration(out, true));
    const std::map<std::string, std::string> env{{"HOME", (user.path() / "home").native()},
                                                 {"XDG_CONFIG_HOME", (user.path() / "config").native()},
                                                 {"XDG_DATA_HOME", (user.path() / "data").native()},
                                                 {"XDG_CACHE_HOME", (user.path() / "cache").native()},
                                                 {"LANG", "C.UTF-8"}};
    // The user presses Test (Alt+T) once the window is there; a test of a configuration that is not
    // loaded yet fails, and Escape closes it for the next try. Once a second of the test's recording
    // is in its file, before much of it has been written out, SIGTERM goes to the front end.
    const std::string script =
        "out=$1\n"
        "\"$0\" & pid=$!\n"
        "wid=\n"
        "for i in $(seq 600); do\n"
        "  wid=$(xdotool search --onlyvisible --name '^VUQ Roraravu$' 2>/dev/null | head -n 1)\n"
        "  [ -n \"$wid\" ] && break\n"
        "  sleep 0.1\n"
        "done\n"
        "file=\n"
        "for i in $(seq 40); do\n"
        "  [ -n \"$wid\" ] && xdotool windowfocus --sync \"$wid\" key Escape key alt+t 2>/dev/null\n"
        "  for j in $(seq 30); do\n"
        "    for f in \"$out\"/*.mkv; do [ -e \"$f\" ] && file=$f; done\n"
        "    [ -n \"$file\" ] && break 2\n"
        "    sleep 0.1\n"
        "  done\n"
        "done\n"
        "[ -n \"$file\" ] || echo 'no test recording started' >&2\n"
        "for i in $(seq 600); do\n"
        "  [ -n \"$file\" ] || break\n"
        "  ffprobe -v quiet -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 \"$file\" |\n"
        "    awk '/^[0-9.]+$/ { if (n++ == 0 || $1 < lo) lo = $1; if ($1 > hi) hi = $1 }\n"
        "         END { exit !(n > 0 && hi - lo >= 1) }' && break\n"
        "  sleep 0.1\n"
        "done\n"
        "started=$(date +%s)\n"
        "kill -TERM \"$pid\"\n"
        "wait $pid\n"
        "echo \"ended after $(( $(date +%s) - started )) s\"\n";
    const auto ran = vuq_roraravu_test::run_on_own_bus({"/bin/sh", "-c", script, VUQ_FRONTEND_BINARY, out.native()},
                                                       env, 180s);
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    ASSERT_EQ(ran.err.find("no test recording started"), std::string::npos) << ran.err;
    // The end waits for the service within its bound.
    int seconds = -1;
    const auto ended = ran.out.find("ended after ");
    ASSERT_NE(ended, std::string::npos) << ran.out;
    ASSERT_EQ(std::sscanf(ran.out.c_str() + ended, "ended after %d s", &seconds), 1) << ran.out;
    EXPECT_LE(seconds, 30);
    // Every file of the test plays, the last one too.
    double played = 0;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
        ++files;
        const auto seconds = playable_seconds(entry.path());
        ASSERT_TRUE(seconds) << entry.path();
        played += *seconds;
    }
    ASSERT_GE(files, 1);
    EXPECT_GT(played, 0.5);
    auto run = vuq_roraravu_test::only_run_dir(user.path() / "data");
    ASSERT_TRUE(run);
    EXPECT_NE(vuq_roraravu_test::read_file(*run / "vuq_roraravu.log").find("during a test recording: it is stopped"),
              std::string::npos);
}
