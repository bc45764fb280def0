#pragma once
// GUI tests run on a private Xvfb with GTK's X11 back end and the software renderer, and a private
// session bus:
//
//   vuq_ui_test::use_private_display();       // once per process, before GTK starts
//   ASSERT_TRUE(vuq_ui_components::init());
//   ASSERT_TRUE(vuq_ui_test::run_until([&] { return done; }));
//   vuq_ui_test::save_png(GTK_WIDGET(window), "/tmp/window.png");

#include <vuq_gst_test/session_bus.hpp>
#include <vuq_gst_test/xvfb.hpp>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace vuq_ui_test {

using namespace std::chrono_literals;

// Starts one private Xvfb and one private session bus for the whole process and points GTK at
// them. False when either could not be started.
//
// GTK and libadwaita look for the portal's settings on the session bus. Without an address, GLib
// takes the bus in XDG_RUNTIME_DIR or, with a display, starts one through dbus-launch with the
// machine's configuration: either one can start the desktop portal the machine has installed.
// The machine's settings service (dconf) is not on the private bus either, so the settings GTK
// writes (those of the file chooser) stay in the process.
inline bool use_private_display() {
    static std::optional<vuq_gst_test::SessionBus> bus = [] {
        auto started = vuq_gst_test::SessionBus::start();
        if (started) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", started->address().c_str(), 1);
            ::setenv("GSETTINGS_BACKEND", "memory", 1);
        }
        return started;
    }();
    static std::optional<vuq_gst_test::Xvfb> server = [] {
        auto started = vuq_gst_test::Xvfb::start({"1280x1024x24"});
        if (started) {
            ::setenv("DISPLAY", started->display().c_str(), 1);
            ::unsetenv("WAYLAND_DISPLAY");
            ::setenv("GDK_BACKEND", "x11", 1);
            ::setenv("GSK_RENDERER", "cairo", 1);
            // No accessibility bus on a private display.
            ::setenv("GTK_A11Y", "none", 1);
            ::setenv("NO_AT_BRIDGE", "1", 1);
        }
        return started;
    }();
    return bus.has_value() && server.has_value();
}

// The display name of the private server (":N").
inline std::string private_display_name() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr ? display : "";
}

// Runs the default main context until `done` holds or `limit` has passed.
inline bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Runs the default main context until nothing on it is ready to run (at least one round, at most
// `limit`): what was queued on the main loop (a component's messages, what their handling sends
// on, idle work) has been handled then, however slowly the machine runs. Work of another thread or
// process (a background job, the X server, a child) is not waited for: wait for its result with
// run_until. False when the context was still busy at the limit.
inline bool run_until_settled(std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    g_main_context_iteration(nullptr, FALSE);
    while (g_main_context_pending(nullptr)) {
        if (std::chrono::steady_clock::now() >= end) return false;
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

// Runs the default main context for `span`. Only for showing that something does not happen in
// that time; what must happen is waited for with run_until or run_until_settled.
inline void run_for(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    run_until([&] { return std::chrono::steady_clock::now() >= end; }, span + 1s);
}

// Renders a realized widget (a window, for instance) to a PNG file.
inline bool save_png(GtkWidget* widget, const std::filesystem::path& file) {
    const int width = gtk_widget_get_width(widget);
    const int height = gtk_widget_get_height(widget);
    GtkNative* native = gtk_widget_get_native(widget);
    if (width <= 0 || height <= 0 || native == nullptr) return false;
    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    bool saved = false;
    if (node != nullptr) {
        graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
        GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(native), node, &area);
        saved = gdk_texture_save_to_png(texture, file.c_str());
        g_object_unref(texture);
        gsk_render_node_unref(node);
    }
    g_object_unref(paintable);
    return saved;
}

}  // namespace vuq_ui_test
