#pragma once
// The application: the main GtkApplication, its root component, and the orderly end of a run.
//
//   vuq_ui_components::set_main_application(GTK_APPLICATION(adw_application_new(id, G_APPLICATION_FLAGS_NONE)));
//   vuq_ui_components::run_application<MainWindow>(init);
//
// run_application runs the main application without arguments. When the application starts up it
// launches the root component, whose root must be a window, and adds that window to the
// application; on activation it presents the application's active window. The run returns when
// the application quits (last window closed, or g_application_quit). Then the root component is
// shut down, which destroys every model, and the main context handles what is still pending,
// within a deadline.

#include <chrono>
#include <functional>
#include <memory>

#include "vuq_ui_components/component.hpp"

typedef struct _GtkApplication GtkApplication;

namespace vuq_ui_components {

// The application that the run uses and that quitting (Ctrl-C) quits. Set once, before the run.
void set_main_application(GtkApplication* application);
// None before set_main_application.
GtkApplication* main_application();

// Handles what the default main context has pending, until nothing is left or `deadline` has
// passed; returns false (and logs it) when the deadline ended it.
bool drain_main_context(std::chrono::milliseconds deadline);

// Waits until the blocking pool runs no job, at most `deadline`; false when jobs still run.
bool wait_for_blocking_jobs(std::chrono::milliseconds deadline);

namespace detail {

struct RootComponent {
    std::shared_ptr<void> owner;  // keeps the component alive; released to shut it down
    GtkWidget* window = nullptr;
};

void run_application(std::move_only_function<RootComponent()> start);

}  // namespace detail

template <Component C>
    requires HasRoot<C>
void run_application(typename C::Init init) {
    detail::run_application([init = std::move(init)]() mutable {
        auto controller = std::make_shared<Controller<C>>(launch<C>(std::move(init)).detach());
        GtkWidget* window = controller->widget();
        return detail::RootComponent{std::move(controller), window};
    });
}

}  // namespace vuq_ui_components
