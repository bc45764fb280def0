#pragma once
// The widgets both report dialogs are made of: the window frame with its page stack, status pages
// with rows of actions, the report file chooser's settings, presenting for an owner's window.

#include <functional>
#include <string>
#include <vector>

#include "vuq_investigator/report_dialog.hpp"
#include "vuq_ui_components/native_dialogs.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

namespace vuq_investigator::report_dialog::widgets {

// The dialog's text: its title (attribute none) or one attribute.
std::string text(Kind kind, const char* attribute);

// The window (titled, modal, hidden on close, 800 wide and at least `height` high) with a header bar
// and the page stack below it.
GtkStack* build_frame(AdwWindow* root, Kind kind, int height);

AdwStatusPage* status_page(const std::string& title, const std::string& description_markup,
                           const char* css_class = nullptr);
// The page's actions: one preferences group of rows, as the page's child. Returns the group.
GtkWidget* add_rows(AdwStatusPage* page, std::vector<GtkWidget*> rows);

enum class Icon { None, Suffix, Prefix };
// An activatable row that calls `activated`.
GtkWidget* action_row(const std::string& title, Icon icon, const char* icon_name, std::function<void()> activated);

// The save chooser: ZIP archives first, then all files; folders can be made.
vuq_ui_components::native_dialogs::FileDialogSettings chooser_settings(Kind kind);
// Its buttons: "Save" and "Cancel".
void label_chooser_buttons(GtkFileChooserNative* chooser);

// The window that holds `widget` (the widget itself when it is one), or none.
GtkWindow* window_of(GtkWidget* widget);

// Shows the start page without animation and presents the dialog (and later the chooser) for the
// window of `parent`; without one, both lose their transient parent.
void present(GtkWindow* dialog, GtkNativeDialog* chooser, GtkStack* stack, GtkWidget* start_page, GtkWidget* parent);

void switch_to(GtkStack* stack, GtkWidget* page, GtkStackTransitionType transition);

}  // namespace vuq_investigator::report_dialog::widgets
