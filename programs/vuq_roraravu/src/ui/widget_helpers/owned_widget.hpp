#pragma once
// A widget that an editor row owns whether or not it sits in a container: the row takes the
// floating reference at creation (or a reference of its own), so taking the widget out of its group
// does not destroy it, and dropping the row releases it.
//
//   OwnedWidget row(adw_action_row_new());
//   adw_preferences_group_add(group, row.get());
//   adw_preferences_group_remove(group, row.get());   // still alive until `row` goes

#include <glib-object.h>

#include <utility>

typedef struct _GtkWidget GtkWidget;

namespace vuq_roraravu::ui::widget_helpers {

class OwnedWidget {
public:
    OwnedWidget() = default;
    explicit OwnedWidget(GtkWidget* widget) : widget_(widget) {
        if (widget_ != nullptr) g_object_ref_sink(widget_);
    }
    OwnedWidget(const OwnedWidget&) = delete;
    OwnedWidget& operator=(const OwnedWidget&) = delete;
    OwnedWidget(OwnedWidget&& other) noexcept : widget_(std::exchange(other.widget_, nullptr)) {}
    OwnedWidget& operator=(OwnedWidget&& other) noexcept {
        std::swap(widget_, other.widget_);
        return *this;
    }
    ~OwnedWidget() {
        if (widget_ != nullptr) g_object_unref(widget_);
    }

    GtkWidget* get() const { return widget_; }

private:
    GtkWidget* widget_ = nullptr;
};

}  // namespace vuq_roraravu::ui::widget_helpers
