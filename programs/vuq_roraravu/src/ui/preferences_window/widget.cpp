// The preferences window's widgets: one page, a GStreamer group with its debug entry and a GLib
// group with the debug and messages-debug entries.

#include "ui/preferences_window/model.hpp"

#include "localization/localization.hpp"

#include <adwaita.h>

#include <functional>

namespace vuq_roraravu::ui::preferences_window {

namespace {

using Sender = vuq_ui_components::ComponentSender<PreferencesWindow>;
using Make = std::function<PreferencesWindowPrivateMsg(std::string)>;

// Every label of the window comes from the localization's "preferences-window" entry, looked up by
// attribute name.
std::string text(const char* attribute) {
    return localization::language_loader().get_attr("preferences-window", attribute);
}

GtkWidget* group(const char* title_attribute) {
    GtkWidget* made = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(made), text(title_attribute).c_str());
    return made;
}

// An entry row that sends its whole text on every change; connected after its first (empty) text.
AdwEntryRow* entry(GtkWidget* into, const char* title_attribute, const Sender& sender, Make make) {
    GtkWidget* row = adw_entry_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), text(title_attribute).c_str());
    // Set before the handler is connected below, so this first text sends no message.
    gtk_editable_set_text(GTK_EDITABLE(row), "");
    using Data = std::pair<vuq_ui_components::Sender<PreferencesWindowMsg>, Make>;
    // The pair of input sender and message maker lives on the heap as long as the connection does;
    // the destroy notify deletes it when the handler goes with the row.
    g_signal_connect_data(
        row, "notify::text", G_CALLBACK(+[](GObject* editable, GParamSpec*, gpointer d) {
            const auto& bound = *static_cast<Data*>(d);
            bound.first.send(
                PreferencesWindowMsg::PrivateMessage{bound.second(gtk_editable_get_text(GTK_EDITABLE(editable)))});
        }),
        new Data(sender.input_sender(), std::move(make)), [](gpointer d, GClosure*) { delete static_cast<Data*>(d); },
        GConnectFlags{});
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(into), row);
    return ADW_ENTRY_ROW(row);
}

}  // namespace

AdwPreferencesWindow* PreferencesWindow::init_root() { return ADW_PREFERENCES_WINDOW(adw_preferences_window_new()); }

PreferencesWindow::PreferencesWindow(Init, AdwPreferencesWindow* root, const Sender& sender)
    : sender_(sender), window_(root) {
    GtkWindow* window = GTK_WINDOW(root);
    gtk_window_set_modal(window, TRUE);
    // Closing only hides the window, so the same widgets and texts come back at the next Show.
    gtk_window_set_hide_on_close(window, TRUE);
    gtk_window_set_destroy_with_parent(window, TRUE);

    GtkWidget* page = adw_preferences_page_new();
    adw_preferences_window_add(root, ADW_PREFERENCES_PAGE(page));
    GtkWidget* gstreamer = group("gstreamer-title");
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(gstreamer));
    // Each entry gets a maker that wraps its text in its own private message kind, which update
    // uses to pick the preferences field to store it in.
    widgets_.gst_debug = entry(gstreamer, "gstreamer-debug-label", sender, [](std::string t) {
        return PreferencesWindowPrivateMsg{PreferencesWindowPrivateMsg::GstDebug{std::move(t)}};
    });
    GtkWidget* glib = group("glib-title");
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(glib));
    widgets_.g_debug = entry(glib, "glib-debug-label", sender, [](std::string t) {
        return PreferencesWindowPrivateMsg{PreferencesWindowPrivateMsg::GDebug{std::move(t)}};
    });
    widgets_.g_messages_debug = entry(glib, "glib-msg-debug-label", sender, [](std::string t) {
        return PreferencesWindowPrivateMsg{PreferencesWindowPrivateMsg::GMessagesDebug{std::move(t)}};
    });
}

}  // namespace vuq_roraravu::ui::preferences_window
