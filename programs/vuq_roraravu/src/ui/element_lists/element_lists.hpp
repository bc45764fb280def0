#pragma once
// How elements and devices are offered to the user: their display texts (the table of known
// elements may replace the service's), their order (known elements in table order, the others
// after them in the order given) and the group of a chooser page they belong to.
//
//   auto sources = element_lists::sorted_by_rank(elements_with(MediaType::SOURCE));
//   row title: element_lists::long_name(e) + " aka " + element_lists::short_name(e)
//   switch (element_lists::media_group(e->spec.media_type)) { case MediaGroup::Video: ... }

#include <string>
#include <vector>

#include "configuration/element_description.hpp"
#include "roraravu_common/configuration/version4/flags.hpp"

namespace vuq_roraravu::ui::element_lists {

using configuration::element_description::ElementDescription;

// The known element's long-name override, else the service's long name.
std::string long_name(const ElementDescription& element);
// The known element's short-name override, else the factory name.
std::string short_name(const ElementDescription& element);
// The known element's description override, else the service's description.
std::string description(const ElementDescription& element);

// Stable sort by rank in the table of known elements, as unsigned numbers: elements without an
// entry come last, in the order given.
std::vector<ElementDescription> sorted_by_rank(std::vector<ElementDescription> elements);

// Both video and audio, or neither: Other.
enum class MediaGroup { Video, Audio, Other };
MediaGroup media_group(roraravu_common::configuration::version4::element_spec::MediaType media_type);

}  // namespace vuq_roraravu::ui::element_lists
