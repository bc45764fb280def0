#pragma once
// Key presses delivered to a window's key controllers as GTK would deliver them.
//
//   EXPECT_TRUE(vuq_roraravu_test::press(window, GDK_KEY_Escape));   // a controller consumed it

#include <gtk/gtk.h>

namespace vuq_roraravu_test {

// Presses `keyval` on the key controllers of `window`; true when one consumed it.
inline bool press(GtkWidget* window, guint keyval) {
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

}  // namespace vuq_roraravu_test
