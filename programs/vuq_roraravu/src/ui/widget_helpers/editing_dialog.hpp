#pragma once
// The window of an editing dialog (capabilities, advanced source, advanced encoder): modal, hidden
// instead of destroyed when closed, gone with its parent. Every way of closing it (the close
// button, Escape, a close request) calls `on_close`, which hides it with `hide_editing_dialog` and
// delivers the edited values: there is no cancel.
//
//   widget_helpers::setup_editing_dialog(GTK_WINDOW(root), [s = sender.input_sender()] { s.send(Msg{Hide}); });
//   ...
//   if (!widget_helpers::hide_editing_dialog(GTK_WINDOW(root))) return;   // then read the editors

#include <functional>

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _AdwPreferencesWindow AdwPreferencesWindow;

namespace vuq_roraravu::ui::widget_helpers {

void setup_editing_dialog(GtkWindow* window, std::function<void()> on_close);

// Takes the focus off the editors first, so a number typed into a spin button is taken in before
// its value is read, then hides the window. False when it was hidden already: a second close
// request (Escape pressed twice before the first was handled) has nothing left to deliver, and
// reading the emptied editors again would hand back a blank result.
bool hide_editing_dialog(GtkWindow* window);

// Adds a page holding `group` to the dialog; a null title leaves the page untitled.
void add_editing_page(AdwPreferencesWindow* window, GtkWidget* group, const char* title, const char* icon_name);

}  // namespace vuq_roraravu::ui::widget_helpers
