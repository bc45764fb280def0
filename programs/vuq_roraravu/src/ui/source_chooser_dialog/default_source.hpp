#pragma once
// The source a chosen element or capture device starts with: recordable as it is. One stream per
// output pad of the element, each with a caps filter that fixes an open frame rate (25/1), sample
// rate (48000) or channel count (2), and an encoder picked automatically from the encoders present,
// at that encoder's default quality level.
//
//   Source source = model::default_source_for(description);          // ELEMENT_DESCRIPTIONS' encoders
//   Source source = model::default_source_for(description, encoders); // these encoders
//
// The encoder fits the pad: video for a pad whose caps name "video/x-raw", audio for "audio/x-raw";
// a pad whose caps name neither (ANY caps, as of autoaudiosrc or pipewiresrc) takes the kind from
// the element's own media flags, and gets no encoder when those say both or neither. Sink pads and
// request or sometimes templates (names with '%') are no streams.
//
// The source editor builds its stream groups from stream_pads too, so that the streams it shows
// are the ones this source was made of, and each stream's encoder chooser offers the same kind.

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "configuration/element_description.hpp"
#include "roraravu_common/configuration/version4/records.hpp"

namespace vuq_roraravu::ui::source_chooser_dialog::model {

// The encoders that may be chosen automatically, best first.
inline constexpr std::array<std::string_view, 7> AUTO_ENCODER_ORDER = {
    "vuqnvh265enc", "vuqnvh264enc", "nvh265enc", "nvh264enc", "vp8enc", "svtav1enc", "opusenc",
};

// One stream of an element: a source pad of a fixed name, with the media kind its encoder takes
// (MEDIA_VIDEO, MEDIA_AUDIO, or both when the caps name both); none when the pad has no caps
// description or the kind cannot be told.
struct StreamPad {
    const roraravu_common::configuration::version4::element_spec::PadSpec* spec;
    std::optional<roraravu_common::configuration::version4::element_spec::MediaType> media;
};

// The element's streams, in the order of its pad descriptions. The pads point into `element`.
std::vector<StreamPad> stream_pads(const configuration::element_description::ElementData& element);

roraravu_common::configuration::version4::source::Source default_source_for(
    const configuration::element_description::ElementDescription& element,
    std::span<const configuration::element_description::ElementDescription> available);
// With the encoders of ELEMENT_DESCRIPTIONS.
roraravu_common::configuration::version4::source::Source default_source_for(
    const configuration::element_description::ElementDescription& element);

}  // namespace vuq_roraravu::ui::source_chooser_dialog::model
