// The shared widget operations on real widgets: the Escape key of a dialog and opening a file with
// the desktop's default application.

#include "ui/widget_helpers/widget_helpers.hpp"

#include <vuq_roraravu_test/front_end.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace {

// Presses `keyval` on the key controllers of `window` as GTK would; true when one consumed it.
bool press(GtkWidget* window, guint keyval) {
    GListModel* controllers = gtk_widget_observe_controllers(window);
    bool consumed = false;
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        auto* controller = static_cast<GObject*>(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_KEY(controller)) {
            gboolean handled = FALSE;
            g_signal_emit_by_name(controller, "key-pressed", keyval, 0u, GdkModifierType{}, &handled);
            consumed = consumed || handled;
        }
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    return consumed;
}

}  // namespace

TEST(WidgetHelpers, EscapeReachesTheDialogAndOtherKeysGoOnToTheWidgets) {
    vuq_roraravu_test::FrontEnd::get();
    GtkWidget* window = gtk_window_new();
    g_object_ref_sink(window);
    int escapes = 0;
    vuq_roraravu::ui::widget_helpers::add_escape_handler(window, [&] { ++escapes; });

    EXPECT_FALSE(press(window, GDK_KEY_a));
    EXPECT_FALSE(press(window, GDK_KEY_Return));
    EXPECT_EQ(escapes, 0);
    EXPECT_TRUE(press(window, GDK_KEY_Escape));
    EXPECT_EQ(escapes, 1);

    gtk_window_destroy(GTK_WINDOW(window));
    g_object_unref(window);
}

TEST(WidgetHelpers, AFileNoApplicationCanOpenGivesTheOpenFileContext) {
    vuq_roraravu_test::FrontEnd::get();
    vuq_test::TempDir dir;
    const auto path = dir.path() / "no-application-for.this-kind";
    vuq_test::write_file(path, std::string("\x01\x02\x03 not a known kind", 21));
    auto opened = vuq_roraravu::ui::widget_helpers::open_file(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "Cannot open file " + path.string());
    EXPECT_EQ(opened.error().chain().size(), 2u);
}
