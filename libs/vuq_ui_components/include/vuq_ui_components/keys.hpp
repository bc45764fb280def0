#pragma once
// The Escape key of a dialog: a key controller on `window` calls `on_escape` when Escape is pressed
// and consumes the event; every other key goes on to the widgets unchanged.
//
//   vuq_ui_components::add_escape_handler(GTK_WIDGET(window), [s = sender] { s.input(Msg{Hide{}}); });

#include <functional>

typedef struct _GtkWidget GtkWidget;

namespace vuq_ui_components {

void add_escape_handler(GtkWidget* window, std::function<void()> on_escape);

// The same for a window that only closes on Escape: through a weak reference, so a handler that
// outlives the window does nothing.
void close_on_escape(GtkWidget* window);

}  // namespace vuq_ui_components
