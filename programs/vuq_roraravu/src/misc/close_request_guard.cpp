/*
 * Implements the close guard through two window signals. The close-request handler reads a shared
 * flag, and while closing is not allowed it sends the component's request and returns TRUE, which
 * stops the close. The notify::visible handler clears the flag each time the window becomes
 * visible. close() sets the flag and closes the window itself.
 */
#include "misc/close_request_guard.hpp"

#include <gtk/gtk.h>

namespace vuq_roraravu::misc {

// A reference on the guarded window; the handlers go with it.
struct CloseRequestGuard::WindowRef {
    GtkWindow* window = nullptr;
    gulong close_handler = 0;
    gulong visible_handler = 0;

    // Disconnecting both handlers releases their closures, whose destroy notifiers delete the
    // std::function objects, and only then is the window reference dropped.
    ~WindowRef() {
        g_signal_handler_disconnect(window, close_handler);
        g_signal_handler_disconnect(window, visible_handler);
        g_object_unref(window);
    }
};

CloseRequestGuard::CloseRequestGuard()
    : flag_(std::make_shared<Flag>()), window_(std::make_shared<std::shared_ptr<WindowRef>>()) {}

void CloseRequestGuard::connect_impl(GtkWindow* window, std::function<void()> request) {
    std::weak_ptr<Flag> weak_flag = flag_;
    auto* on_close = new std::function<gboolean()>([weak_flag, request = std::move(request)]() -> gboolean {
        auto flag = weak_flag.lock();
        // Every guard copy is gone, so nothing can allow the close later; GTK closes the window.
        if (!flag) return FALSE;
        bool allowed = false;
        {
            std::lock_guard lock(flag->mutex);
            allowed = flag->close_allowed;
        }
        if (allowed) return FALSE;
        request();
        return TRUE;
    });
    auto* on_visible = new std::function<void(GtkWidget*)>([weak_flag](GtkWidget* widget) {
        auto flag = weak_flag.lock();
        // Hiding the window also triggers this notify, but only a change to visible clears the
        // flag.
        if (!flag || !gtk_widget_is_visible(widget)) return;
        std::lock_guard lock(flag->mutex);
        flag->close_allowed = false;
    });

    auto ref = std::make_shared<WindowRef>();
    ref->window = GTK_WINDOW(g_object_ref(window));
    ref->close_handler = g_signal_connect_data(
        window, "close-request",
        G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
            vuq_base::PanicAbortGuard guard;
            return (*static_cast<std::function<gboolean()>*>(data))();
        }),
        on_close, [](gpointer data, GClosure*) { delete static_cast<std::function<gboolean()>*>(data); },
        GConnectFlags{});
    ref->visible_handler = g_signal_connect_data(
        window, "notify::visible",
        G_CALLBACK(+[](GtkWidget* widget, GParamSpec*, gpointer data) {
            vuq_base::PanicAbortGuard guard;
            (*static_cast<std::function<void(GtkWidget*)>*>(data))(widget);
        }),
        on_visible, [](gpointer data, GClosure*) { delete static_cast<std::function<void(GtkWidget*)>*>(data); },
        GConnectFlags{});
    *window_ = std::move(ref);
}

void CloseRequestGuard::close() {
    {
        std::lock_guard lock(flag_->mutex);
        flag_->close_allowed = true;
    }
    // Not under the lock: GTK asks the close-request handler, which reads the flag.
    if (*window_) gtk_window_close((*window_)->window);
}

bool CloseRequestGuard::is_close_allowed() const {
    std::lock_guard lock(flag_->mutex);
    return flag_->close_allowed;
}

}  // namespace vuq_roraravu::misc
