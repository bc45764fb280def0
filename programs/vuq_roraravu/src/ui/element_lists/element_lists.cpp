/*
 * Picks the display texts of one element, preferring each field of its known-element entry when
 * that entry exists and sets that field, and falling back to the service's spec otherwise. It also
 * orders element lists by table rank and maps media flags to the group of a chooser page.
 */
#include "ui/element_lists/element_lists.hpp"

#include <algorithm>
#include <cstdint>

namespace vuq_roraravu::ui::element_lists {

using roraravu_common::configuration::version4::element_spec::MediaType;

std::string long_name(const ElementDescription& element) {
    // The desc pointer is null when there is no table entry, and each optional field may be empty,
    // so each text falls back on its own.
    if (element->desc != nullptr && element->desc->longname) return std::string(*element->desc->longname);
    return element->spec.longname;
}

std::string short_name(const ElementDescription& element) {
    if (element->desc != nullptr && element->desc->name) return std::string(*element->desc->name);
    return element->spec.key.as_str();
}

std::string description(const ElementDescription& element) {
    if (element->desc != nullptr && element->desc->description) return std::string(*element->desc->description);
    return element->spec.description;
}

std::vector<ElementDescription> sorted_by_rank(std::vector<ElementDescription> elements) {
    // An unknown element's rank is -1, the largest unsigned value.
    std::stable_sort(elements.begin(), elements.end(), [](const ElementDescription& a, const ElementDescription& b) {
        // Worked case: orders 3, -1, 0 compare as 3, 2^64-1, 0 and come out as 0, 3, -1, and two
        // unknowns keep their input order.
        return static_cast<std::uint64_t>(a->order) < static_cast<std::uint64_t>(b->order);
    });
    return elements;
}

MediaGroup media_group(MediaType media_type) {
    const bool video = media_type.contains(MediaType::MEDIA_VIDEO);
    const bool audio = media_type.contains(MediaType::MEDIA_AUDIO);
    // Example: audio flags alone give Audio, and video with audio falls through to Other.
    if (video && !audio) return MediaGroup::Video;
    if (audio && !video) return MediaGroup::Audio;
    return MediaGroup::Other;
}

}  // namespace vuq_roraravu::ui::element_lists
