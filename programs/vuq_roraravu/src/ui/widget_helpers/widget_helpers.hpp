#pragma once
// Small widget operations the front end's components share.
//
//   widget_helpers::add_escape_handler(GTK_WIDGET(window), [s = sender] { s.input(Msg{Hide{}}); });
//   if (auto opened = widget_helpers::open_file(log_file); !opened) show(opened.error());

#include <filesystem>
#include <functional>

#include "vuq_base/error.hpp"

typedef struct _GtkWidget GtkWidget;

namespace vuq_roraravu::ui::widget_helpers {

// The Escape key of a dialog: a key controller on `window` calls `on_escape` when Escape is pressed
// and consumes the event; every other key goes on to the widgets unchanged.
void add_escape_handler(GtkWidget* window, std::function<void()> on_escape);

// Opens the file with the desktop's default application for it. A failure comes with the context
// "Cannot open file <path>".
vuq_base::Result<void> open_file(const std::filesystem::path& path);

} // namespace vuq_roraravu::ui::widget_helpers
