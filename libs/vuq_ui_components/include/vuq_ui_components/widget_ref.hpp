#pragma once
// A widget handed to another component in a message (the window a dialog is shown for): the
// message holds a reference of its own, so the widget stays valid until the receiver is done.
//
//   report_dialog.emit(CreateReportDialogMsg::Present{WidgetRef(GTK_WIDGET(window))});
//   gtk_window_set_transient_for(dialog, GTK_WINDOW(gtk_widget_get_root(present.widget.get())));

#include "vuq_base/debug_text.hpp"

typedef struct _GtkWidget GtkWidget;

namespace vuq_ui_components {

class WidgetRef {
public:
    // Takes a reference of its own on `widget`.
    explicit WidgetRef(GtkWidget* widget);
    WidgetRef(const WidgetRef& other);
    WidgetRef(WidgetRef&& other) noexcept;
    WidgetRef& operator=(WidgetRef other) noexcept;
    ~WidgetRef();

    GtkWidget* get() const { return widget_; }

    // The same widget.
    friend bool operator==(const WidgetRef& a, const WidgetRef& b) { return a.widget_ == b.widget_; }

private:
    GtkWidget* widget_ = nullptr;
};

// Widget { type: AdwApplicationWindow }
vuq_base::DebugNode debug_node(const WidgetRef& widget);

}  // namespace vuq_ui_components
