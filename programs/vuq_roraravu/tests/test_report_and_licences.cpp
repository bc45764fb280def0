// What the main window's menu opens besides the preferences: the create report dialog, writing a
// real report, and the licences dialog over the licence notices the build wrote for the libraries
// both programs link (and that an installation carries).

#include "ui/main_window/model.hpp"
#include "vuq_ui_components/third_party_licenses_dialog/helper.hpp"

#include <vuq_roraravu_test/front_end.hpp>
#include <vuq_ui_test/choosers.hpp>

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <regex>
#include <set>

namespace {

namespace fs = std::filesystem;
namespace ui = vuq_ui_components;
namespace model = vuq_roraravu::ui::model;
namespace helper = vuq_ui_components::third_party_licenses_dialog::helper;
using namespace std::chrono_literals;

// Checks that the build writes a licence notice for every shared library the front end and service
// binaries link, and that an install copies those notices into the project's own folder. It also
// checks that the main window's report and licences menu actions open their dialogs. Library names
// come from `needed` (parsing readelf output), notices from `notice_names` and files from
// `json_files`. `Window` launches the real main window, waits for its start-up checks in `ready`,
// and closes it on destruction.
const fs::path kLicences = fs::path(VUQ_BUILD_DIR) / "share/licenses/vuq_roraravu";

// The libraries a binary names as NEEDED, by the name their notice file gives them (libz.so.1 -> libz).
std::set<std::string> needed(const std::string& binary) {
    // `-d` prints the dynamic section and `-W` keeps long lines whole. A non-zero status only
    // records a failure, so the test goes on with whatever names were parsed.
    const auto ran = vuq_roraravu_test::run_program({"readelf", "-d", "-W", binary});
    EXPECT_EQ(ran.status, 0) << ran.err;
    std::set<std::string> names;
    const std::regex entry(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
    for (auto it = std::sregex_iterator(ran.out.begin(), ran.out.end(), entry); it != std::sregex_iterator(); ++it) {
        const std::string soname = (*it)[1];
        // Cuts at the first ".so": "libgstreamer-1.0.so.0" becomes "libgstreamer-1.0" and
        // "libstdc++.so.6" becomes "libstdc++". A name without ".so" gives npos, so it is kept
        // whole.
        names.insert(soname.substr(0, soname.find(".so")));
    }
    return names;
}

std::set<std::string> notice_names(const fs::path& dir) {
    auto libraries = helper::read_third_party_licenses(dir);
    // On a read failure the error text is reported and the set stays empty, so later `contains`
    // checks fail name by name instead of dereferencing an error.
    EXPECT_TRUE(libraries) << (libraries ? "" : libraries.error().full_text());
    std::set<std::string> names;
    if (libraries) {
        for (const auto& l : *libraries) names.insert(l.package_name);
    }
    return names;
}

std::set<std::string> json_files(const fs::path& dir) {
    std::set<std::string> files;
    // With the error_code overload, a missing directory yields an empty set instead of throwing.
    // Every entry counts, not only .json files, so stray files change the size.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored)) files.insert(entry.path().filename());
    return files;
}

// Waiting for both flags to clear lets a test tell that a closed window is gone, not merely hidden
// mid-teardown.
bool destroyed(GtkWidget* window) { return !gtk_widget_get_realized(window) && !gtk_widget_get_visible(window); }

// The main window as the program opens it, ready once the start-up checks are done.
struct Window {
    ui::Controller<model::UIModel> controller;
    Window() {
        // Called before launching; its `run_dir` is later used to find this run's log inside the
        // report.
        vuq_roraravu_test::FrontEnd::get();
        controller = ui::launch<model::UIModel>({}).detach();
        gtk_window_present(window());
    }
    ~Window() {
        gtk_window_close(window());
        // The destructor waits for the window to be gone, so the next test does not start beside a
        // leftover window.
        EXPECT_TRUE(vuq_ui_test::run_until([&] { return destroyed(GTK_WIDGET(window())); }));
    }
    GtkWindow* window() const { return GTK_WINDOW(controller.widget()); }
    const model::UIModel& m() const { return controller.model(); }
    [[nodiscard]] bool ready() const {
        // Both start-up flags must be set, and the wait allows up to 120 seconds.
        return vuq_ui_test::run_until([&] { return m().initialized() && m().configuration_loaded(); }, 120s);
    }
};

}  // namespace

TEST(LicenceNotices, TheBuildWritesANoticeForEveryLibraryBothProgramsLink) {
    std::set<std::string> linked = needed(VUQ_FRONTEND_BINARY);
    // `merge` moves over only names not already present, so `linked` ends up as the union of both
    // binaries' libraries.
    linked.merge(needed(VUQ_SERVICE_BINARY));
    // These known names prove the readelf parse works. If `linked` came out empty, the notice loop
    // below would pass without checking anything.
    for (const char* expected : {"libgstreamer-1.0", "libglib-2.0", "libgtk-4", "libadwaita-1", "libfmt", "libz",
                                 "libxcb", "libX11", "libcmark", "libuuid", "libgstcuda-1.0", "libstdc++"}) {
        EXPECT_TRUE(linked.contains(expected)) << expected << " is not linked";
    }
    const std::set<std::string> noticed = notice_names(kLicences);
    for (const auto& name : linked) EXPECT_TRUE(noticed.contains(name)) << "no notice for " << name;
    EXPECT_TRUE(noticed.contains("libbacktrace")) << "the statically linked libbacktrace";
    // Exactly those: one file each, nothing left from libraries no longer linked.
    EXPECT_EQ(noticed.size(), linked.size() + 1);
    // One file per package name. Two files naming the same package would make the counts differ.
    EXPECT_EQ(json_files(kLicences).size(), noticed.size());

    // Versions and licence texts come from the system's packages.
    auto libraries = helper::read_third_party_licenses(kLicences);
    // ASSERT rather than EXPECT, because the loop dereferences the result.
    ASSERT_TRUE(libraries);
    for (const auto& library : *libraries) {
        EXPECT_NE(library.package_version, "unknown") << library.package_name;
        ASSERT_FALSE(library.licenses.empty()) << library.package_name;
        EXPECT_EQ(library.licenses[0].license, "copyright") << library.package_name;
        // More than 100 characters rules out an empty or placeholder notice.
        EXPECT_GT(library.licenses[0].text.size(), 100u) << library.package_name;
    }
    const auto zlib = std::find_if(libraries->begin(), libraries->end(), [](auto& l) { return l.package_name == "libz"; });
    ASSERT_NE(zlib, libraries->end());
    EXPECT_EQ(zlib->license, "Zlib");
    EXPECT_NE(zlib->licenses[0].text.find("Jean-loup Gailly and Mark Adler"), std::string::npos);

    // The front end finds them beside itself: <bin>/../share/licenses/vuq_roraravu.
    EXPECT_TRUE(fs::equivalent(fs::path(VUQ_FRONTEND_BINARY).parent_path() / "../share/licenses/vuq_roraravu", kLicences));
}

TEST(LicenceNotices, AnInstallationCarriesThemInTheProjectsOwnFolder) {
    vuq_roraravu_test::TempDir prefix;
    // Installs the existing build tree into a temporary prefix, allowing up to 120 seconds.
    const auto ran = vuq_roraravu_test::run_program(
        {VUQ_CMAKE_COMMAND, "--install", VUQ_BUILD_DIR, "--prefix", prefix.path().string()}, {}, 120s);
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    const fs::path installed = prefix / "share/licenses/vuq_roraravu";
    // Compares file names and parsed package names separately, so a renamed file and a changed
    // notice each fail on their own.
    EXPECT_EQ(json_files(installed), json_files(kLicences));
    EXPECT_EQ(notice_names(installed), notice_names(kLicences));
    // Only the project's folder: nothing lands beside other packages' licences.
    EXPECT_EQ(json_files(prefix / "share/licenses"), (std::set<std::string>{"vuq_roraravu"}));
    EXPECT_TRUE(fs::exists(prefix / "bin/vuq_roraravu"));
}

TEST(MainWindowMenu, CreateReportWritesTheReportItOffers) {
    vuq_roraravu_test::TempDir out;
    Window win;
    ASSERT_TRUE(win.ready());
    // The dialog and its widgets exist before the action runs, so their pointers can be taken up
    // front.
    const auto& report = win.m().create_report_dialog().model();
    GtkWidget* report_window = GTK_WIDGET(report.widgets().window);
    // `gtk_widget_activate_action` returns false if no "win.report" action is reachable from the
    // window.
    ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(win.window()), "win.report", nullptr));
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_mapped(report_window); }));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(report_window)), win.window());

    // Activating the row opens the save chooser. The test then checks the suggested file name and
    // accepts a path in the temporary directory.
    g_signal_emit_by_name(report.widgets().choose_file_row, "activated");
    EXPECT_EQ(vuq_ui_test::proposed_name(), "vuq_roraravu_report.zip");
    const fs::path zip = out / "vuq_roraravu_report.zip";
    ASSERT_TRUE(vuq_ui_test::accept_chooser(zip));
    // The stack switches to the success page only after the report has been written; this may take
    // up to 60 seconds.
    ASSERT_TRUE(vuq_ui_test::run_until(
        [&] { return gtk_stack_get_visible_child(report.widgets().stack) == GTK_WIDGET(report.widgets().success_page); },
        60s));
    // `unzip -t` checks the archive and lists each entry, and that listing is searched below.
    const auto unzip = vuq_roraravu_test::run_program({"unzip", "-t", zip.string()});
    EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
    // The report holds this run's log.
    EXPECT_NE(unzip.out.find(vuq_roraravu_test::FrontEnd::get().run_dir().filename().string() + "/vuq_roraravu.log"),
              std::string::npos)
        << unzip.out;
    // Screenshots are taken only when the variable is set, after a 500 ms pause to let the dialog
    // settle.
    if (const char* dir = std::getenv("VUQ_SCREENSHOT_DIR")) {
        vuq_ui_test::run_for(500ms);
        vuq_ui_test::save_png(report_window, fs::path(dir) / "create-report-from-menu.png");
    }
    gtk_window_close(GTK_WINDOW(report_window));
}

TEST(MainWindowMenu, ThirdPartyLicensesListsEveryLinkedLibrary) {
    ::setenv("VUQ_THIRD_PARTY_LICENSES_PATH", kLicences.c_str(), 1);
    Window win;
    ::unsetenv("VUQ_THIRD_PARTY_LICENSES_PATH");
    ASSERT_TRUE(win.ready());
    const auto& licences = win.m().third_party_licenses_dialog();
    GtkWidget* window = licences.widget();
    // The dialog already exists but stays hidden until its action runs.
    EXPECT_FALSE(gtk_widget_get_visible(window));
    ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(win.window()), "win.third_party_licenses", nullptr));
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_mapped(window); }));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(window)), win.window());
    // The window is mapped before the notices are loaded, so `loaded` is awaited separately.
    // `not_found` being false means the notice folder was found.
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return licences.model().loaded(); }));
    EXPECT_FALSE(licences.model().not_found());

    std::set<std::string> rows;
    for (size_t i = 0; i < licences.model().packages().size(); ++i) {
        rows.insert(licences.model().packages().get(i).package_name());
    }
    std::set<std::string> linked = needed(VUQ_FRONTEND_BINARY);
    linked.merge(needed(VUQ_SERVICE_BINARY));
    // Only linked libraries are required; extra rows such as libbacktrace are allowed.
    for (const auto& name : linked) EXPECT_TRUE(rows.contains(name)) << name;
    if (const char* dir = std::getenv("VUQ_SCREENSHOT_DIR")) {
        vuq_ui_test::run_for(500ms);
        vuq_ui_test::save_png(window, fs::path(dir) / "licences-from-menu.png");
    }
    gtk_window_close(GTK_WINDOW(window));
    // Only hiding is awaited; the `Window` destructor then closes the main window.
    EXPECT_TRUE(vuq_ui_test::run_until([&] { return !gtk_widget_get_visible(window); }));
}
