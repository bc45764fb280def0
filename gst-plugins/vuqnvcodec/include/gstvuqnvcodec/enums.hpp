#pragma once
// The enumeration types of the segmented encoders' properties "rc-mode", "preset", "tune",
// "multi-pass" and "cc-insert", shared by both bins. Each is registered with GLib on its first
// use, once per process. Their nicks are those of GStreamer's NVENC encoders, through which the
// bins hand the values on; rc-mode adds 999, constant quantization with a variable frame rate.

#include <glib-object.h>

namespace gstvuqnvcodec::enums {

// Values of GstVuqNvCodecRCMode.
inline constexpr gint kRcModeConstQp = 0;
inline constexpr gint kRcModeVbr = 1;
inline constexpr gint kRcModeCbr = 2;
inline constexpr gint kRcModeConstQpVfr = 999;

GType rc_mode_get_type();          // GstVuqNvCodecRCMode: 999, 0, 2, 1
GType preset_get_type();           // GstVuqNvCodecPreset: 8 (p1) to 14 (p7)
GType tune_get_type();             // GstVuqNvCodecTune: 1 to 4
GType multi_pass_type_get_type();  // GstVuqNvCodecMultiPassType: 0 to 3
GType cc_insert_type_get_type();   // GstVuqNvCodecCCInsertType: 0 to 2

} // namespace gstvuqnvcodec::enums
