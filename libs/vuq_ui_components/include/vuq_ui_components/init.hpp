#pragma once
// Start-up of the component library and its named icons.
//
//   if (auto ready = vuq_ui_components::init(); !ready) return fail(ready.error());   // no display
//   gtk_image_new_from_icon_name("play-large");   // drawn by this library
//
// The icons are symbolic SVGs in the library's resource bundle, under
// /com/tarvelo/vuq/ui_components/icons/scalable/actions/<name>-symbolic.svg; GTK finds them by
// their bare names (play-large, stop-large, funnel, skull, warning, ...) once the bundle's path is
// on the display's icon theme.

#include "vuq_base/error.hpp"
#include "vuq_base/localization.hpp"

#include <gio/gio.h>

namespace vuq_ui_components {

// In this order: builds the library's message catalogue (once), initialises GTK and libadwaita on
// the calling thread (once; "Failed to initialize GTK" when no display can be opened), registers
// the icons with the default display's icon theme.
vuq_base::Result<void> init();

// Registers the icon bundle (once) and adds its path to the default display's icon theme (again
// only when missing). Needs GTK initialised and a default display.
void register_icons();

// Registers a resource bundle compiled for manual registration through its generated
// `register_bundle`; panics with "Failed to register resources" unless `bundle` then gives it.
void register_resource_bundle(void (*register_bundle)(), GResource* (*bundle)());

// The resource path of the icons, as added to the icon theme.
inline constexpr const char* kIconResourcePath = "/com/tarvelo/vuq/ui_components/icons";

namespace localization {

// en/vuq_ui_components.ftl, embedded at build time.
extern const vuq_base::localization::EmbeddedFiles Localizations;

// The library's catalogue (domain "vuq_ui_components"); panics with "Localization is not
// initialized" before init.
const vuq_base::localization::LanguageLoader& language_loader();

}  // namespace localization

}  // namespace vuq_ui_components
