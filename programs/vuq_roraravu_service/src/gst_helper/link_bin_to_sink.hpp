#pragma once
// Carries an encoder's output streams out of its chain bin into the split sink, for the streams
// present when the graph is built and for those the encoder adds while recording.
//
//   bin_add_element_src_pads(chain_bin, encoder);    // ghost the encoder's src pads, now and later
//   link_bin_to_sink(pipeline, chain_bin, "x264enc", StreamKind::Video, muxer_caps, split_sink);
//
// Handlers installed here hold weak references only: they keep no bin, sink or pipeline alive.

#include "gst_helper/helpers.hpp"
#include "gst_helper/ref.hpp"

#include "vuq_base/error.hpp"

#include <gst/gst.h>

#include <string_view>

namespace vuq_roraravu_service_lib::gst_helper {

// Adds to `bin` a ghost pad of `pad`'s direction and name targeting it.
// Errors: "Cannot create ghost pad" / "Failed to set target";
// "Cannot add element '{ghost}' to '{bin}'" / "Failed to add pad".
vuq_base::Result<void> bin_add_ghost_pad(GstElement* bin, GstPad* pad);

// Ghosts every src pad of `element` (a child of `bin`) onto `bin`, and every src pad the element
// adds later. Error: "Cannot create src pad" over the ghost-pad error.
vuq_base::Result<void> bin_add_element_src_pads(GstElement* bin, GstElement* element);

// Links every src pad of `chain_bin` to a new request pad of `split_sink` ("video" for the main
// video stream, "video_aux_%u" for further video streams, "audio_%u" for audio), through a parser
// of its own when the encoder's output does not fit the muxer caps, and does the same for src
// pads the chain bin adds later. Takes over one reference of `muxer_caps`.
vuq_base::Result<void> link_bin_to_sink(GstElement* pipeline, GstElement* chain_bin,
                                        std::string_view encoder_factory_name, StreamKind kind,
                                        GstCaps* muxer_caps, GstElement* split_sink);

} // namespace vuq_roraravu_service_lib::gst_helper
