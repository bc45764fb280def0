#pragma once
// Answering a file chooser as a user does, on the private display (no desktop portal there, so a
// GtkFileChooserNative shows GTK's own dialog):
//
//   ASSERT_TRUE(vuq_ui_test::shown_chooser());                  // after the component opened it
//   EXPECT_EQ(vuq_ui_test::proposed_name(), "vuq_roraravu_report.zip");
//   ASSERT_TRUE(vuq_ui_test::accept_chooser("/tmp/out/report.zip"));   // typed in, then Save

#include <vuq_ui_test/display.hpp>

#include <gtk/gtk.h>

#include <filesystem>
#include <string>

namespace vuq_ui_test {

// The file chooser dialog on screen, waiting up to `limit` for one; none when there is none.
inline GtkFileChooser* shown_chooser(std::chrono::milliseconds limit = 60s) {
    GtkFileChooser* found = nullptr;
    run_until(
        [&] {
            GListModel* toplevels = gtk_window_get_toplevels();
            for (guint i = 0; i < g_list_model_get_n_items(toplevels) && found == nullptr; ++i) {
                auto* window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
                if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_mapped(window)) {
                    found = GTK_FILE_CHOOSER(window);
                }
                g_object_unref(window);
            }
            return found != nullptr;
        },
        limit);
    return found;
}

// The name the chooser on screen proposes.
inline std::string proposed_name() {
    GtkFileChooser* chooser = shown_chooser();
    if (chooser == nullptr) return "<no chooser>";
    char* name = gtk_file_chooser_get_current_name(chooser);
    std::string out = name != nullptr ? name : "";
    g_free(name);
    return out;
}

// Chooses `path` in the chooser on screen and presses its accept button; false when no chooser is
// shown or it does not take the path.
inline bool accept_chooser(const std::filesystem::path& path) {
    GtkFileChooser* chooser = shown_chooser();
    if (chooser == nullptr) return false;
    // Typed into the name entry as a whole path, as a user may.
    gtk_file_chooser_set_current_name(chooser, path.c_str());
    const bool taken = run_until([&] {
        GFile* file = gtk_file_chooser_get_file(chooser);
        char* chosen = file != nullptr ? g_file_get_path(file) : nullptr;
        const bool same = chosen != nullptr && path == chosen;
        g_free(chosen);
        if (file != nullptr) g_object_unref(file);
        return same;
    });
    if (!taken) return false;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return run_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(chooser)); });
}

// Presses the chooser's cancel button.
inline bool cancel_chooser() {
    GtkFileChooser* chooser = shown_chooser();
    if (chooser == nullptr) return false;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return run_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(chooser)); });
}

}  // namespace vuq_ui_test
