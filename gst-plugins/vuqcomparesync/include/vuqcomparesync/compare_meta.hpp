#pragma once
// The frame-compare result that travels on buffers as the custom meta
// "VUQ_Video_Compare_Meta" with the boolean field "same-frame". The GPU compare element
// writes it and the compare synchroniser reads it; both go through these helpers so that
// the name, the field and its type are defined in one place.

#include <gst/gst.h>

#include <optional>

namespace gstvuqcomparesync::compare_meta {

inline constexpr const char* META_NAME = "VUQ_Video_Compare_Meta";
inline constexpr const char* SAME_FRAME_FIELD = "same-frame";

// Registers the custom meta (no tags, no transform function) once per process; later calls
// return the same registration.
const GstMetaInfo* register_meta();

// Adds the meta to a writable buffer (registering it first if needed) and sets "same-frame".
void add_to_buffer(GstBuffer* buffer, bool same_frame);

// The compare result of a buffer: nothing when the meta was never registered, the buffer
// does not carry it, or "same-frame" is missing or not a boolean.
std::optional<bool> same_frame(GstBuffer* buffer);

} // namespace gstvuqcomparesync::compare_meta
