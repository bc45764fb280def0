/*
 * Holds the process's one GtkApplication, set once from any thread, and runs it. run_application
 * panics unless set_main_application was called first. During the "startup" signal it builds the
 * root component from the given factory and registers its window. During "activate" it presents
 * the active window. When the run ends it drops the root component and then drains the main loop
 * within a deadline. drain_main_context and wait_for_blocking_jobs wait, each with a bound, for
 * the main loop and for the background pool, and log a warning when the bound runs out.
 */
#include "vuq_ui_components/application.hpp"

#include "blocking_pool.hpp"

#include "vuq_base/logging.hpp"
#include "vuq_base/panic.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <optional>

namespace vuq_ui_components {

namespace {

constexpr std::string_view kTarget = "vuq_ui_components::application";

// Null until set_main_application succeeds. It is atomic so that setting and reading it need no
// lock across threads.
std::atomic<GtkApplication*> g_main_application{nullptr};

// Lives on run_application's stack, and its address is the user data of both signal handlers. It
// is valid only while g_application_run runs, so the handlers are disconnected before it goes.
struct RunState {
    std::move_only_function<detail::RootComponent()> start;
    std::optional<detail::RootComponent> root;
};

void on_startup(GApplication* application, gpointer data) {
    vuq_base::PanicAbortGuard guard;
    auto& state = *static_cast<RunState*>(data);
    // The root is built inside "startup" rather than before the run, because GTK is not ready for
    // windows until the application has started.
    state.root = state.start();
    gtk_application_add_window(GTK_APPLICATION(application), GTK_WINDOW(state.root->window));
}

void on_activate(GApplication* application, gpointer) {
    vuq_base::PanicAbortGuard guard;
    // Null when no window is registered yet. A second activation presents the existing window
    // instead of building another one.
    if (GtkWindow* window = gtk_application_get_active_window(GTK_APPLICATION(application))) {
        gtk_window_present(window);
    }
}

}  // namespace

void set_main_application(GtkApplication* application) {
    GtkApplication* expected = nullptr;
    // Only a change from null succeeds, so a second call panics even when it passes the same
    // pointer.
    if (!g_main_application.compare_exchange_strong(expected, application)) {
        vuq_base::panic("The main application is set already");
    }
}

GtkApplication* main_application() { return g_main_application.load(); }

// The deadline is checked before each iteration. With 2000 ms it returns false at the first check
// past the end while work is still pending, and true as soon as nothing is pending. One slow
// iteration can therefore overshoot the bound.
bool drain_main_context(std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (g_main_context_pending(nullptr)) {
        if (std::chrono::steady_clock::now() >= end) {
            VUQ_WARN(kTarget, "The main loop still had work after {} ms at the end of the run", deadline.count());
            return false;
        }
        // Non-blocking (FALSE): with nothing ready it returns at once instead of waiting.
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

bool wait_for_blocking_jobs(std::chrono::milliseconds deadline) {
    if (detail::BlockingPool::instance().wait_idle(deadline)) return true;
    VUQ_WARN(kTarget, "Background jobs still ran after {} ms at the end of the run", deadline.count());
    return false;
}

namespace detail {

void run_application(std::move_only_function<RootComponent()> start) {
    GtkApplication* application = main_application();
    if (application == nullptr) vuq_base::panic("The main application is not set");
    RunState state{std::move(start), std::nullopt};
    const gulong startup = g_signal_connect(application, "startup", G_CALLBACK(on_startup), &state);
    const gulong activate = g_signal_connect(application, "activate", G_CALLBACK(on_activate), &state);
    // GTK and GApplication never see the process arguments.
    g_application_run(G_APPLICATION(application), 0, nullptr);
    // Disconnected so that a later run of the same application never reaches the stack state that
    // is about to go.
    g_signal_handler_disconnect(application, startup);
    g_signal_handler_disconnect(application, activate);
    // Every model is destroyed here (the preferences are written by theirs), then what the end
    // of the components left on the main loop is handled, within a bound.
    state.root.reset();
    // The result is ignored, because a timeout is only logged.
    drain_main_context(std::chrono::seconds(2));
}

}  // namespace detail

}  // namespace vuq_ui_components
