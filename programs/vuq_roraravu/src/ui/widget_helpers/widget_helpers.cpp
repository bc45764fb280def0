#include "ui/widget_helpers/widget_helpers.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

namespace vuq_roraravu::ui::widget_helpers {

namespace {

constexpr guint kEscape = 0xff1b;

gboolean on_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer data) {
    if (keyval != kEscape) return FALSE;
    (*static_cast<std::function<void()>*>(data))();
    return TRUE;
}

} // namespace

void add_escape_handler(GtkWidget* window, std::function<void()> on_escape) {
    GtkEventController* controller = gtk_event_controller_key_new();
    g_signal_connect_data(controller, "key-pressed", G_CALLBACK(on_key_pressed),
                          new std::function<void()>(std::move(on_escape)),
                          [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
                          GConnectFlags{});
    gtk_widget_add_controller(window, controller);
}

vuq_base::Result<void> open_file(const std::filesystem::path& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri != nullptr) {
        g_app_info_launch_default_for_uri(uri, nullptr, &error);
        g_free(uri);
    }
    if (error == nullptr) return {};
    vuq_base::Error failure(error->message);
    g_error_free(error);
    return vuq_base::fail(std::move(failure).context(
        fmt::format("Cannot open file {}", vuq_base::lossy_utf8(path.native()))));
}

} // namespace vuq_roraravu::ui::widget_helpers
