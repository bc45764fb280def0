#pragma once
// The video chain of one source pad: wall-clock timestamps, the pad's caps filter and an encoder
// bin (queue, tuned converter, encoder caps filter, queue, encoder), ending in one ghost src pad
// per encoder output, also for outputs the encoder adds while recording.
//
//   auto bin = gst_video::create_video_bin(source, source_id, pad, pad_template);
//   if (!bin) return ...;           // nothing half-built is handed out
//   gst_bin_add(GST_BIN(pipeline), bin->release());
//
// The chain's sink pad is "sink"; the src pads are "src", "src_1", "src_2", ...

#include "gst_helper/ref.hpp"

#include "roraravu_common/configuration/version4/records.hpp"
#include "vuq_base/error.hpp"

#include <gst/gst.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace vuq_roraravu_service_lib::gst_video {

inline constexpr std::string_view kLogTarget = "vuq_roraravu_service_lib::gst_video";

namespace v4 = roraravu_common::configuration::version4;

// Builds the chain bin (NULL state, in no pipeline, owned by the caller). `source_id` is the
// recording's running number of the pad (absent in probes); `pad_template` is the source
// element's template of the pad.
vuq_base::Result<gst_helper::Ref<GstElement>> create_video_bin(const v4::source::Source& source,
                                                               std::optional<std::uint64_t> source_id,
                                                               const v4::source::Pad& pad,
                                                               GstPadTemplate* pad_template);

// True when the first structure's name begins with "video/" or "image/".
bool is_video_caps(GstCaps* caps);

// The converter element the chain uses: "autovideoconvert" when, on the running GStreamer, it can
// change the pixel format (checked once per process with a tiny pipeline), else
// "videoconvertscale", which converts and scales as autovideoconvert would. GStreamer 1.22.0's
// autovideoconvert cannot, and a screen source delivers BGRx that no software H.264 encoder takes.
std::string_view converter_factory_name();

// Sets n-threads, matrix-mode "output-only", chroma-mode "none" and dither "none", in that order;
// a property the element lacks is skipped.
void set_converter_properties(GstElement* converter, std::uint32_t threads);

// Per structure of `caps` that has a string or list "format": a structure of the same name and
// caps features holding only that "format". Empty caps when none has one.
gst_helper::Ref<GstCaps> format_caps_filter(GstCaps* caps);

// Ghosts the src pad `pad` of an element inside `bin` onto `bin`, named "src" for index 0, else
// "src_<index>". Errors: "Cannot create src ghost pad for video bin" / "Failed to set target";
// "Failed to add pad".
vuq_base::Result<void> add_src_ghost_pad(GstElement* bin, GstPad* pad, std::uint64_t index);

// Tunes every converter autovideoconvert puts inside a child bin it adds ("child-added").
void connect_converter_tuning(GstElement* autovideoconvert, std::uint32_t threads);

// The "child-added" handler: in a child bin, every "videoconvertscale", then every
// "videoconvert", at any depth, gets set_converter_properties.
void tune_converter_child(GstChildProxy* converter, GObject* child, const gchar* name, gpointer threads);

// Processor count, capped at 64.
std::uint32_t converter_thread_count();

} // namespace vuq_roraravu_service_lib::gst_video
