// A recording configured in the window from start to end, as a new user does it: the first start
// opens the source editor with the chooser, the user picks the test's X screen, goes on to the
// probe, applies, saves; the service then records that configuration into a file that plays.
// Remove and Reload act on the list as the user sees it. The real service is the window's child.

#include "ui/shared_state.hpp"

#include <vuq_roraravu_test/front_end.hpp>
#include <vuq_roraravu_test/main_window.hpp>
#include <vuq_gst_test/written.hpp>

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <optional>
#include <thread>

namespace v4 = roraravu_common::configuration::version4;
using vuq_roraravu_test::click;
using vuq_roraravu_test::Window;

extern char** environ;

namespace {

std::optional<std::filesystem::path> service_configuration_file() {
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(vuq_roraravu_test::FrontEnd::get().root(), ignored)) {
        if (entry.path().filename() == "vuq_roraravu_service.json") return entry.path();
    }
    return std::nullopt;
}

// The file with content in the folder, if there is one.
std::optional<std::filesystem::path> written_file(const std::filesystem::path& folder) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        if (entry.is_regular_file(ignored) && entry.file_size(ignored) > 0) return entry.path();
    }
    return std::nullopt;
}

// `vuq_roraravu_service record -c FILE`, then Ctrl-C as a user stops it once `frames` video frames
// are in the file it writes into `folder`; its exit code.
int record(const std::filesystem::path& configuration, const std::filesystem::path& folder, int frames) {
    std::vector<std::string> args{VUQ_SERVICE_BINARY, "record", "-c", configuration.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    // Counted in the file: on a busy machine the service may take seconds to get its pipeline going,
    // and encodes fewer frames a second.
    int status = 0;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(200))) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ADD_FAILURE() << "the recording ended before Ctrl-C";
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        const auto file = written_file(folder);
        const auto* video = file ? test_support::written(*file).video() : nullptr;
        if (video != nullptr && video->packets >= frames) break;
    }
    ::kill(pid, SIGINT);
    for (int i = 0; i < 600; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

TEST(SourceRound, AddTheScreenProbeApplySaveAndRecordIt) {
    Window win;
    ASSERT_TRUE(win.ready());
    const auto& m = win.m();
    // No configuration yet: the editor of a new source, with its chooser open.
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_stack_get_visible_child(win.w().stack) == m.edit_page(); }));
    const auto& chooser = m.source_edit().model().source_chooser();
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_visible(chooser.widget()); }));

    // The test's screen: the device without a display name, which ximagesrc reads as DISPLAY.
    GtkWidget* screen = nullptr;
    ASSERT_TRUE(vuq_ui_test::run_until(
        [&] {
            for (const auto& row : chooser.model().device_rows()) {
                const auto* name = row.device.spec().element_properties.find("display-name");
                if (row.device.spec().element_spec.key.as_str() == "ximagesrc" && name != nullptr &&
                    *name == v4::property::Property::string(std::nullopt)) {
                    screen = row.row.get();
                }
            }
            return screen != nullptr;
        },
        std::chrono::seconds(40)));
    adw_action_row_activate(ADW_ACTION_ROW(screen));
    const auto& editor = m.source_edit().model();
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return editor.ready(); }));
    EXPECT_EQ(editor.source().key, "ximagesrc");
    ASSERT_EQ(editor.pads().size(), 1u);
    EXPECT_TRUE(editor.pads().get(0).encoder_description().has_value());
    EXPECT_TRUE(vuq_ui_test::run_until([&] { return editor.pads().get(0).quality_text() == "Medium"; }));

    click(editor.widgets().next_button);
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_stack_get_visible_child(win.w().stack) == m.probe_page(); }));
    const auto& probe = m.source_probe().model();
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return probe.done(); }, std::chrono::seconds(120)));
    click(probe.apply_button());
    ASSERT_TRUE(vuq_ui_test::run_until(
        [&] { return gtk_stack_get_visible_child(win.w().stack) == win.w().overview_page; }));
    ASSERT_EQ(m.configuration().sources()->size(), 1u);
    const auto& list = m.sources().model();
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return list.rows().size() == 1; }));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(list.placeholder())));
    EXPECT_EQ(std::string(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(list.rows().row_widget(0)))),
              "X11 Screen Capture");

    // Where the recording goes, then Save.
    vuq_roraravu_test::TempDir out;
    m.configuration().record_file_properties()->insert(
        "location", v4::property::Property::string((out.path() / "round_{H}{M}{S}.mkv").string()));
    click(win.w().save_button);
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return win.saved() && !m.request_running(); }));
    auto saved = service_configuration_file();
    ASSERT_TRUE(saved);
    EXPECT_NE(vuq_roraravu_test::read_file(*saved).find("ximagesrc"), std::string::npos);

    // The service records that configuration into a file that plays, with more than ten frames.
    EXPECT_EQ(record(*saved, out.path(), 11), 0);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(out.path())) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    auto probed = vuq_roraravu_test::run_program(
        {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=codec_type,width,height,nb_read_frames", "-of", "default=noprint_wrappers=1", files[0].string()});
    EXPECT_EQ(probed.status, 0) << probed.err;
    EXPECT_NE(probed.out.find("codec_type=video"), std::string::npos) << probed.out;
    // The test's screen is 1280x1024.
    EXPECT_NE(probed.out.find("width=1280"), std::string::npos) << probed.out;
    EXPECT_NE(probed.out.find("height=1024"), std::string::npos) << probed.out;
    const auto frames = probed.out.find("nb_read_frames=");
    ASSERT_NE(frames, std::string::npos);
    EXPECT_GT(std::stoi(probed.out.substr(frames + 15)), 10);

    // Remove empties the list; Reload without Save brings the source back.
    click(list.rows().get(0).delete_button());
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return list.rows().size() == 0; }));
    EXPECT_TRUE(m.configuration().sources()->empty());
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(list.placeholder())));
    click(win.w().reload_button);
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return list.rows().size() == 1 && !m.request_running(); }));
    EXPECT_EQ(m.configuration().sources()->front()->key, "ximagesrc");
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(list.placeholder())));

    // Edit opens the editor on a copy; Cancel goes back and changes nothing.
    click(list.rows().get(0).edit_button());
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_stack_get_visible_child(win.w().stack) == m.edit_page(); }));
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return editor.source().key == "ximagesrc" && editor.ready(); }));
    click(editor.widgets().cancel_button);
    ASSERT_TRUE(vuq_ui_test::run_until(
        [&] { return gtk_stack_get_visible_child(win.w().stack) == win.w().overview_page; }));
    EXPECT_TRUE(win.saved());
}

}  // namespace
