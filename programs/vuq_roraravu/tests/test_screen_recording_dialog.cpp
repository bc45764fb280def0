// A test recording of the private display through the main window's Test button, with the real
// service as the dialog's child: the row appears and its size grows, a second Test changes nothing,
// Stop leaves a file that ffprobe plays, and Close removes it.

#include "ui/test_dialog/test_dialog.hpp"

#include <vuq_roraravu_test/front_end.hpp>
#include <vuq_roraravu_test/keys.hpp>
#include <vuq_roraravu_test/main_window.hpp>

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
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
    vuq_roraravu_test::write_file(configuration, R"({"version4":{"sources":[{"key":"ximagesrc",
        "properties":{"use-damage":{"Bool":false}},
        "pads":[{"name":"src","caps_filter":{"String":"video/x-raw, framerate=(fraction)10/1"},
                 "encoder":{"key":"x264enc","properties":{"speed-preset":{"Enum":1},"tune":{"Flags":4},
                            "key-int-max":{"U32":10}},
                            "caps_filter":{"String":"video/x-raw, format=(string)I420"}}}]}],
        "record_file_properties":{"location":{"String":")" +
                                                      (out / "test_{Y}-{m}-{d}_{H}_{M}_{S}.mkv").native() +
                                                      R"("},"max-size-time":{"U64":1}}}})");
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
