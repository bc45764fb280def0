// The main-loop side of the component layer: scheduling a component's queue, timers, root
// widgets, and the blocking pool.

#include "vuq_ui_components/component.hpp"

#include "blocking_pool.hpp"

#include "vuq_base/panic.hpp"

#include <gtk/gtk.h>

namespace vuq_ui_components::detail {

using vuq_base::PanicAbortGuard;

// Reaches Dispatcher's private lock and flag so that the idle callback can clear the scheduled
// mark.
struct DispatchAccess {
    static void unschedule(Dispatcher& dispatcher) {
        std::lock_guard lock(dispatcher.mutex_);
        dispatcher.scheduled_ = false;
    }
};

namespace {

// Holds only a weak pointer, so a dispatcher destroyed before the idle source runs is skipped. The
// source is removed after one round either way.
gboolean dispatch_on_idle(gpointer data) {
    PanicAbortGuard guard;
    if (auto owner = static_cast<std::weak_ptr<Dispatcher>*>(data)->lock()) {
        // Cleared first: what arrives while the queue is handled schedules another round.
        DispatchAccess::unschedule(*owner);
        owner->dispatch();
    }
    return G_SOURCE_REMOVE;
}

// Destroy notify of the idle source: the weak pointer is freed whether or not the callback ran.
void delete_weak(gpointer data) { delete static_cast<std::weak_ptr<Dispatcher>*>(data); }

using Callback = std::move_only_function<void()>;

gboolean run_once(gpointer data) {
    PanicAbortGuard guard;
    (*static_cast<Callback*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_callback(gpointer data) { delete static_cast<Callback*>(data); }

}  // namespace

void Dispatcher::schedule() {
    {
        std::lock_guard lock(mutex_);
        // At most one idle source is pending per dispatcher; later calls return until
        // dispatch_on_idle clears the flag.
        if (scheduled_) return;
        scheduled_ = true;
    }
    // weak_from_this is empty unless the dispatcher is owned by a shared_ptr, and then the round
    // never runs.
    g_idle_add_full(G_PRIORITY_DEFAULT, dispatch_on_idle, new std::weak_ptr<Dispatcher>(weak_from_this()),
                    delete_weak);
}

void spawn_blocking(std::move_only_function<void()> job) { BlockingPool::instance().spawn(std::move(job)); }

void call_after(std::chrono::milliseconds delay, std::move_only_function<void()> callback) {
    // Negative delays clamp to zero, so −5 ms fires on the next timeout check.
    const auto ms = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(0, delay.count()));
    g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_once, new Callback(std::move(callback)), delete_callback);
}

// Sinks a floating widget or adds a reference, so the holder always owns one reference.
RootHolder::RootHolder(GtkWidget* widget) : widget_(widget) {
    if (widget_ == nullptr) return;
    g_object_ref_sink(widget_);
    if (GTK_IS_WINDOW(widget_)) {
        // A window the user closed without hide-on-close is destroyed already; it must not be
        // destroyed twice.
        destroyed_ = std::make_shared<bool>(false);
        // The closure keeps its own copy of the flag, so it stays valid however long the holder
        // lives.
        g_signal_connect_data(
            widget_, "destroy",
            G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<std::shared_ptr<bool>*>(flag)->get() = true; }),
            new std::shared_ptr<bool>(destroyed_),
            [](gpointer flag, GClosure*) { delete static_cast<std::shared_ptr<bool>*>(flag); }, GConnectFlags{});
    }
}

RootHolder::~RootHolder() {
    if (widget_ == nullptr) return;
    // Destroyed only if it is not already destroyed, then the holder's own reference is dropped.
    if (destroyed_ && !*destroyed_) gtk_window_destroy(GTK_WINDOW(widget_));
    g_object_unref(widget_);
}

}  // namespace vuq_ui_components::detail
