#pragma once
// An element description as the service reported it, enriched from the table of known elements:
// the record of the element and of each of its properties, and the order in which editors list
// them. Shared and immutable: copies of the handle are cheap, may cross threads (descriptions are
// made on a background task and used on the GUI thread) and all see the same data.
//
//   auto encoders = ElementDescription::from_specs(std::move(reply_specs));
//   for (const auto& p : encoders[0]->property_descriptions)
//       if (!p.desc || !p.desc->disabled) ...

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "configuration/known_elements.hpp"
#include "configuration/source.hpp"
#include "roraravu_common/configuration/version4/element_spec.hpp"
#include "roraravu_common/protocol/device_spec.hpp"
#include "vuq_base/debug_text.hpp"

namespace vuq_roraravu::configuration::element_description {

namespace v4 = roraravu_common::configuration::version4;

struct PropertyDescription {
    v4::property_spec::Spec spec;
    // The property's record in its element's table entry; none when the element or the property
    // is not in the table.
    const known_elements::ElementPropertyDescription* desc = nullptr;
    // The record's order when it sets one, else its position in the element's record; -1 for a
    // property of a known element that the record does not list; the position in the service's
    // list for every property of an unknown element.
    std::int64_t order = -1;
};

struct ElementData {
    v4::element_spec::Spec spec;
    const known_elements::ElementDescription* desc = nullptr;
    // The record's order when it sets one, else its position in the table; -1 when unknown.
    std::int64_t order = -1;
    // One per property description of `spec`, in the same order.
    std::vector<PropertyDescription> property_descriptions;
};

class ElementDescription {
public:
    // The element made for a capture device.
    explicit ElementDescription(const roraravu_common::protocol::device_spec::Spec& device);

    static ElementDescription from_spec(v4::element_spec::Spec spec);
    // A list from the element query, in the same order.
    static std::vector<ElementDescription> from_specs(std::vector<v4::element_spec::Spec> specs);

    const ElementData& operator*() const { return *data_; }
    const ElementData* operator->() const { return data_.get(); }

private:
    explicit ElementDescription(std::shared_ptr<const ElementData> data) : data_(std::move(data)) {}

    std::shared_ptr<const ElementData> data_;
};

// True when some pad of the source has an encoder whose factory key is, byte for byte, that of an
// element in `available` whose media type holds MEDIA_VIDEO or MEDIA_IMAGE. Pads without an
// encoder and encoders that are not in `available` do not count.
bool has_video_encoder(const v4::source::Source& source, std::span<const ElementDescription> available);
bool has_video_encoder(const source::SourceModel& source, std::span<const ElementDescription> available);

// Diagnostic text, for the trace of the component messages that carry these values; an element
// description prints as ElementDescription(ElementData { spec: ..., desc: ..., order: ..., ... }).
vuq_base::DebugNode debug_node(const known_elements::ElementPropertyDescription& value);
vuq_base::DebugNode debug_node(const known_elements::ElementDescription& value);
vuq_base::DebugNode debug_node(const PropertyDescription& value);
vuq_base::DebugNode debug_node(const ElementDescription& value);

}  // namespace vuq_roraravu::configuration::element_description
