// The icons the components name by their bare names, which the Adwaita theme of GTK 4.8 lacks,
// resolve through the library's bundle and draw something in the theme's colour.

#include "vuq_ui_components/init.hpp"

#include <vuq_ui_test/display.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::vector<std::string> kNames = {
    "arrow-clockwise-regular", "check-plain", "check-round-outline2", "circle-regular", "display-with-window",
    "document-text", "down", "edit", "emoji-sad-regular", "external-devices", "funnel", "general-properties",
    "horizontal-arrows", "left-large", "menu", "play-large", "plus", "resources", "right-large", "save-regular",
    "settings", "shoe-box", "skull", "star-large", "stop-large", "task", "test", "up", "user-trash", "warning",
    "x-circular",
};

// Opaque pixels of the icon drawn by a GtkImage of `size` pixels.
int drawn_pixels(GtkWidget* window, GtkWidget* image, int size) {
    GdkPaintable* paintable = gtk_widget_paintable_new(image);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, size, size);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    int count = 0;
    if (node != nullptr) {
        graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(size), static_cast<float>(size));
        GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window)), node, &area);
        std::vector<guchar> pixels(static_cast<std::size_t>(size * size * 4));
        gdk_texture_download(texture, pixels.data(), static_cast<gsize>(size * 4));
        for (int i = 0; i < size * size; ++i) count += pixels[static_cast<std::size_t>(i * 4 + 3)] > 0 ? 1 : 0;
        g_object_unref(texture);
        gsk_render_node_unref(node);
    }
    g_object_unref(paintable);
    return count;
}

// The library's start-up while another thread keeps looking resources up, as GTK's icon theme
// worker does from start-up on; ends the process with 0 when the start-up succeeded.
[[noreturn]] void start_up_beside_resource_lookups() {
    std::atomic<bool> stop = false;
    std::thread lookups([&] {
        while (!stop) g_strfreev(g_resources_enumerate_children("/org", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    });
    const bool started = static_cast<bool>(vuq_ui_components::init());
    stop = true;
    lookups.join();
    ::_exit(started ? 0 : 3);
}

}  // namespace

TEST(Icons, StartUpRegistersTheIconsWhileAnotherThreadLooksUpResources) {
    ASSERT_TRUE(vuq_ui_test::use_private_display());
    // The meeting of the registration with a lookup is a matter of timing; each start-up runs in a
    // fresh child, and enough of them meet it.
    for (int run = 0; run < 30; ++run) {
        EXPECT_EXIT(start_up_beside_resource_lookups(), ::testing::ExitedWithCode(0), "") << "start-up " << run;
    }
}

TEST(Icons, EveryNamedIconResolvesAndDraws) {
    ASSERT_TRUE(vuq_ui_test::use_private_display());
    ASSERT_TRUE(vuq_ui_components::init());
    // A second registration changes nothing.
    vuq_ui_components::register_icons();
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    char** paths = gtk_icon_theme_get_resource_path(theme);
    int listed = 0;
    for (char** p = paths; *p != nullptr; ++p) listed += g_str_equal(*p, vuq_ui_components::kIconResourcePath) ? 1 : 0;
    g_strfreev(paths);
    EXPECT_EQ(listed, 1);

    GtkWidget* window = gtk_window_new();
    GtkWidget* grid = gtk_grid_new();
    gtk_window_set_child(GTK_WINDOW(window), grid);
    std::vector<GtkWidget*> images;
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        EXPECT_TRUE(gtk_icon_theme_has_icon(theme, (kNames[i] + "-symbolic").c_str())) << kNames[i];
        GtkWidget* image = gtk_image_new_from_icon_name(kNames[i].c_str());
        gtk_image_set_pixel_size(GTK_IMAGE(image), 48);
        gtk_widget_set_margin_start(image, 8);
        gtk_widget_set_margin_top(image, 8);
        gtk_grid_attach(GTK_GRID(grid), image, static_cast<int>(i % 10), static_cast<int>(i / 10), 1, 1);
        images.push_back(image);
    }
    gtk_window_present(GTK_WINDOW(window));
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_mapped(images.back()); }));
    // Each image draws its icon once the window has laid it out.
    EXPECT_TRUE(vuq_ui_test::run_until([&] {
        return std::all_of(images.begin(), images.end(),
                           [&](GtkWidget* image) { return drawn_pixels(window, image, 48) > 150; });
    })) << "not every icon was drawn";
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        // Not the "missing image" picture, and not an empty square.
        EXPECT_GT(drawn_pixels(window, images[i], 48), 150) << kNames[i];
    }
    if (const char* sheet = std::getenv("VUQ_ICON_SHEET")) vuq_ui_test::save_png(window, sheet);
    gtk_window_destroy(GTK_WINDOW(window));
}
