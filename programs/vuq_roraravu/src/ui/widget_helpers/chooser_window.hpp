#pragma once
// The window of a chooser (source, encoder): modal, hidden instead of destroyed when closed, gone
// with its parent. Escape and the close button cancel: the window hides at once and `on_cancel`
// runs, once per showing, however often the key is pressed before the component gets to it.
//
//   widget_helpers::setup_chooser_window(GTK_WINDOW(root), [s = sender] {
//       s.output(Output::Cancel{});
//       s.input(Msg::PrivateMessage{PrivateMsg::Hide{}});
//   });
//   // a row's "activated":
//   if (!widget_helpers::take_choice(GTK_WINDOW(root))) return;   // hidden: chosen already

#include <functional>
#include <string>

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace vuq_roraravu::ui::widget_helpers {

void setup_chooser_window(GtkWindow* window, std::function<void()> on_cancel);

// Hides the window; false when it was hidden already (a second activation before the component
// handled the first).
bool take_choice(GtkWindow* window);

// An activatable row offering one element or device. The texts come from plug-ins and devices and
// are shown as they are, never as markup.
GtkWidget* choice_row(const std::string& title, const std::string& subtitle);

}  // namespace vuq_roraravu::ui::widget_helpers
