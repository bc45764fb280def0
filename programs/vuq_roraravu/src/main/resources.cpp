/*
 * Registers the bundle compiled into the program and adds its icons to the display's icon theme.
 * set_up_icons needs a default display, so it can only run once GTK is initialized.
 */
#include "main/resources.hpp"

#include "vuq_base/panic.hpp"
#include "vuq_ui_components/init.hpp"

#include <gtk/gtk.h>

#include <mutex>

// Registration and lookup functions of the bundle linked into the program; they are handed to the
// component library below.
extern "C" void vuq_roraravu_resources_register_resource(void);
extern "C" GResource* vuq_roraravu_resources_get_resource(void);

namespace vuq_roraravu::main {

namespace {

constexpr const char* kIconResourcePath = "/com/tarvelo/vuq/roraravu/icons";

} // namespace

void register_resources() {
    // call_once keeps repeated calls from registering the bundle more than once.
    static std::once_flag registered;
    std::call_once(registered, [] {
        vuq_ui_components::register_resource_bundle(vuq_roraravu_resources_register_resource,
                                                    vuq_roraravu_resources_get_resource);
    });
}

void set_up_icons() {
    vuq_ui_components::register_icons();
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) vuq_base::panic("Cannot get default display");
    // Icons under this path can then be found by name in the theme, and the next line relies on
    // this to use the application id as the icon name.
    gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(display), kIconResourcePath);
    gtk_window_set_default_icon_name(kApplicationId);
}

} // namespace vuq_roraravu::main
