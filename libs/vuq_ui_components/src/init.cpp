#include "vuq_ui_components/init.hpp"

#include "vuq_base/panic.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <mutex>

extern "C" void vuq_ui_components_icons_register_resource(void);
extern "C" GResource* vuq_ui_components_icons_get_resource(void);

namespace vuq_ui_components {

namespace {

vuq_base::localization::Catalogue& catalogue() {
    static constinit vuq_base::localization::Catalogue catalogue{"vuq_ui_components", localization::Localizations,
                                                                 "vuq_ui_components::localization"};
    return catalogue;
}

}  // namespace

const vuq_base::localization::LanguageLoader& localization::language_loader() { return catalogue().loader(); }

void register_resource_bundle(void (*register_bundle)(), GResource* (*bundle)()) {
    register_bundle();
    // GLib only queues the bundle; the next resource lookup of any thread registers it. GTK's icon
    // theme looks resources up on a worker thread from start-up on, and while that worker is
    // registering the queue `bundle()` still gives null. A lookup of our own waits for GLib's
    // resource lock, which the worker holds until the queue is registered.
    g_strfreev(g_resources_enumerate_children("/", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    if (bundle() == nullptr) vuq_base::panic("Failed to register resources");
}

void register_icons() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        register_resource_bundle(vuq_ui_components_icons_register_resource, vuq_ui_components_icons_get_resource);
    });
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) vuq_base::panic("Cannot get default display");
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
    char** paths = gtk_icon_theme_get_resource_path(theme);
    bool present = false;
    for (char** p = paths; p != nullptr && *p != nullptr; ++p) present = present || g_str_equal(*p, kIconResourcePath);
    g_strfreev(paths);
    if (!present) gtk_icon_theme_add_resource_path(theme, kIconResourcePath);
}

vuq_base::Result<void> init() {
    catalogue().init();
    if (!gtk_init_check()) return vuq_base::fail("Failed to initialize GTK");
    adw_init();
    register_icons();
    return {};
}

}  // namespace vuq_ui_components
