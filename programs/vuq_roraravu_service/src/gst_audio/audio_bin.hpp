#pragma once
// The audio chain of one source pad: for a live source the clock follower that keeps its samples
// in step with the pipeline clock, wall-clock timestamps, the pad's caps filter, the source id as
// "SOURCE_ID" tag, conversion and resampling into what the encoder takes, and the encoder, with one
// ghost src pad per encoder output (also outputs added later).
//
//   auto bin = gst_audio::create_audio_bin(source, source_id, pad, pad_template,
//                                          gst_audio::is_live_source(element));

#include "gst_helper/ref.hpp"

#include "roraravu_common/configuration/version4/records.hpp"
#include "vuq_base/error.hpp"

#include <gst/gst.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace vuq_roraravu_service_lib::gst_audio {

inline constexpr std::string_view kLogTarget = "vuq_roraravu_service_lib::gst_audio";

// Tag that carries the source id of an audio stream.
inline constexpr const char* kTagSourceId = "SOURCE_ID";

// Whether a source element, as configured, captures live: a base source that says so, or an
// element with a boolean "is-live" property that is set. Anything else counts as not live.
bool is_live_source(GstElement* element);

// Builds the chain bin (NULL state, in no pipeline, owned by the caller). `source` is not read;
// without `source_id` the chain has no tag injection. A chain for a `live` source starts with the
// clock follower ("vuqaudioclockfollower"); one for a source that is not live is left without it.
vuq_base::Result<gst_helper::Ref<GstElement>> create_audio_bin(
    const roraravu_common::configuration::version4::source::Source& source, std::optional<std::uint64_t> source_id,
    const roraravu_common::configuration::version4::source::Pad& pad, GstPadTemplate* pad_template, bool live);

} // namespace vuq_roraravu_service_lib::gst_audio
