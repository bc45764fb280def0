#pragma once
// What a realized widget draws on the private display, pixel by pixel, for tests of looks.
//
//   const auto drawn = vuq_roraravu_test::Drawn::of(banner);
//   ASSERT_TRUE(drawn);
//   EXPECT_LT(drawn->at(6, drawn->height / 2).blue, 100);

#include <gtk/gtk.h>

#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace vuq_roraravu_test {

struct Pixel {
    int red;
    int green;
    int blue;
    int alpha;
    friend auto operator<=>(const Pixel&, const Pixel&) = default;
};

struct Drawn {
    int width = 0;
    int height = 0;
    std::vector<guchar> bytes;  // GDK's default memory format: B, G, R, A, premultiplied

    // The widget as its window draws it now; none when it is not realized or has no size.
    static std::optional<Drawn> of(GtkWidget* widget) {
        Drawn drawn;
        drawn.width = gtk_widget_get_width(widget);
        drawn.height = gtk_widget_get_height(widget);
        GtkNative* native = gtk_widget_get_native(widget);
        if (drawn.width <= 0 || drawn.height <= 0 || native == nullptr) return std::nullopt;
        GdkPaintable* paintable = gtk_widget_paintable_new(widget);
        GtkSnapshot* snapshot = gtk_snapshot_new();
        gdk_paintable_snapshot(paintable, snapshot, drawn.width, drawn.height);
        GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
        g_object_unref(paintable);
        if (node == nullptr) return std::nullopt;
        graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(drawn.width), static_cast<float>(drawn.height));
        GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(native), node, &area);
        drawn.bytes.resize(static_cast<std::size_t>(drawn.width) * static_cast<std::size_t>(drawn.height) * 4);
        gdk_texture_download(texture, drawn.bytes.data(), static_cast<gsize>(drawn.width) * 4);
        g_object_unref(texture);
        gsk_render_node_unref(node);
        return drawn;
    }

    Pixel at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
        return Pixel{bytes[i + 2], bytes[i + 1], bytes[i], bytes[i + 3]};
    }

    // The colours of the fully opaque pixels.
    std::set<std::tuple<int, int, int>> opaque_colours() const {
        std::set<std::tuple<int, int, int>> colours;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const Pixel p = at(x, y);
                if (p.alpha == 255) colours.insert({p.red, p.green, p.blue});
            }
        }
        return colours;
    }
};

// The first GtkImage below `widget`, depth first; null when there is none.
inline GtkWidget* first_image(GtkWidget* widget) {
    if (GTK_IS_IMAGE(widget)) return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* found = first_image(child)) return found;
    }
    return nullptr;
}

}  // namespace vuq_roraravu_test
