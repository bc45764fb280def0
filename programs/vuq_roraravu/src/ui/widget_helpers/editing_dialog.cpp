/*
 * Sets up editing dialogs whose close paths, Escape and close request, all call one on_close
 * callback, which hides the dialog with hide_editing_dialog and then reads the editors. The
 * close-request handler keeps a heap copy of the callback, deleted with the handler, and returns
 * TRUE so GTK does not hide the window itself before the editors are read. add_editing_page wraps
 * one preferences group in its own page.
 */
#include "ui/widget_helpers/editing_dialog.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

#include "ui/widget_helpers/widget_helpers.hpp"

namespace vuq_roraravu::ui::widget_helpers {

void setup_editing_dialog(GtkWindow* window, std::function<void()> on_close) {
    gtk_window_set_modal(window, TRUE);
    gtk_window_set_hide_on_close(window, TRUE);
    gtk_window_set_destroy_with_parent(window, TRUE);
    // on_close is copied here, by the by-value parameter, before the move below empties it.
    add_escape_handler(GTK_WIDGET(window), on_close);
    g_signal_connect_data(
        window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return TRUE;  // the dialog hides itself when it has read its editors
        }),
        new std::function<void()>(std::move(on_close)),
        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags{});
}

bool hide_editing_dialog(GtkWindow* window) {
    // A hidden window means this showing's values were already delivered, so nothing is read
    // twice.
    if (!gtk_widget_get_visible(GTK_WIDGET(window))) return false;
    gtk_window_set_focus(window, nullptr);
    gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
    return true;
}

void add_editing_page(AdwPreferencesWindow* window, GtkWidget* group, const char* title, const char* icon_name) {
    GtkWidget* page = adw_preferences_page_new();
    if (title != nullptr) adw_preferences_page_set_title(ADW_PREFERENCES_PAGE(page), title);
    adw_preferences_page_set_icon_name(ADW_PREFERENCES_PAGE(page), icon_name);
    // The group goes into the new page, then the page into the window, so the page is added whole.
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group));
    adw_preferences_window_add(window, ADW_PREFERENCES_PAGE(page));
}

}  // namespace vuq_roraravu::ui::widget_helpers
