/*
 * Escape-key handling for windows. add_escape_handler attaches a key controller whose
 * std::function lives on the heap and is freed when the signal connection goes. close_on_escape
 * uses that to close the window. It reaches the window through a weak reference, because the
 * controller belongs to the window itself.
 */
#include "vuq_ui_components/keys.hpp"

#include "vuq_base/panic.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace vuq_ui_components {

namespace {

gboolean on_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer data) {
    vuq_base::PanicAbortGuard guard;
    // FALSE lets every other key go on to other handlers, and TRUE stops Escape here.
    if (keyval != GDK_KEY_Escape) return FALSE;
    (*static_cast<std::function<void()>*>(data))();
    return TRUE;
}

}  // namespace

void add_escape_handler(GtkWidget* window, std::function<void()> on_escape) {
    GtkEventController* controller = gtk_event_controller_key_new();
    // The callback is heap-owned by the connection and deleted by the destroy notify when the
    // controller goes.
    g_signal_connect_data(
        controller, "key-pressed", G_CALLBACK(on_key_pressed), new std::function<void()>(std::move(on_escape)),
        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags{});
    gtk_widget_add_controller(window, controller);
}

void close_on_escape(GtkWidget* window) {
    // Shared so that every copy of the lambda uses one weak reference, which is cleared and freed
    // with the last copy.
    auto weak = std::shared_ptr<GWeakRef>(g_new0(GWeakRef, 1), [](GWeakRef* w) {
        g_weak_ref_clear(w);
        g_free(w);
    });
    g_weak_ref_init(weak.get(), window);
    add_escape_handler(window, [weak] {
        // Null once the window is finalized. Otherwise it holds a strong reference for the call,
        // which is dropped after closing.
        if (gpointer target = g_weak_ref_get(weak.get())) {
            gtk_window_close(GTK_WINDOW(target));
            g_object_unref(target);
        }
    });
}

}  // namespace vuq_ui_components
