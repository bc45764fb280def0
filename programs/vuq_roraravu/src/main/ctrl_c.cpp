#include "main/ctrl_c.hpp"

#include "ui/test_dialog/test_dialog.hpp"

#include "vuq_base/logging.hpp"
#include "vuq_base/panic.hpp"
#include "vuq_ui_components/application.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <thread>

namespace vuq_roraravu::main {

namespace {

sigset_t quit_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

void quit_now() {
    if (GtkApplication* application = vuq_ui_components::main_application()) {
        g_application_quit(G_APPLICATION(application));
    }
}

gboolean quit_application(gpointer) {
    vuq_base::PanicAbortGuard guard;
    // A running test recording is stopped as Stop does, so its last file is finished; the wait is
    // bounded, and a child still there afterwards is killed as the dialog goes. A second signal,
    // or a close of the window, while it finishes its file: the user does not want to wait, and
    // the end quits at once.
    ui::test_dialog::end_tests_then(ui::test_dialog::kEndOfRunLimit, &quit_now);
    return G_SOURCE_REMOVE;
}

void ctrl_c_thread(sigset_t set) {
    for (;;) {
        int received = 0;
        if (sigwait(&set, &received) != 0) vuq_base::panic("Critical system error while waiting for Ctrl-C");
        VUQ_INFO("vuq_roraravu", "received Ctrl+C");
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, quit_application, nullptr, nullptr);
    }
}

} // namespace

vuq_base::Result<void> block_quit_signals() {
    const sigset_t set = quit_signals();
    if (const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
        return vuq_base::fail(vuq_base::Error::os(error).context("Error setting Ctrl-C handler"));
    }
    return {};
}

vuq_base::Result<void> install_ctrl_c_handler() {
    if (auto blocked = block_quit_signals(); !blocked) return blocked;
    vuq_base::spawn_named_thread("ctrl-c", [set = quit_signals()] { ctrl_c_thread(set); }).detach();
    return {};
}

} // namespace vuq_roraravu::main
