// The error dialog on the private display: the error with its causes as written (markup characters
// included), the log file handed to the desktop's default application, the title, and the three
// ways of closing, each told to the main window once.

#include "ui/error_dialog/error_dialog.hpp"

#include <vuq_roraravu_test/front_end.hpp>
#include <vuq_roraravu_test/keys.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>

namespace {

namespace errors = vuq_roraravu::ui::error_dialog;
namespace vc = vuq_ui_components;
using errors::ErrorDialogMsg;
using errors::ErrorDialogOutput;
using vuq_base::Error;
using vuq_roraravu_test::FrontEnd;
using namespace std::chrono_literals;

// An error whose chain is `messages`, outermost first.
Error chain(std::vector<std::string> messages) {
    Error error(messages.back());
    for (auto it = messages.rbegin() + 1; it != messages.rend(); ++it) error = std::move(error).context(*it);
    return error;
}

// The dialog as the main window holds it, counting its outputs.
struct Dialog {
    int closed = 0;
    vc::Controller<errors::ErrorDialog> controller =
        vc::launch<errors::ErrorDialog>("Critical initialization error").connect([this](ErrorDialogOutput&&) {
            ++closed;
        });

    GtkWidget* window() const { return controller.widget(); }
    const errors::ErrorDialog::Widgets& widgets() const { return controller.model().widgets(); }
    bool visible() const { return gtk_widget_get_visible(window()) != FALSE; }
    std::string label() const { return gtk_label_get_text(widgets().error_label); }
    // The text the label lays out, as the user reads it.
    std::string shown() const {
        return pango_layout_get_text(gtk_label_get_layout(widgets().error_label));
    }

    void show(std::optional<std::filesystem::path> log_file, Error error) {
        controller.emit(ErrorDialogMsg::ShowError{std::move(log_file), std::move(error)});
        EXPECT_TRUE(vuq_ui_test::run_until([&] { return visible() && gtk_widget_get_mapped(window()); }));
    }
    // Runs until the label shows `text`.
    bool settle(const std::string& text) {
        return vuq_ui_test::run_until([&] { return label() == text; });
    }
};

}  // namespace

TEST(ErrorDialog, ShowsTheWholeCauseChainAsTheErrorSaysIt) {
    FrontEnd::get();
    Dialog dialog;
    EXPECT_FALSE(dialog.visible());  // hidden until there is an error
    struct Case {
        std::vector<std::string> chain;
        std::string text;
    };
    const std::vector<Case> cases{
        {{"Cannot load configuration"}, "Cannot load configuration"},
        {{"Cannot load configuration", "No such file or directory (os error 2)"},
         "Cannot load configuration\n\nCaused by:\n    No such file or directory (os error 2)"},
        {{"Cannot load configuration", "Cannot read 'cnf.json'", "Unexpected end\nat line 3", "os error 5"},
         "Cannot load configuration\n\nCaused by:\n"
         "    0: Cannot read 'cnf.json'\n"
         "    1: Unexpected end\n"
         "       at line 3\n"
         "    2: os error 5"},
        // Markup characters are the error's own text, shown as written.
        {{"Invalid caps <video/x-raw> & \"friends\"", "<b>not bold</b> &amp; &lt;"},
         "Invalid caps <video/x-raw> & \"friends\"\n\nCaused by:\n    <b>not bold</b> &amp; &lt;"},
    };
    // Two errors in a row without closing: each replaces the one before, the window stays up.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        dialog.show(std::nullopt, chain(c.chain));
        ASSERT_TRUE(dialog.settle(c.text)) << dialog.label();
        EXPECT_EQ(dialog.shown(), c.text);
        EXPECT_FALSE(gtk_label_get_use_markup(dialog.widgets().error_label));
        EXPECT_EQ(dialog.controller.model().error_text(), c.text);
    }
    EXPECT_EQ(dialog.closed, 0);
    // The shown error is also in the log.
    EXPECT_NE(FrontEnd::get().read_log().find("Invalid caps <video/x-raw> & \"friends\"\n\nCaused by:"),
              std::string::npos);
}

TEST(ErrorDialog, TheLogFileButtonHandsThePathToTheDesktopsDefaultApplication) {
    const auto& fe = FrontEnd::get();
    // A default application for log files that writes down what it was given.
    const auto handed = fe.root() / "handed_to_opener";
    const auto data_home = std::filesystem::path(std::getenv("XDG_DATA_HOME"));
    const auto config_home = std::filesystem::path(std::getenv("XDG_CONFIG_HOME"));
    std::filesystem::create_directories(data_home / "applications");
    std::filesystem::create_directories(config_home);
    vuq_roraravu_test::write_file(data_home / "applications" / "logviewer.desktop",
                                  "[Desktop Entry]\nType=Application\nName=Log viewer\n"
                                  "Exec=/bin/sh -c 'printf %%s \"$1\" > " +
                                      handed.native() + "' sh %f\nMimeType=text/x-log;text/plain;\n");
    vuq_roraravu_test::write_file(config_home / "mimeapps.list",
                                  "[Default Applications]\ntext/x-log=logviewer.desktop\ntext/plain=logviewer.desktop\n");
    const auto log_file = fe.root() / "service dir" / "vuq_roraravu_service.log";
    std::filesystem::create_directories(log_file.parent_path());
    vuq_roraravu_test::write_file(log_file, "2026-01-01 INFO started\n");

    Dialog dialog;
    dialog.show(std::nullopt, Error("Without a log file"));
    EXPECT_FALSE(gtk_widget_get_visible(dialog.widgets().open_log_button));
    dialog.show(log_file, Error("With a log file"));
    ASSERT_TRUE(dialog.settle("With a log file"));
    EXPECT_TRUE(gtk_widget_get_visible(dialog.widgets().open_log_button));
    g_signal_emit_by_name(dialog.widgets().open_log_button, "clicked");
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return !vuq_roraravu_test::read_file(handed).empty(); }, 20s));
    EXPECT_EQ(vuq_roraravu_test::read_file(handed), log_file.native());
    EXPECT_TRUE(dialog.visible());  // opening the log leaves the dialog as it is
    EXPECT_EQ(dialog.closed, 0);

    // The next error without a log file hides the button again.
    dialog.show(std::nullopt, Error("Again without"));
    ASSERT_TRUE(dialog.settle("Again without"));
    EXPECT_FALSE(gtk_widget_get_visible(dialog.widgets().open_log_button));
}

TEST(ErrorDialog, EveryWayOfClosingTellsTheMainWindowOnceAndHidesIt) {
    FrontEnd::get();
    Dialog dialog;
    struct Case {
        const char* name;
        std::function<void(Dialog&)> close;
    };
    const std::vector<Case> cases{
        {"_Close", [](Dialog& d) { g_signal_emit_by_name(d.widgets().close_button, "clicked"); }},
        {"Escape", [](Dialog& d) { EXPECT_TRUE(vuq_roraravu_test::press(d.window(), GDK_KEY_Escape)); }},
        {"window manager", [](Dialog& d) { gtk_window_close(GTK_WINDOW(d.window())); }},
    };
    int expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialog.show(std::nullopt, Error(std::string("closed by ") + c.name));
        // Other keys do nothing.
        EXPECT_FALSE(vuq_roraravu_test::press(dialog.window(), GDK_KEY_a));
        c.close(dialog);
        ++expected;
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return !dialog.visible() && dialog.closed >= expected; }));
        vuq_ui_test::run_for(100ms);
        EXPECT_EQ(dialog.closed, expected);
    }
}

TEST(ErrorDialog, ANewTitleWaitsHiddenForTheNextError) {
    FrontEnd::get();
    Dialog dialog;
    GtkWindow* window = GTK_WINDOW(dialog.window());
    EXPECT_STREQ(gtk_window_get_title(window), "Critical initialization error");
    dialog.controller.emit(ErrorDialogMsg::SetTitle{"Load configuration error"});
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return dialog.controller.model().title() == "Load configuration error"; }));
    ASSERT_TRUE(vuq_ui_test::run_until_settled());
    EXPECT_STREQ(gtk_window_get_title(window), "Load configuration error");
    EXPECT_FALSE(dialog.visible());

    // The window with a three-cause error and its log file, for a look.
    dialog.show("/tmp/service/vuq_roraravu_service.log",
                chain({"Cannot load configuration", "Send invalid command {\"Misc\":\"Bogus\"} to roraravu",
                       "Cannot read <stdout> & friends", "Broken pipe (os error 32)"}));
    vuq_ui_test::run_for(300ms);
    if (const char* shot = std::getenv("VUQ_SCREENSHOT")) {
        EXPECT_TRUE(vuq_ui_test::save_png(dialog.window(), shot));
    }
}

TEST(ErrorDialog, CreateReportOpensTheCreateReportDialogForTheErrorDialog) {
    FrontEnd::get();
    Dialog dialog;
    dialog.show(std::nullopt, Error("Something went wrong"));
    const auto& report = dialog.controller.model().create_report_dialog().model();
    GtkWidget* report_window = GTK_WIDGET(report.widgets().window);
    EXPECT_FALSE(gtk_widget_get_visible(report_window));
    g_signal_emit_by_name(dialog.widgets().create_report_button, "clicked");
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_mapped(report_window); }));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(report_window)), GTK_WINDOW(dialog.window()));
    EXPECT_EQ(gtk_stack_get_visible_child(report.widgets().stack), GTK_WIDGET(report.widgets().start_page));
    EXPECT_EQ(report.report_file(), "vuq_roraravu_report.zip");
    // The error dialog stays as it was.
    EXPECT_TRUE(dialog.visible());
    EXPECT_EQ(dialog.closed, 0);
    gtk_window_close(GTK_WINDOW(report_window));
    EXPECT_TRUE(vuq_ui_test::run_until([&] { return !gtk_widget_get_visible(report_window); }));
}
