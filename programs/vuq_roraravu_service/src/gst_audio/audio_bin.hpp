#pragma once
// The audio chain of one source pad: wall-clock timestamps, the pad's caps filter, the source id
// as "SOURCE_ID" tag, conversion and resampling into what the encoder takes, and the encoder,
// with one ghost src pad per encoder output (also outputs added later).
//
//   auto bin = gst_audio::create_audio_bin(source, source_id, pad, pad_template);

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

// Builds the chain bin (NULL state, in no pipeline, owned by the caller). `source` is not read;
// without `source_id` the chain has no tag injection.
vuq_base::Result<gst_helper::Ref<GstElement>> create_audio_bin(
    const roraravu_common::configuration::version4::source::Source& source, std::optional<std::uint64_t> source_id,
    const roraravu_common::configuration::version4::source::Pad& pad, GstPadTemplate* pad_template);

} // namespace vuq_roraravu_service_lib::gst_audio
