/*
 * Sets up a chooser's window so that Escape and the close button share one cancel path. Both go
 * through take_choice, which hides the window and reports whether it was still visible, so the
 * cancel callback runs at most once per showing. The close-request handler owns a heap copy of the
 * callback, deleted with the handler, while the Escape handler captures a copy of its own.
 */
#include "ui/widget_helpers/chooser_window.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

#include "ui/widget_helpers/widget_helpers.hpp"

namespace vuq_roraravu::ui::widget_helpers {

namespace {

gboolean on_close_request(GtkWindow* window, gpointer data) {
    // Returning TRUE below keeps GTK from handling the close itself. A close request on a window
    // that take_choice already hid calls nothing.
    if (take_choice(window)) (*static_cast<std::function<void()>*>(data))();
    return TRUE;  // hidden by the component, never destroyed
}

}  // namespace

void setup_chooser_window(GtkWindow* window, std::function<void()> on_cancel) {
    gtk_window_set_modal(window, TRUE);
    gtk_window_set_hide_on_close(window, TRUE);
    gtk_window_set_destroy_with_parent(window, TRUE);
    // The lambda copies on_cancel before it is moved into the close-request handler below; in the
    // other order the lambda would hold an empty function.
    add_escape_handler(GTK_WIDGET(window), [window, on_cancel] {
        if (take_choice(window)) on_cancel();
    });
    g_signal_connect_data(
        window, "close-request", G_CALLBACK(on_close_request), new std::function<void()>(std::move(on_cancel)),
        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags{});
}

bool take_choice(GtkWindow* window) {
    // Visibility is the only record of whether this showing was settled. Escape pressed twice
    // makes the first call hide and return true, and the second return false.
    if (!gtk_widget_get_visible(GTK_WIDGET(window))) return false;
    gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
    return true;
}

GtkWidget* choice_row(const std::string& title, const std::string& subtitle) {
    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title.c_str());
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row), subtitle.c_str());
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), TRUE);
    return row;
}

}  // namespace vuq_roraravu::ui::widget_helpers
