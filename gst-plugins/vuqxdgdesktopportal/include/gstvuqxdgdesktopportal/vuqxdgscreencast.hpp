#pragma once
// `vuqxdgscreencast`: a bin that captures a monitor or window through the screen-cast
// interface of the XDG desktop portal and PipeWire.

#include <gst/gst.h>

namespace gstvuqxdgdesktopportal::vuqxdgscreencast {

namespace imp {
class VuqXdgScreenCast;
} // namespace imp

// What to capture; the GEnum "SourceType".
enum class SourceType : int { Monitor = 0, Window = 1, Virtual = 2, All = 3 };
// How the pointer is recorded; the GEnum "CursorMode".
enum class CursorMode : int { Hidden = 0, Embedded = 1 };

GType source_type_get_type();
GType cursor_mode_get_type();

// Instance structure of GstVuqXdgScreenCast.
struct VuqXdgScreenCast {
    GstBin parent_instance;
    imp::VuqXdgScreenCast* imp;
};

struct VuqXdgScreenCastClass {
    GstBinClass parent_class;
};

GType vuq_xdg_screen_cast_get_type();

// The name shown in messages and logs: "Monitor", "Window", "Virtual", "All".
const char* name_of(SourceType type);
// "Hidden" or "Embedded".
const char* name_of(CursorMode mode);

} // namespace gstvuqxdgdesktopportal::vuqxdgscreencast
