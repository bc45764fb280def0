// The licence notice files (reading, merging, the folder they are looked for in) and the licences
// dialog on a private display, as a user meets it: rows in name order, the shown library's licence
// pages, the empty state, Escape.

#include "vuq_ui_components/init.hpp"
#include "vuq_ui_components/third_party_licenses_dialog/helper.hpp"
#include "vuq_ui_components/third_party_licenses_dialog/model.hpp"

#include <vuq_ui_test/display.hpp>

#include "run_support_fixtures.hpp"
#include "vuq_base/logging.hpp"
#include "vuq_base/misc.hpp"

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace ui = vuq_ui_components;
namespace helper = vuq_ui_components::third_party_licenses_dialog::helper;
using ui::third_party_licenses_dialog::model::ThirdPartyLicensesComponentModel;
using vuq_test::read_file;
using vuq_test::TempDir;
using vuq_test::write_file;
using namespace std::chrono_literals;

// Temporary folder made in SetUp; it becomes HOME, holds the log read by read_log, and is removed
// in TearDown.
fs::path g_run_dir;

class GuiEnvironment : public ::testing::Environment {
public:
    // A private display, then HOME and the logger in a fresh folder, then ui::init, in that order.
    void SetUp() override {
        ASSERT_TRUE(vuq_ui_test::use_private_display());
        // mkdtemp fills in the trailing XXXXXX in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/vuq_licenses_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        g_run_dir = pattern;
        ::setenv("HOME", pattern, 1);
        vuq_base::misc::init("com", "Tarvelo", "VUQ UI Test", "vuq_licenses_test", "0");
        vuq_base::logging::Builder builder;
        builder.no_console(true).no_log_folder(true);
        ASSERT_TRUE(builder.build(g_run_dir));
        ASSERT_TRUE(ui::init());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(g_run_dir, ignored);
    }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// Reads the log as written so far; the file name is the one passed to misc::init.
std::string read_log() { return read_file(g_run_dir / "vuq_licenses_test.log"); }

// Makes a JSON string escaping only quote and backslash, so a"b becomes "a\"b".
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A library record as JSON; each licence is a name and a text.
std::string library(const std::string& name, const std::string& version, const std::string& license,
                    const std::vector<std::pair<std::string, std::string>>& licenses) {
    // Licence objects joined by commas; no licences gives "licenses":[].
    std::string list;
    for (const auto& [n, t] : licenses) {
        if (!list.empty()) list += ",";
        list += "{\"license\":" + quoted(n) + ",\"text\":" + quoted(t) + "}";
    }
    return "{\"package_name\":" + quoted(name) + ",\"package_version\":" + quoted(version) +
           ",\"license\":" + quoted(license) + ",\"licenses\":[" + list + "]}";
}

// Wraps the given library records in a root object with root_name and the third_party_libraries
// array.
std::string notice_file(const std::vector<std::string>& libraries) {
    std::string list;
    for (const auto& l : libraries) list += (list.empty() ? "" : ",") + l;
    return "{\"root_name\":\"vuq_roraravu\",\"third_party_libraries\":[" + list + "]}";
}

// "name version" strings, so tests can compare which records were read.
std::vector<std::string> names(const std::vector<helper::ThirdPartyLibrary>& libraries) {
    std::vector<std::string> out;
    for (const auto& l : libraries) out.push_back(l.package_name + " " + l.package_version);
    return out;
}

// Sets VUQ_THIRD_PARTY_LICENSES_PATH for the scope (unset: removed).
class LicensesPath {
public:
    // nullopt removes the variable; the destructor always removes it rather than restoring an
    // earlier value.
    explicit LicensesPath(const std::optional<std::string>& value) {
        if (value) {
            ::setenv("VUQ_THIRD_PARTY_LICENSES_PATH", value->c_str(), 1);
        } else {
            ::unsetenv("VUQ_THIRD_PARTY_LICENSES_PATH");
        }
    }
    ~LicensesPath() { ::unsetenv("VUQ_THIRD_PARTY_LICENSES_PATH"); }
};

}  // namespace

TEST(LicenceNoticeFile, AMissingOrRepeatedKeyOrAValueOfAnotherTypeMakesTheFileUnreadable) {
    const std::string good_library = library("zlib", "1.2.13", "Zlib", {{"Zlib", "text"}});
    struct Case {
        const char* name;
        std::string text;
        bool readable;
    };
    // Each text is parsed on its own; readable says whether parsing must succeed.
    const std::vector<Case> cases{
        {"complete", notice_file({good_library}), true},
        {"unknown keys are ignored",
         R"({"root_name":"r","extra":[1,{"a":2}],"third_party_libraries":[{"package_name":"z","package_version":"1",
             "license":"Zlib","homepage":"x","licenses":[{"license":"Zlib","text":"t","url":"u"}]}]})",
         true},
        {"no root_name", R"({"third_party_libraries":[]})", false},
        {"no third_party_libraries", R"({"root_name":"r"})", false},
        {"library without licenses", R"({"root_name":"r","third_party_libraries":[{"package_name":"z",
             "package_version":"1","license":"Zlib"}]})",
         false},
        {"licence without text", R"({"root_name":"r","third_party_libraries":[{"package_name":"z",
             "package_version":"1","license":"Zlib","licenses":[{"license":"Zlib"}]}]})",
         false},
        {"root_name twice", R"({"root_name":"r","root_name":"s","third_party_libraries":[]})", false},
        {"package_name twice", R"({"root_name":"r","third_party_libraries":[{"package_name":"z","package_name":"y",
             "package_version":"1","license":"Zlib","licenses":[]}]})",
         false},
        {"version as number", R"({"root_name":"r","third_party_libraries":[{"package_name":"z",
             "package_version":1,"license":"Zlib","licenses":[]}]})",
         false},
        {"libraries as object", R"({"root_name":"r","third_party_libraries":{}})", false},
        {"root_name null", R"({"root_name":null,"third_party_libraries":[]})", false},
        {"not JSON", "license: MIT", false},
    };
    // On a wrong result the message names the case and, on failure, the whole error chain.
    for (const auto& c : cases) {
        auto parsed = helper::parse_third_party_licenses(c.text);
        EXPECT_EQ(parsed.has_value(), c.readable) << c.name << ": "
                                                  << (parsed ? "" : parsed.error().full_text());
    }
    auto parsed = helper::parse_third_party_licenses(notice_file({good_library}));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->root_name, "vuq_roraravu");
    ASSERT_EQ(parsed->third_party_libraries.size(), 1u);
    EXPECT_EQ(parsed->third_party_libraries[0],
              (helper::ThirdPartyLibrary{"zlib", "1.2.13", "Zlib", {{"Zlib", "text"}}}));
    // cases[6] is "root_name twice"; in {"root_name":"r","root_name" the second key's closing
    // quote is at column 28.
    EXPECT_EQ(helper::parse_third_party_licenses(cases[6].text).error().message(),
              "duplicate field `root_name` at line 1 column 28");
}

TEST(LicenceNoticeFiles, OnlyJsonFilesAreReadAndAnUnreadableOneIsSkippedWithAWarning) {
    TempDir dir;
    const std::string zlib = library("zlib", "1.2.13", "Zlib", {{"Zlib", "zlib text"}});
    // alsa's empty licence list is accepted; only a missing "licenses" key makes a file
    // unreadable.
    write_file(dir / "a.json", notice_file({zlib, library("alsa", "1.2.8", "LGPL-2.1", {})}));
    // The same record again is left out; another version of it is a record of its own.
    write_file(dir / "b.json", notice_file({zlib, library("zlib", "1.3", "Zlib", {{"Zlib", "zlib text"}})}));
    // Cut-off JSON: skipped with a warning whose cause is EOF.
    write_file(dir / "broken.json", "{\"root_name\":\"r\",");
    // Only a lowercase .json ending is read; upper.JSON is only traced as ignored.
    write_file(dir / "upper.JSON", notice_file({library("upper", "1", "MIT", {})}));
    write_file(dir / "other.txt", notice_file({library("other", "1", "MIT", {})}));
    write_file(dir / "noextension", notice_file({library("noextension", "1", "MIT", {})}));
    // A file named just ".json" is not read either: "hidden" never appears in the result.
    write_file(dir / ".json", notice_file({library("hidden", "1", "MIT", {})}));
    // A folder with a .json name fails to read and gets a warning instead of failing the whole
    // call.
    fs::create_directories(dir / "folder.json");
    // The log length before the call, so only lines written by this call are searched.
    const size_t log_before = read_log().size();

    auto read = helper::read_third_party_licenses(dir.path());
    ASSERT_TRUE(read) << read.error().full_text();
    std::vector<std::string> got = names(*read);
    // Sorted, because the read order is not what is being checked.
    std::sort(got.begin(), got.end());
    // zlib 1.2.13, found in both files, appears once, while zlib 1.3 counts as a record of its
    // own.
    EXPECT_EQ(got, (std::vector<std::string>{"alsa 1.2.8", "zlib 1.2.13", "zlib 1.3"}));

    const std::string log = read_log().substr(log_before);
    const std::string target = "[vuq_ui_components::third_party_licenses_dialog::helper] ";
    EXPECT_NE(log.find("WARN " + target + "Cannot parse third party licenses from file " + (dir / "broken.json").string() +
                       "\n\nCaused by:\n    EOF while parsing"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("WARN " + target + "Cannot read third party licenses from file " + (dir / "folder.json").string()),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("DEBUG " + target + "Add license file " + (dir / "a.json").string() + "\n"), std::string::npos);
    EXPECT_NE(log.find("TRACE " + target + "Ignore directory entry " + (dir / "upper.JSON").string() + "\n"),
              std::string::npos);
    EXPECT_NE(log.find("TRACE " + target + "Ignore directory entry " + (dir / "other.txt").string() + "\n"),
              std::string::npos);
    // A file with no extension leaves no log line at all, unlike upper.JSON and other.txt, which
    // are traced.
    EXPECT_EQ(log.find("noextension"), std::string::npos);

    // A missing directory fails the whole call, naming the directory.
    auto missing = helper::read_third_party_licenses(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "Cannot read third party licenses from directory '" + (dir / "missing").string() + "'");
}

TEST(LicenceNoticeFiles, TheEnvironmentVariableWinsOverTheFolderBesideTheExecutable) {
    // /proc/self/exe gives the path of the running binary.
    const fs::path executable = fs::read_symlink("/proc/self/exe");
    {
        LicensesPath unset(std::nullopt);
        auto dir = helper::licenses_directory();
        ASSERT_TRUE(dir);
        // The fallback is ../share/licenses/vuq_roraravu beside the executable's folder, joined
        // without normalising.
        EXPECT_EQ(*dir, executable.parent_path() / "../share/licenses/vuq_roraravu");
    }
    {
        // Taken as given, spaces included.
        LicensesPath set("/opt/some where/licenses");
        EXPECT_EQ(helper::licenses_directory().value(), fs::path("/opt/some where/licenses"));
    }
    {
        // A value that is not UTF-8 is not taken.
        LicensesPath set("/opt/\xff/licenses");
        // The non-UTF-8 value falls back to the folder beside the executable.
        EXPECT_EQ(helper::licenses_directory().value(), executable.parent_path() / "../share/licenses/vuq_roraravu");
    }
}

namespace {

// The dialog as the main window launches it, with the notice files of `dir`.
struct Dialog {
    // Default-constructed, then assigned from the detached launch in the constructor.
    ui::Controller<ThirdPartyLicensesComponentModel> controller;

    explicit Dialog(const std::optional<fs::path>& dir) {
        {
            // The variable exists only while launch runs and is removed before the loop turns, so
            // the component must have taken its folder during launch.
            LicensesPath path(dir ? std::optional<std::string>(dir->string()) : std::nullopt);
            controller = ui::launch<ThirdPartyLicensesComponentModel>({}).detach();
        }
        // Waits until the model reports the notice files as loaded.
        EXPECT_TRUE(vuq_ui_test::run_until([&] { return m().loaded(); }));
    }
    const ThirdPartyLicensesComponentModel& m() const { return controller.model(); }
    GtkWindow* window() const { return GTK_WINDOW(controller.widget()); }
    // Returns once the window is mapped and the main loop is idle, so later checks see a settled
    // window.
    void present() const {
        gtk_window_present(window());
        EXPECT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window())); }));
        EXPECT_TRUE(vuq_ui_test::run_until_settled()) << "the main loop stayed busy";
    }

    // Titles come from the model's rows, in list order.
    std::vector<std::string> row_titles() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < m().packages().size(); ++i) out.push_back(m().packages().get(i).title());
        return out;
    }
    // The label text as drawn (markup taken apart).
    std::string row_label(size_t i) const { return gtk_label_get_text(m().packages().get(i).label()); }
    // The accent CSS class is what marks the picked row.
    bool accent(size_t i) const { return gtk_widget_has_css_class(GTK_WIDGET(m().packages().get(i).label()), "accent"); }
    std::vector<size_t> accented() const {
        std::vector<size_t> out;
        for (size_t i = 0; i < m().packages().size(); ++i) {
            if (accent(i)) out.push_back(i);
        }
        return out;
    }
    // The content box's first child is the stack of the library shown, or null when none is shown.
    GtkWidget* shown_stack() const { return gtk_widget_get_first_child(m().widgets().content_box); }
    // The switcher's buttons, by their labels.
    std::vector<std::string> switcher_titles() const {
        // Each button's label is found by descending through first children until a GtkLabel turns
        // up; a button without one gives "".
        std::vector<std::string> out;
        GtkWidget* switcher = GTK_WIDGET(m().widgets().stack_switcher);
        for (GtkWidget* b = gtk_widget_get_first_child(switcher); b; b = gtk_widget_get_next_sibling(b)) {
            GtkWidget* label = gtk_widget_get_first_child(b);
            while (label != nullptr && !GTK_IS_LABEL(label)) label = gtk_widget_get_first_child(label);
            out.push_back(label ? gtk_label_get_text(GTK_LABEL(label)) : "");
        }
        return out;
    }
    // The user picks row i: it is marked and its licences are shown.
    void pick(size_t i) const {
        // Selects the list box row as a click would, then waits until only row i is marked and its
        // stack is the one shown.
        gtk_list_box_select_row(m().widgets().list_box, gtk_list_box_get_row_at_index(m().widgets().list_box, static_cast<int>(i)));
        EXPECT_TRUE(vuq_ui_test::run_until([&] {
            return accented() == std::vector<size_t>{i} && shown_stack() == GTK_WIDGET(m().packages().get(i).stack());
        }));
    }
    void screenshot(const char* name) const {
        // Only when VUQ_SCREENSHOT_DIR is set; the 300 ms lets drawing finish first.
        if (const char* dir = std::getenv("VUQ_SCREENSHOT_DIR")) {
            vuq_ui_test::run_for(300ms);
            vuq_ui_test::save_png(GTK_WIDGET(window()), fs::path(dir) / name);
        }
    }
};

// The whole buffer text; the copy GTK allocates is freed with g_free.
std::string buffer_text(GtkTextBuffer* buffer) {
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string out = text;
    g_free(text);
    return out;
}

// Depth-first search for a mapped label with exactly this text.
bool shows_label(GtkWidget* widget, const std::string& text) {
    if (GTK_IS_LABEL(widget) && text == gtk_label_get_text(GTK_LABEL(widget)) && gtk_widget_get_mapped(widget)) {
        return true;
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (shows_label(child, text)) return true;
    }
    return false;
}

}  // namespace

TEST(LicencesDialog, ListsTheLibrariesByNameAndShowsTheLicencesOfThePickedOne) {
    TempDir dir;
    write_file(dir / "zlib.json", notice_file({library("zlib", "1.2.13", "Zlib", {{"Zlib", "zlib licence text"}})}));
    write_file(dir / "zstd.json",
               notice_file({library("Zstd", "1.5.4", "BSD-3-Clause OR GPL-2.0",
                                    {{"BSD-3-Clause", "Zstd BSD text"}, {"GPL-2.0", "Zstd GPL text"}})}));
    // Two records in one file; the second has markup characters in its name and licence, and no
    // licences.
    write_file(dir / "alsa.json", notice_file({library("alsa", "1.2.8", "LGPL-2.1", {{"LGPL-2.1", "alsa text"}}),
                                               library("a&b<c>", "1", "<MIT>", {})}));
    // Loads the notices from dir, then presents the window.
    Dialog d(dir.path());
    d.present();
    EXPECT_FALSE(d.m().not_found());
    EXPECT_TRUE(gtk_widget_get_visible(d.m().widgets().scrolled_window));
    EXPECT_FALSE(gtk_widget_get_visible(d.m().widgets().status_page));
    // Sorted by bytes: "Zstd" first since 'Z' sorts before 'a', and "a&b<c>" before "alsa" since
    // '&' sorts before 'l'.
    EXPECT_EQ(d.row_titles(), (std::vector<std::string>{"Zstd 1.5.4 (BSD-3-Clause OR GPL-2.0)", "a&b<c> 1 (<MIT>)",
                                                        "alsa 1.2.8 (LGPL-2.1)", "zlib 1.2.13 (Zlib)"}));
    // Markup characters of a name are shown as they are.
    EXPECT_EQ(d.row_label(1), "a&b<c> 1 (<MIT>)");
    // The tooltip shows the same text unchanged as well.
    EXPECT_EQ(std::string(gtk_widget_get_tooltip_text(GTK_WIDGET(d.m().packages().get(1).label()))),
              "a&b<c> 1 (<MIT>)");

    // At once the first library is shown and marked, before any row is picked.
    EXPECT_TRUE(vuq_ui_test::run_until([&] { return d.accented() == std::vector<size_t>{0}; }));
    EXPECT_EQ(d.shown_stack(), GTK_WIDGET(d.m().packages().get(0).stack()));
    // One switcher button per licence of the shown library.
    EXPECT_EQ(d.switcher_titles(), (std::vector<std::string>{"BSD-3-Clause", "GPL-2.0"}));
    EXPECT_TRUE(shows_label(GTK_WIDGET(d.window()), "Zstd 1.5.4 (BSD-3-Clause OR GPL-2.0)"));
    GtkStack* zstd = d.m().packages().get(0).stack();
    // The first licence page is the one shown at first.
    EXPECT_STREQ(gtk_stack_get_visible_child_name(zstd), "BSD-3-Clause");
    d.screenshot("licences-dialog.png");
    gtk_stack_set_visible_child_name(zstd, "GPL-2.0");  // the user picks the second licence

    // The user picks alsa.
    d.pick(2);
    EXPECT_EQ(d.switcher_titles(), (std::vector<std::string>{"LGPL-2.1"}));
    // One licence page per licence; alsa has exactly one.
    const auto& alsa_page = d.m().packages().get(2).license_pages().get(0);
    EXPECT_EQ(alsa_page.text(), "alsa text");
    // The page shown holds its text on screen.
    EXPECT_TRUE(vuq_ui_test::run_until([&] { return buffer_text(alsa_page.buffer()) == "alsa text"; }))
        << buffer_text(alsa_page.buffer());

    // A library without licences: nothing to switch between.
    d.pick(1);
    EXPECT_TRUE(d.switcher_titles().empty());

    // Back to Zstd: the page picked there before.
    d.pick(0);
    // Each library's stack keeps its visible page while other rows are picked.
    EXPECT_STREQ(gtk_stack_get_visible_child_name(d.m().packages().get(0).stack()), "GPL-2.0");

    // Escape hides it; presented again it shows the same library.
    d.pick(3);
    // Escape is simulated by emitting key-pressed on each key controller of the window; consumed
    // records whether any of them handled it.
    GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(d.window()));
    bool consumed = false;
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        auto* controller = static_cast<GObject*>(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_KEY(controller)) {
            gboolean handled = FALSE;
            g_signal_emit_by_name(controller, "key-pressed", GDK_KEY_Escape, 0u, GdkModifierType{}, &handled);
            consumed = consumed || handled;
        }
        // g_list_model_get_item returned a new reference.
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    EXPECT_TRUE(consumed);
    EXPECT_TRUE(vuq_ui_test::run_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(d.window())); }));
    d.present();
    // Hiding and presenting again keeps the row picked before.
    EXPECT_EQ(d.accented(), (std::vector<size_t>{3}));
    EXPECT_EQ(d.shown_stack(), GTK_WIDGET(d.m().packages().get(3).stack()));
}

TEST(LicencesDialog, WithoutReadableNoticesItSaysSo) {
    TempDir empty;
    TempDir only_broken;
    // A lone "[" cannot be parsed.
    write_file(only_broken / "broken.json", "[");
    TempDir no_json;
    write_file(no_json / "zlib.txt", notice_file({library("zlib", "1", "Zlib", {})}));
    struct Case {
        const char* name;
        std::optional<fs::path> dir;
    };
    // Four ways to have no readable notice, each shown in a fresh dialog.
    const Case cases[] = {
        {"empty folder", empty.path()},
        {"missing folder", empty / "missing"},
        {"only an unreadable file", only_broken.path()},
        {"no .json file", no_json.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dialog d(c.dir);
        d.present();
        // Each case ends in the not-found state with no rows.
        EXPECT_TRUE(d.m().not_found());
        EXPECT_EQ(d.m().packages().size(), 0u);
        EXPECT_FALSE(gtk_widget_get_visible(d.m().widgets().scrolled_window));
        EXPECT_TRUE(gtk_widget_get_visible(d.m().widgets().status_page));
        auto* page = ADW_STATUS_PAGE(d.m().widgets().status_page);
        EXPECT_STREQ(adw_status_page_get_title(page), "No licenses found from third party vendors");
        EXPECT_STREQ(adw_status_page_get_description(page),
                     "The directory containing the third party licenses cannot be found in the installation");
        EXPECT_STREQ(adw_status_page_get_icon_name(page), "warning");
        EXPECT_STREQ(gtk_window_get_title(d.window()), "Third party licenses");
        EXPECT_TRUE(d.switcher_titles().empty());
        // With no library there is no stack to show.
        EXPECT_EQ(d.shown_stack(), nullptr);
        if (std::string(c.name) == "empty folder") d.screenshot("licences-dialog-empty.png");
    }
}
