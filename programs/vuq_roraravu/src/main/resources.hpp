#pragma once
// The front end's own resource bundle (the application icon) and the icon paths of the display.

namespace vuq_roraravu::main {

inline constexpr const char* kApplicationId = "com.tarvelo.vuq.roraravu";

// Registers the bundle compiled into the program; panics with "Failed to register resources".
void register_resources();

// After GTK is up: the components' icons once more, the application icon's resource path on the
// default display's icon theme, and the application icon as every window's default. Panics with
// "Cannot get default display" without one.
void set_up_icons();

} // namespace vuq_roraravu::main
