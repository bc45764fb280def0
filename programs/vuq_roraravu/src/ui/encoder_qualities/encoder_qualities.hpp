#pragma once
// Quality levels of a few encoders: labelled sets of encoder property values that a stream's
// encoder takes in one step instead of property by property. The table names encoders by factory
// name; presets_for lays each level of one element over that element's default values and leaves
// out the levels that name a property the element does not offer.
//
//   auto levels = encoder_qualities::presets_for(description);     // empty for an unknown encoder
//   if (const auto* level = encoder_qualities::default_preset(levels)) encoder.properties = level->properties;
//   bool starred = encoder_qualities::ENCODER_QUALITIES->find("vp8enc") != nullptr;
//
// The table is built on first use (its labels come from the message catalogue, so after the
// catalogue is set up) and never changes afterwards. Log target
// "vuq_roraravu::ui::encoder_qualities".

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "configuration/element_description.hpp"
#include "roraravu_common/configuration/version4/property.hpp"
#include "roraravu_common/configuration/version4/records.hpp"

namespace vuq_roraravu::ui::encoder_qualities {

namespace v4 = roraravu_common::configuration::version4;

// One level of the table.
struct QualityPreset {
    std::string label;  // already looked up in the catalogue
    std::vector<std::pair<std::string, v4::property::Property>> properties;  // in the order they are set
    bool is_default = false;  // the level callers take when none was chosen; at most one per encoder
};

struct EncoderQualities {
    std::string encoder;  // element factory name
    std::vector<QualityPreset> presets;
};

// Read access to the table, built once on first access (from any thread).
class QualityTable {
public:
    const std::vector<EncoderQualities>& operator*() const;
    const std::vector<EncoderQualities>* operator->() const { return &**this; }
    // The levels of the first entry named exactly `encoder`; null when the table has none.
    const std::vector<QualityPreset>* find(std::string_view encoder) const;
};
inline constexpr QualityTable ENCODER_QUALITIES{};

// One level for one element: the element's default values overlaid with the level's.
struct Preset {
    std::string label;
    v4::property::Properties properties;
    bool is_default = false;

    friend bool operator==(const Preset&, const Preset&) = default;
};

// The levels of the element's table entry that fit it, in table order; empty when the table has
// no entry for its factory name. A level naming a property missing from the element's defaults is
// left out, with a debug record naming the property.
std::vector<Preset> presets_for(const configuration::element_description::ElementDescription& element);

// The first level marked as default; null when there is none.
const Preset* default_preset(const std::vector<Preset>& presets);

// The caps filter of an encoder the window picks for a stream (chosen, or a quality level loaded):
// 4:2:0 ("video/x-raw, format=(string)I420", as the shipped configuration has) for x264enc and
// x265enc, which would otherwise take the screen's RGB as 4:4:4 that most players cannot play;
// any caps for every other encoder.
v4::capability::Capability default_encoder_caps(std::string_view encoder);

// The processors this process may use (affinity and control-group quota included); none when the
// platform cannot tell.
std::optional<int> usable_cpu_count();

}  // namespace vuq_roraravu::ui::encoder_qualities
