#pragma once
// The main window as a user meets it, for the tests that drive it: one window as the program opens
// it (real widgets on the private display, the shared service child behind it), and the clicks,
// answers and looks a person gives it.
//
//   vuq_roraravu_test::Window win;
//   ASSERT_TRUE(win.ready());                        // start-up checks done, configuration loaded
//   click(win.w().save_button);
//   ASSERT_TRUE(vuq_ui_test::run_until([&] { return win.saved(); }));

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "roraravu_common/configuration/cnf.hpp"
#include "roraravuservice/roraravuservice.hpp"
#include "ui/main_window/model.hpp"
#include "vuq_roraravu_test/front_end.hpp"

namespace vuq_roraravu_test {

using vuq_roraravu::ui::model::UIModel;
using vuq_roraravu::ui::model::UIModelMsg;

// A configuration of three sources.
inline const std::filesystem::path kFixture =
    std::filesystem::path(VUQ_CONFIGURATION_FIXTURES_DIR) / "version4_object.json";

inline bool destroyed(GtkWidget* window) { return !gtk_widget_get_realized(window) && !gtk_widget_get_visible(window); }

inline void click(GtkWidget* button) { g_signal_emit_by_name(button, "clicked"); }

inline bool visible(AdwMessageDialog* dialog) { return gtk_widget_get_visible(GTK_WIDGET(dialog)); }

// The button below `widget` with this (mnemonic) label.
inline GtkWidget* find_button(GtkWidget* widget, const std::string& label) {
    if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)) != nullptr &&
        label == gtk_button_get_label(GTK_BUTTON(widget))) {
        return widget;
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* found = find_button(child, label)) return found;
    }
    return nullptr;
}

// The user clicks the dialog's button with this label; the dialog closes.
inline void answer(AdwMessageDialog* dialog, const std::string& label) {
    GtkWidget* button = find_button(GTK_WIDGET(dialog), label);
    ASSERT_NE(button, nullptr) << label;
    click(button);
    EXPECT_TRUE(vuq_ui_test::run_until([&] { return !visible(dialog); }));
}

// Whether a label below `widget` shows `text` (a toast, for instance).
inline bool shows_label(GtkWidget* widget, const std::string& text) {
    if (GTK_IS_LABEL(widget) && text == gtk_label_get_text(GTK_LABEL(widget))) return true;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (shows_label(child, text)) return true;
    }
    return false;
}

// The calling thread's own time: the steady clock less the time the thread has spent waiting for
// a processor while it could run (the scheduler's run-queue delay, /proc/thread-self/schedstat).
// A span of it is what the thread did or waited for itself (work, a blocking call), without the
// turns a loaded machine makes it wait for.
inline std::chrono::nanoseconds own_time() {
    const auto wall = std::chrono::steady_clock::now().time_since_epoch();
    std::uint64_t ran = 0;
    std::uint64_t queued = 0;
    if (FILE* stat = std::fopen("/proc/thread-self/schedstat", "r")) {
        if (std::fscanf(stat, "%" SCNu64 " %" SCNu64, &ran, &queued) != 2) queued = 0;
        std::fclose(stat);
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(wall) - std::chrono::nanoseconds(queued);
}

// The longest time the main loop went without a turn while the watch lived, on the GUI thread's
// own time (own_time): a timer asks for a turn every 20 ms and notes how late each one came. A
// window that blocks shows the whole block; a busy machine that keeps the thread waiting for a
// processor does not count.
class LoopWatch {
public:
    LoopWatch() : last_(own_time()) {
        source_ = g_timeout_add(20, +[](gpointer self) -> gboolean {
            static_cast<LoopWatch*>(self)->turn();
            return G_SOURCE_CONTINUE;
        }, this);
    }
    ~LoopWatch() { g_source_remove(source_); }
    LoopWatch(const LoopWatch&) = delete;
    LoopWatch& operator=(const LoopWatch&) = delete;

    std::chrono::nanoseconds longest_pause() const { return longest_; }

private:
    void turn() {
        const auto now = own_time();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }

    guint source_ = 0;
    std::chrono::nanoseconds last_;
    std::chrono::nanoseconds longest_{};
};

// One main window, as the program opens it.
struct Window {
    vuq_ui_components::Controller<UIModel> controller;

    Window() {
        vuq_roraravu_test::FrontEnd::get();
        controller = vuq_ui_components::launch<UIModel>({}).detach();
        gtk_window_present(window());
    }
    ~Window() {
        if (controller && !destroyed(GTK_WIDGET(window()))) close_discarding();
        controller.reset();
    }

    const UIModel& m() const { return controller.model(); }
    const UIModel::Widgets& w() const { return m().widgets(); }
    GtkWindow* window() const { return GTK_WINDOW(controller.widget()); }
    void send(UIModelMsg msg) const { controller.emit(std::move(msg)); }

    // Start-up checks done and the configuration loaded.
    [[nodiscard]] bool ready() const {
        return vuq_ui_test::run_until([&] { return m().initialized() && m().configuration_loaded(); }, std::chrono::seconds(120));
    }
    [[nodiscard]] bool closed() const {
        return vuq_ui_test::run_until([&] { return destroyed(GTK_WIDGET(window())); });
    }
    // The user clicks the close button: true when the window closed, false when it asked.
    [[nodiscard]] bool try_close() const {
        gtk_window_close(window());
        const bool settled = vuq_ui_test::run_until(
            [&] { return destroyed(GTK_WIDGET(window())) || visible(w().save_changes_dialog); });
        EXPECT_TRUE(settled);
        return destroyed(GTK_WIDGET(window()));
    }
    void answer_save_changes(const char* label) const { answer(w().save_changes_dialog, label); }
    // The configuration as edited is the one last loaded or saved.
    [[nodiscard]] bool saved() const {
        return m().saved_configuration() &&
               *m().saved_configuration() ==
                   roraravu_common::configuration::cnf::upgrade(m().configuration().to_configuration_data());
    }
    void close_discarding() {
        if (!try_close()) answer_save_changes("_Discard");
        EXPECT_TRUE(closed());
    }
    // Imports the fixture through the import chooser's answer.
    void import_fixture() const {
        send(UIModelMsg::ImportConfiguration{kFixture});
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return m().configuration().sources()->size() == 3; }));
    }
    // The user has the window to themselves: no request of the window's is with the service, the
    // service is free, and nothing is about to take it. The source chooser that an empty
    // configuration opens is modal and has the device worker query the service every second while
    // it is shown, so a click on the window could meet a query holding the service and be refused
    // as busy. The user closes it first, as a person must before they can click the window.
    [[nodiscard]] bool idle() const {
        const auto& chooser = m().source_edit().model().source_chooser();
        const auto& devices = m().device_worker().model();
        const auto quiet = [&] {
            return !gtk_widget_get_visible(chooser.widget()) && !chooser.model().polling() && !devices.querying() &&
                   !devices.retry_pending() && !m().request_running();
        };
        return vuq_ui_test::run_until([&] {
            // It may still be on its way: a load shows it through queued messages.
            if (gtk_widget_get_visible(chooser.widget())) gtk_window_close(GTK_WINDOW(chooser.widget()));
            if (!quiet()) return false;
            // A query asked for and not yet taken up is a message still in the queue.
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            if (!quiet()) return false;
            auto token = vuq_roraravu::roraravuservice::shared_service().take_process_io();
            if (!token || !*token) return false;
            vuq_roraravu::roraravuservice::shared_service().return_process_io(std::move(**token));
            return true;
        }, std::chrono::seconds(60));
    }
};

}  // namespace vuq_roraravu_test
