// Pieces of the start-up: GLib's messages in the log, the application icon, a German desktop.

#include "main/glib_log.hpp"
#include "main/resources.hpp"

#include <vuq_roraravu_test/front_end.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

using vuq_base::logging::Level;

// Each case pairs a GLib domain and flags with the level and target glib_record must give. Without
// a domain the target is glib:: plus the level's name; with a domain, that domain follows after
// another ::. GLib's message level becomes Trace, and critical joins error at Error.
TEST(StartUp, GlibMessagesBecomeRecordsOfTheirLevelAndDomain) {
    struct Case {
        const char* domain;
        GLogLevelFlags flags;
        Level level;
        std::string target;
    };
    const Case cases[] = {
        {nullptr, G_LOG_LEVEL_ERROR, Level::Error, "glib::error"},
        {nullptr, G_LOG_LEVEL_CRITICAL, Level::Error, "glib::critical"},
        {nullptr, G_LOG_LEVEL_WARNING, Level::Warn, "glib::warning"},
        {nullptr, G_LOG_LEVEL_MESSAGE, Level::Trace, "glib::message"},
        {nullptr, G_LOG_LEVEL_INFO, Level::Info, "glib::info"},
        {nullptr, G_LOG_LEVEL_DEBUG, Level::Debug, "glib::debug"},
        {"Gtk", G_LOG_LEVEL_WARNING, Level::Warn, "glib::warning::Gtk"},
        {"Gtk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MESSAGE | G_LOG_FLAG_RECURSION), Level::Trace,
         "glib::message::Gtk"},
    };
    // The last case adds G_LOG_FLAG_RECURSION to a message and still expects Trace and
    // glib::message::Gtk, so that flag bit changes neither the level nor the target.
    for (const auto& c : cases) {
        const auto record = vuq_roraravu::main::glib_record(c.domain, c.flags);
        // The target is streamed with the level check so that a failure names its case.
        EXPECT_EQ(record.level, c.level) << c.target;
        EXPECT_EQ(record.target, c.target);
    }

    // Through GLib's own calls into the front end's log.
    const auto& fe = vuq_roraravu_test::FrontEnd::get();
    // These go through g_log itself rather than glib_record, and the front end's log shows each
    // record as LEVEL [target] text.
    g_log(nullptr, G_LOG_LEVEL_WARNING, "a warning without domain");
    g_log("Gtk", G_LOG_LEVEL_MESSAGE, "a message of GTK");
    const std::string log = fe.read_log();
    EXPECT_NE(log.find("WARN [glib::warning] a warning without domain"), std::string::npos) << log;
    EXPECT_NE(log.find("TRACE [glib::message::Gtk] a message of GTK"), std::string::npos) << log;
}

TEST(StartUp, TheApplicationIconComesFromTheProgramsBundle) {
    vuq_roraravu_test::FrontEnd::get();
    vuq_roraravu::main::register_resources();
    // The second call must still leave the icon in the display's theme and as the default window
    // icon.
    vuq_roraravu::main::set_up_icons();
    vuq_roraravu::main::set_up_icons();
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    EXPECT_TRUE(gtk_icon_theme_has_icon(theme, vuq_roraravu::main::kApplicationId));
    EXPECT_STREQ(gtk_window_get_default_icon_name(), vuq_roraravu::main::kApplicationId);
    // The 128 px lookup at scale 1 has to resolve to the SVG inside the registered resource
    // bundle.
    GtkIconPaintable* icon =
        gtk_icon_theme_lookup_icon(theme, vuq_roraravu::main::kApplicationId, nullptr, 128, 1, GTK_TEXT_DIR_NONE,
                                   GtkIconLookupFlags{});
    // The file and the URI string are both new references owned here, hence the g_free and the two
    // unrefs below.
    GFile* file = gtk_icon_paintable_get_file(icon);
    ASSERT_NE(file, nullptr);
    char* uri = g_file_get_uri(file);
    EXPECT_STREQ(uri, "resource:///com/tarvelo/vuq/roraravu/icons/scalable/apps/com.tarvelo.vuq.roraravu.svg");
    g_free(uri);
    g_object_unref(file);
    g_object_unref(icon);
}

TEST(StartUp, AGermanDesktopSeesTheEnglishTexts) {
    const vuq_roraravu_test::TempDir dir;
    const auto& root = dir.path();
    const std::string zip = (root / "bericht.zip").native();
    // The binary runs as its own process, with HOME and the XDG directories inside the temporary
    // directory and a German locale; its success line must still be English, with the path between
    // Unicode isolate marks.
    const auto ran = vuq_roraravu_test::run_program(
        {VUQ_FRONTEND_BINARY, "--export-report", zip},
        {{"HOME", (root / "home").native()}, {"XDG_DATA_HOME", (root / "data").native()},
         {"XDG_CONFIG_HOME", (root / "config").native()}, {"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "de"}});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(ran.out.ends_with("The report was successfully saved to '\u2068" + zip + "\u2069'\n")) << ran.out;
}
