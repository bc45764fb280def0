/*
 * Holds one strong GObject reference to a widget, or none when the pointer is null. Constructing
 * and copying take a reference, moving transfers it and leaves the source null, and destruction
 * drops it. Assignment takes its argument by value and swaps, so the reference to the old widget
 * is released when that argument is destroyed.
 */
#include "vuq_ui_components/widget_ref.hpp"

#include <gtk/gtk.h>

#include <utility>

namespace vuq_ui_components {

WidgetRef::WidgetRef(GtkWidget* widget) : widget_(widget) {
    if (widget_ != nullptr) g_object_ref(widget_);
}

WidgetRef::WidgetRef(const WidgetRef& other) : WidgetRef(other.widget_) {}

WidgetRef::WidgetRef(WidgetRef&& other) noexcept : widget_(std::exchange(other.widget_, nullptr)) {}

WidgetRef& WidgetRef::operator=(WidgetRef other) noexcept {
    std::swap(widget_, other.widget_);
    return *this;
}

WidgetRef::~WidgetRef() {
    if (widget_ != nullptr) g_object_unref(widget_);
}

vuq_base::DebugNode debug_node(const WidgetRef& widget) {
    const char* type = widget.get() != nullptr ? G_OBJECT_TYPE_NAME(widget.get()) : "None";
    return vuq_base::DebugNode::record("Widget", {{"type", vuq_base::DebugNode::atom(type)}});
}

}  // namespace vuq_ui_components
