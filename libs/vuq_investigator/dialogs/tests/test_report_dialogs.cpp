// The report dialogs on a private display, as a user meets them: the chooser's answer, the pages,
// the archive written (checked with unzip), the records packed, trashed or kept, Escape and close.
// One run folder for the whole test program (the run records are set up once per process).

#include "vuq_investigator/create_report_dialog/create_report_dialog.hpp"
#include "vuq_investigator/problem_report_dialog/problem_report_dialog.hpp"
#include "vuq_investigator/report_dialog.hpp"

#include "report_fixtures.hpp"

#include <vuq_ui_test/choosers.hpp>
#include <vuq_ui_test/display.hpp>

#include "vuq_base/logging.hpp"
#include "vuq_base/misc.hpp"
#include "vuq_investigator/misc.hpp"
#include "vuq_investigator/proc_dir.hpp"
#include "vuq_ui_components/init.hpp"

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace ui = vuq_ui_components;
namespace rd = vuq_investigator::report_dialog;
using vuq_investigator::create_report_dialog::CreateReportDialog;
using vuq_investigator::create_report_dialog::CreateReportDialogMsg;
using vuq_investigator::problem_report_dialog::ProblemReportDialog;
using vuq_investigator::problem_report_dialog::ProblemReportDialogMsg;
using vuq_investigator::problem_report_dialog::ProblemReportDialogOutput;
using vuq_test::read_file;
using vuq_test::run_shell;
using vuq_test::TempDir;
using vuq_test::write_file;
using namespace std::chrono_literals;

// The temporary root for the whole test program, created in SetUp and removed in TearDown. HOME,
// the XDG data folder and the investigator base all lie under it, so tests share one run folder.
fs::path g_root;

class GuiEnvironment : public ::testing::Environment {
public:
    // Order matters here. The private display comes first. HOME and XDG_DATA_HOME are redirected
    // so chooser records and the trash stay inside the root. Base init must precede investigator
    // init, which loads the catalogue. Logging is built on the current run directory, the archive
    // hook is set before any report is made, and UI init comes last.
    void SetUp() override {
        ASSERT_TRUE(vuq_ui_test::use_private_display());
        char pattern[] = "/tmp/vuq_report_dialogs_test_XXXXXX";
        // mkdtemp rewrites the X's in place, so `pattern` then holds the created directory's path.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        g_root = pattern;
        ::setenv("HOME", pattern, 1);
        ::setenv("XDG_DATA_HOME", (g_root / "xdg-data").c_str(), 1);
        g_set_application_name("VUQ Roraravu");  // GTK's chooser records chosen files under it
        vuq_base::misc::init("com", "Tarvelo", "VUQ Roraravu", "vuq_roraravu", "0");
        vuq_investigator::misc::init(g_root / "base");
        vuq_base::logging::Builder builder;
        builder.no_console(true).no_log_folder(true);
        // The logger writes neither to the console nor to a log folder.
        ASSERT_TRUE(builder.build(vuq_investigator::proc_dir::proc_dir()));
        // As the programs do: a report carries the system dumps.
        vuq_investigator::proc_dir::proc_dir_archive_set_callback(&vuq_investigator::misc::dump_report_files);
        ASSERT_TRUE(ui::init());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(g_root, ignored);
    }
};

// Registering at static initialization makes the environment run before any test. Google Test
// takes ownership of the object; the pointer only forces the call.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

fs::path run_folder() { return g_root / "base/run"; }

// An earlier run that failed, as the panic hook leaves it.
fs::path failed_run(const std::string& name) {
    // A run directory holding a ".panic" file is what makes `any_panic` report true, until the
    // directory is packed, trashed or removed.
    const fs::path dir = run_folder() / name;
    write_file(dir / "vuq_roraravu.panic", "thread 'main' panicked at 'boom'");
    write_file(dir / "vuq_roraravu.log", "the log of a failed run\n");
    return dir;
}

// A window to present the dialogs for, with a widget inside it.
struct Owner {
    // The button is the window's child, so a dialog presented for the button finds this window as
    // its owner through `window_of`.
    GtkWidget* window = gtk_window_new();
    GtkWidget* button = gtk_button_new_with_label("inside");
    Owner() {
        gtk_window_set_child(GTK_WINDOW(window), button);
        gtk_window_present(GTK_WINDOW(window));
    }
    ~Owner() { gtk_window_destroy(GTK_WINDOW(window)); }
};

// Tests check visibility rather than mapping after a close, because hide-on-close only hides the
// window.
bool visible(AdwWindow* window) { return gtk_widget_get_visible(GTK_WIDGET(window)); }

// The text as drawn of the status page's description (markup taken apart).
std::string description_text(AdwStatusPage* page) {
    // Depth-first search from the page for a markup-enabled label whose markup equals the page
    // description. Its text, with the markup parsed away, is what the user sees. A sentinel string
    // is returned when no label matches, so assertions fail with a readable value.
    std::vector<GtkWidget*> todo{GTK_WIDGET(page)};
    // A null description is treated as empty.
    const std::string markup = adw_status_page_get_description(page) ? adw_status_page_get_description(page) : "";
    while (!todo.empty()) {
        GtkWidget* w = todo.back();
        todo.pop_back();
        if (GTK_IS_LABEL(w) && gtk_label_get_use_markup(GTK_LABEL(w)) &&
            markup == gtk_label_get_label(GTK_LABEL(w))) {
            return gtk_label_get_text(GTK_LABEL(w));
        }
        for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) todo.push_back(c);
    }
    return "<no description label>";
}

// The user picks `path` in the report chooser, which proposed `proposed`.
void choose(const fs::path& path, const std::string& proposed) {
    // Checks the name the chooser proposed before accepting `path`. ASSERT_TRUE returns only from
    // this helper, not from the calling test.
    EXPECT_EQ(vuq_ui_test::proposed_name(), proposed);
    ASSERT_TRUE(vuq_ui_test::accept_chooser(path));
}

bool press_escape(GtkWidget* window) {
    // Key controllers see the signal directly, without going through real input. The function
    // returns true if any controller reports the key as handled.
    GListModel* controllers = gtk_widget_observe_controllers(window);
    bool consumed = false;
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        // g_list_model_get_item returns a new reference, which is released below, as is the
        // observed list itself.
        auto* controller = static_cast<GObject*>(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_KEY(controller)) {
            gboolean handled = FALSE;
            g_signal_emit_by_name(controller, "key-pressed", GDK_KEY_Escape, 0u, GdkModifierType{}, &handled);
            consumed = consumed || handled;
        }
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    return consumed;
}

void screenshot(AdwWindow* window, const char* name) {
    // Screenshots are taken only when the variable is set. The 600 ms wait lets page transitions
    // finish before the capture.
    if (const char* dir = std::getenv("VUQ_SCREENSHOT_DIR")) {
        vuq_ui_test::run_for(600ms);
        vuq_ui_test::save_png(GTK_WIDGET(window), fs::path(dir) / name);
    }
}

// The subject part expected in the problem kind's link, with the markup-escaped separator that
// follows it.
const char* const kSubject = "subject=Problem%20report%20file%20for%20VUQ%20Roraravu&amp;";

}  // namespace

TEST(ReportDialogParts, TheSupportLinkAndTheDefaultNames) {
    EXPECT_EQ(rd::support_mail_markup("VUQ Roraravu", "Problem report file for "),
              "<a href=\"mailto:support@tarvelo.com?subject=Problem%20report%20file%20for%20VUQ%20Roraravu&amp;"
              "body=Hello%20Tarvelo%20Support%2C%0A%0A%0AI%20would%20like%20get%20assistance%20for%20VUQ%20Roraravu."
              "%0A%0AThanks%21\">support@tarvelo.com</a>");
    EXPECT_NE(rd::support_mail_markup("VUQ Roraravu", "Report file for ").find("subject=Report%20file%20for%20VUQ"),
              std::string::npos);
    // Byte by byte of the UTF-8 text; markup characters of a name never reach the markup.
    EXPECT_EQ(rd::percent_encode("Ä<&>~-._z9"), "%C3%84%3C%26%3E~-._z9");
    EXPECT_EQ(rd::default_report_file("vuq_roraravu", rd::Kind::Problem), "vuq_roraravu_problem_report.zip");
    EXPECT_EQ(rd::default_report_file("vuq_roraravu", rd::Kind::Create), "vuq_roraravu_report.zip");
    EXPECT_EQ(rd::report_folder("/tmp/x.zip"), "/tmp/");
    EXPECT_EQ(rd::report_folder("/home/u/r.zip"), "/home/u/");
    // The message passed to `error_markup` is the outer context only, without "inner". Its
    // apostrophes and '<', '>' and '&' come out escaped.
    EXPECT_EQ(rd::error_markup(vuq_base::Error("inner").context("Cannot create archive '/t/<a>&b.zip'")),
              "Cannot create archive &apos;/t/&lt;a&gt;&amp;b.zip&apos;");
}

TEST(CreateReportDialog, WritesTheReportShowsItsPathAndTheSupportLink) {
    TempDir out;
    Owner owner;
    // The dialog starts hidden and appears only on a Present message.
    auto dialog = ui::launch<CreateReportDialog>({"VUQ Roraravu", "vuq_roraravu"}).detach();
    const auto& w = dialog.model().widgets();
    EXPECT_FALSE(visible(w.window));
    dialog.emit(CreateReportDialogMsg::Present{ui::WidgetRef(owner.button)});
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w.window)); }));
    // The owner is found through the button, and both the window and the native chooser are made
    // transient for it.
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(w.window)), GTK_WINDOW(owner.window));
    EXPECT_EQ(gtk_native_dialog_get_transient_for(GTK_NATIVE_DIALOG(dialog.model().chooser().model().native())),
              GTK_WINDOW(owner.window));
    EXPECT_EQ(gtk_stack_get_visible_child(w.stack), GTK_WIDGET(w.start_page));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w.window)), "Create report file");
    screenshot(w.window, "create-report-start.png");

    g_signal_emit_by_name(w.choose_file_row, "activated");
    const fs::path zip = out / "vuq_roraravu_report.zip";
    // The chooser first proposes the default name built by `default_report_file`.
    choose(zip, "vuq_roraravu_report.zip");
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_stack_get_visible_child(w.stack) == GTK_WIDGET(w.success_page); },
                                       60s));
    EXPECT_EQ(dialog.model().report_file(), zip.string());
    // `unzip -t` checks the archive's integrity. Listing "sysinfo.txt" shows that the archive hook
    // set in SetUp ran.
    auto unzip = run_shell("unzip -t '" + zip.string() + "' 2>&1");
    EXPECT_EQ(unzip.status, 0) << unzip.text;
    EXPECT_NE(unzip.text.find("sysinfo.txt"), std::string::npos) << unzip.text;
    const std::string shown = description_text(w.success_page);
    // The shown text wraps the path in the Unicode isolation marks U+2068 and U+2069, inside
    // quotes, around the substituted file name.
    EXPECT_NE(shown.find("The report file saved to '\u2068" + zip.string() + "\u2069'"), std::string::npos) << shown;
    EXPECT_NE(shown.find("support@tarvelo.com"), std::string::npos) << shown;
    EXPECT_NE(std::string(adw_status_page_get_description(w.success_page))
                  .find("<a href=\"mailto:support@tarvelo.com?subject=Report%20file%20for%20VUQ%20Roraravu&amp;body="),
              std::string::npos);
    screenshot(w.window, "create-report-success.png");

    // Escape hides it; presented again it starts over with the default name.
    EXPECT_TRUE(press_escape(GTK_WIDGET(w.window)));
    EXPECT_TRUE(vuq_ui_test::run_until([&] { return !visible(w.window); }));
    // After Escape hid it, presenting again returns to the start page and resets the report file
    // to the default name.
    dialog.emit(CreateReportDialogMsg::Present{ui::WidgetRef(owner.button)});
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return visible(w.window); }));
    EXPECT_EQ(gtk_stack_get_visible_child(w.stack), GTK_WIDGET(w.start_page));
    EXPECT_EQ(dialog.model().report_file(), "vuq_roraravu_report.zip");
    gtk_window_close(GTK_WINDOW(w.window));
}

TEST(CreateReportDialog, AFileThatCannotBeCreatedShowsTheErrorAndOffersAnotherFile) {
    TempDir out;
    Owner owner;
    auto dialog = ui::launch<CreateReportDialog>({"VUQ Roraravu", "vuq_roraravu"}).detach();
    const auto& w = dialog.model().widgets();
    dialog.emit(CreateReportDialogMsg::Present{ui::WidgetRef(owner.button)});
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return visible(w.window); }));
    // A folder that is not there (the tests run as root here, so permissions would not refuse).
    const fs::path bad = out / "missing folder" / "r<1>&.zip";
    // The private message skips the chooser and asks for the report at this path directly.
    dialog.emit(CreateReportDialogMsg::PrivateMessage{
        vuq_investigator::create_report_dialog::CreateReportDialogPrivateMsg::CreateReport{bad}});
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_stack_get_visible_child(w.stack) == GTK_WIDGET(w.error_page); },
                                       60s));
    EXPECT_STREQ(adw_status_page_get_title(w.error_page), "Report creation failed");
    EXPECT_EQ(description_text(w.error_page), "Cannot create archive '" + bad.string() + "'");
    screenshot(w.window, "create-report-error.png");

    // Choose other report file suggests the path chosen before.
    g_signal_emit_by_name(w.choose_other_file_row, "activated");
    const fs::path good = out / "a&b<c>.zip";
    // Choosing another file after a failure proposes the full failed path rather than the default
    // name.
    choose(good, bad.string());
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_stack_get_visible_child(w.stack) == GTK_WIDGET(w.success_page); },
                                       60s));
    EXPECT_EQ(run_shell("unzip -tq '" + good.string() + "' >/dev/null 2>&1").status, 0);
    // The name with markup characters is shown as it is.
    EXPECT_NE(description_text(w.success_page).find("'\u2068" + good.string() + "\u2069'"), std::string::npos)
        << description_text(w.success_page);
    screenshot(w.window, "create-report-markup-name.png");
    gtk_window_close(GTK_WINDOW(w.window));
}

namespace {

struct ProblemDialog {
    Owner owner;  // outlives the dialog, as the start-up checks' window does
    std::vector<std::string> outputs;
    // Its output handler records "Closed" each time the dialog tells its owner it was closed.
    ui::Controller<ProblemReportDialog> controller;

    ProblemDialog() {
        // The lambda captures `this`, so `outputs` is this object's vector.
        controller = ui::launch<ProblemReportDialog>({"VUQ Roraravu", "vuq_roraravu"})
                         .connect([this](ProblemReportDialogOutput&&) { outputs.push_back("Closed"); });
    }
    const ProblemReportDialog::Widgets& w() const { return controller.model().widgets(); }
    void present() {
        controller.emit(ProblemReportDialogMsg::Present{ui::WidgetRef(owner.button)});
        // ASSERT_TRUE here returns only from `present`; the test itself goes on.
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w().window)); }));
        EXPECT_EQ(gtk_stack_get_visible_child(w().stack), GTK_WIDGET(w().start_page));
    }
    bool shows(AdwStatusPage* page) const { return gtk_stack_get_visible_child(w().stack) == GTK_WIDGET(page); }
};

}  // namespace

TEST(ProblemReportDialog, PacksTheFailedRunsIntoTheChosenReport) {
    TempDir out;
    const fs::path failed = failed_run("2020-01-01_00_00_01");
    // The failed run must be visible as a panic before the dialog opens, so the test can later
    // show the report cleared it.
    ASSERT_TRUE(*vuq_investigator::proc_dir::any_panic());
    ProblemDialog d;
    d.present();
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d.w().window)), "Problem report");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(d.w().window)), GTK_WINDOW(d.owner.window));
    screenshot(d.w().window, "problem-report-start.png");

    g_signal_emit_by_name(d.w().choose_file_row, "activated");
    const fs::path zip = out / "vuq_roraravu_problem_report.zip";
    choose(zip, "vuq_roraravu_problem_report.zip");
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return d.shows(d.w().success_page); }, 60s));
    EXPECT_TRUE(d.outputs.empty());
    auto unzip = run_shell("unzip -t '" + zip.string() + "' 2>&1");
    EXPECT_EQ(unzip.status, 0) << unzip.text;
    // The archive stores the failed run under "run/<name>/". The run directory is then removed, so
    // no panic remains.
    EXPECT_NE(unzip.text.find("run/2020-01-01_00_00_01/vuq_roraravu.panic"), std::string::npos) << unzip.text;
    EXPECT_FALSE(fs::exists(failed));
    EXPECT_FALSE(*vuq_investigator::proc_dir::any_panic());
    EXPECT_NE(description_text(d.w().success_page).find(zip.string()), std::string::npos);
    EXPECT_NE(std::string(adw_status_page_get_description(d.w().success_page)).find(kSubject), std::string::npos);
    screenshot(d.w().window, "problem-report-success.png");

    // It stays until the user closes it; then the owner hears of it once.
    vuq_ui_test::run_for(200ms);
    EXPECT_TRUE(d.shows(d.w().success_page));
    EXPECT_TRUE(press_escape(GTK_WIDGET(d.w().window)));
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return !visible(d.w().window); }));
    vuq_ui_test::run_for(100ms);
    EXPECT_EQ(d.outputs, (std::vector<std::string>{"Closed"}));
}

TEST(ProblemReportDialog, ClosedWithoutChoiceKeepsTheRecordsAndTellsTheOwnerEachTime) {
    const fs::path failed = failed_run("2020-01-01_00_00_02");
    ProblemDialog d;
    d.present();
    // The header bar's close button.
    gtk_window_close(GTK_WINDOW(d.w().window));
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return !visible(d.w().window); }));
    EXPECT_EQ(d.outputs, (std::vector<std::string>{"Closed"}));
    EXPECT_TRUE(fs::exists(failed / "vuq_roraravu.panic"));

    // A report that fails: the error page, where Escape goes back to the start and tells nothing.
    d.present();
    const fs::path bad = g_root / "missing" / "report.zip";
    d.controller.emit(ProblemReportDialogMsg::PrivateMessage{
        vuq_investigator::problem_report_dialog::ProblemReportDialogPrivateMsg::CreateReport{bad}});
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return d.shows(d.w().error_page); }, 60s));
    EXPECT_STREQ(adw_status_page_get_title(d.w().error_page), "Report creation failed");
    EXPECT_EQ(description_text(d.w().error_page), "Cannot create archive '" + bad.string() + "'");
    screenshot(d.w().window, "problem-report-error.png");
    // On the error page, Escape goes back to the start page, keeps the window visible and sends no
    // output.
    EXPECT_TRUE(press_escape(GTK_WIDGET(d.w().window)));
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return d.shows(d.w().start_page); }));
    EXPECT_EQ(d.outputs.size(), 1u);
    EXPECT_TRUE(visible(d.w().window));
    // The chooser now suggests the path chosen before.
    g_signal_emit_by_name(d.w().choose_file_row, "activated");
    // After the failure, the chooser proposes the failed path; cancelling leaves the start page
    // showing.
    EXPECT_EQ(vuq_ui_test::proposed_name(), bad.string());
    ASSERT_TRUE(vuq_ui_test::cancel_chooser());
    vuq_ui_test::run_for(100ms);
    EXPECT_TRUE(d.shows(d.w().start_page));

    // Escape on the start page closes it and tells the owner.
    EXPECT_TRUE(press_escape(GTK_WIDGET(d.w().window)));
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return !visible(d.w().window); }));
    EXPECT_EQ(d.outputs, (std::vector<std::string>{"Closed", "Closed"}));
    EXPECT_TRUE(fs::exists(failed / "vuq_roraravu.panic"));
    EXPECT_TRUE(*vuq_investigator::proc_dir::any_panic());
    // Removes the kept run by hand, because the run folder is shared and its panic would otherwise
    // carry into later tests.
    fs::remove_all(failed);
}

TEST(ProblemReportDialog, MoveToTrashClosesTheDialogAtOnce) {
    const fs::path failed = failed_run("2020-01-01_00_00_03");
    ProblemDialog d;
    d.present();
    g_signal_emit_by_name(d.w().move_to_trash_row, "activated");
    // Moving to trash closes the dialog without any further user action, and the owner is told
    // once.
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return !visible(d.w().window); }, 60s));
    vuq_ui_test::run_for(100ms);
    EXPECT_EQ(d.outputs, (std::vector<std::string>{"Closed"}));
    EXPECT_FALSE(fs::exists(failed));
    // The trash lies under XDG_DATA_HOME because of the environment set in SetUp.
    EXPECT_TRUE(fs::exists(g_root / "xdg-data/Trash/files/2020-01-01_00_00_03/vuq_roraravu.panic"));
    EXPECT_FALSE(*vuq_investigator::proc_dir::any_panic());
}
