// A test recording of the private display through the main window's Test button, with the real
// service as the dialog's child: the row appears and its size grows, a second Test changes nothing,
// Stop leaves a file that ffprobe plays, and Close removes it. SIGTERM to the real program during a
// test leaves a file that plays too.

#include "ui/test_dialog/test_dialog.hpp"

#include <vuq_roraravu_test/front_end.hpp>
#include <vuq_roraravu_test/keys.hpp>
#include <vuq_roraravu_test/main_window.hpp>

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace td = vuq_roraravu::ui::test_dialog;
namespace ff = vuq_roraravu::ui::test_dialog::file_factory;
namespace fs = std::filesystem;
using td::TestRecordingState;
using vuq_roraravu_test::click;
using vuq_roraravu_test::FrontEnd;
using vuq_roraravu_test::screenshot;
using namespace std::chrono_literals;


const td::TestDialog& dialog_of(const vuq_roraravu_test::Window& win) { return win.m().test_dialog().model(); }

std::string state_text(const td::TestDialog::Widgets& w) { return gtk_label_get_text(w.state_label); }

bool shown(GtkWidget* widget) { return gtk_widget_get_visible(widget) && gtk_widget_get_sensitive(widget); }

bool gone(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// The screen test's configuration: the private display into `folder`, in files of the smallest size
// unless `one_file`.
std::string screen_configuration(const fs::path& folder, bool one_file = false) {
    return vuq_roraravu_test::screen_configuration(folder, "test_{Y}-{m}-{d}_{H}_{M}_{S}.mkv", one_file);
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
    click(win.w().test_button);
    vuq_ui_test::run_for(300ms);
    EXPECT_EQ(dialog.child_pid(), child);
    EXPECT_EQ(dialog.state(), TestRecordingState::Running);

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
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return row.status_text() != first; }, 20s)) << first;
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
    const auto probed = vuq_roraravu_test::run_program(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.native()});
    ASSERT_EQ(probed.status, 0) << probed.err;
    EXPECT_GT(std::stod(probed.out), 1.0) << probed.out;

    // Close with "Remove recorded files" (the default) removes it and hides the dialog.
    EXPECT_TRUE(dialog.remove_records());
    click(dialog.widgets().close_button);
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return !gtk_widget_get_visible(window) && !fs::exists(file); }));
    EXPECT_TRUE(dialog.files().empty());
    EXPECT_TRUE(fs::is_empty(out));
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
    // loaded yet fails, and Escape closes it for the next try. A second after the test's file is
    // there, before much of it has been written out, SIGTERM goes to the front end.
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
        "sleep 1\n"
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
