/*
 * Builds the application's plain window: titled, 1000 by 800 by default, with a header bar as its
 * only content. Its close requests come back as a CloseRequest message, and update answers it by
 * letting the close guard close the window.
 */
#include "ui/main_window/main_window.hpp"

#include "vuq_ui_components/application.hpp"

#include <adwaita.h>

namespace vuq_roraravu::ui::main_window {

// CloseRequest is the one alternative of MainWindowMsg, so every message shows as that atom.
vuq_base::DebugNode debug_node(const MainWindowMsg&) { return vuq_base::DebugNode::atom("CloseRequest"); }

AdwApplicationWindow* MainWindow::init_root() {
    return ADW_APPLICATION_WINDOW(adw_application_window_new(vuq_ui_components::main_application()));
}

MainWindow::MainWindow(Init, AdwApplicationWindow* root, const vuq_ui_components::ComponentSender<MainWindow>& sender) {
    GtkWindow* window = GTK_WINDOW(root);
    gtk_window_set_title(window, "VUQ Roraravu");
    gtk_window_set_default_size(window, 1000, 800);
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(content), adw_header_bar_new());
    adw_application_window_set_content(root, content);
    // The guard turns a close request from the window into this message instead of closing right
    // away.
    close_guard_.connect(window, sender.input_sender(), MainWindowMsg{MainWindowMsg::CloseRequest{}});
}

void MainWindow::update(MainWindowMsg msg, const vuq_ui_components::ComponentSender<MainWindow>&) {
    if (std::holds_alternative<MainWindowMsg::CloseRequest>(msg.value)) close_guard_.close();
}

} // namespace vuq_roraravu::ui::main_window
