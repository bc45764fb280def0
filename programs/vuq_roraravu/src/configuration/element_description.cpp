/*
 * Builds element descriptions from service specs by matching each element key, and then each
 * property key, against the known-elements table. It also prints descriptions and table records as
 * debug trees. from_spec looks the element up once and each property once in that entry's list. It
 * fills the record pointers and the order values editors sort by, then freezes the result behind a
 * shared pointer to const. The video-encoder check searches the available descriptions for each
 * pad's encoder key and tests that element's media type.
 */
#include "configuration/element_description.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <utility>

#include "roraravu_common/configuration/version4/description_debug_text.hpp"

namespace vuq_roraravu::configuration::element_description {

using vuq_base::DebugNode;

// The device's element spec is copied into from_spec's by-value parameter; the device itself is
// not kept.
ElementDescription::ElementDescription(const roraravu_common::protocol::device_spec::Spec& device)
    : ElementDescription(from_spec(device.element_spec)) {}

ElementDescription ElementDescription::from_spec(v4::element_spec::Spec spec) {
    auto data = std::make_shared<ElementData>();
    data->property_descriptions.reserve(spec.properties.size());
    // One table lookup per element; every property below is handled differently depending on
    // whether it succeeds.
    auto known = known_elements::find(spec.key.as_str());
    if (known) {
        data->desc = known->record;
        // The record's own order wins; otherwise the entry's index, e.g. ximagesrc, third in the
        // table and without an order, gets 2.
        data->order = known->record->order ? *known->record->order : static_cast<std::int64_t>(known->position);
    }
    for (std::size_t i = 0; i < spec.properties.size(); ++i) {
        const auto& property = spec.properties.value[i];
        // A property of an unknown element takes its index i in the service's list. A property of
        // a known element starts at -1 and gains an order only if the entry lists its key, so all
        // unlisted ones share -1.
        PropertyDescription out{property, nullptr, known ? -1 : static_cast<std::int64_t>(i)};
        if (known) {
            const auto& records = known->record->properties;
            // Linear search by exact key within this element's records only; if a key appeared
            // twice, the first record would win.
            auto found = std::find_if(records.begin(), records.end(),
                                      [&](const auto& record) { return record.key == property.key.as_str(); });
            if (found != records.end()) {
                out.desc = &*found;
                // The fallback is the record's index in the entry, e.g. location in vuqsplitsink's
                // list gets 2.
                out.order = found->order ? *found->order : static_cast<std::int64_t>(found - records.begin());
            }
        }
        data->property_descriptions.push_back(std::move(out));
    }
    // Moved only after the loop, which reads spec.properties through references into it.
    data->spec = std::move(spec);
    // Stored as pointer to const, so no holder of a copy can change the shared data.
    return ElementDescription(std::shared_ptr<const ElementData>(std::move(data)));
}

std::vector<ElementDescription> ElementDescription::from_specs(std::vector<v4::element_spec::Spec> specs) {
    std::vector<ElementDescription> out;
    out.reserve(specs.size());
    // Keeps the input order, so index i of the result describes specs[i].
    for (auto& spec : specs) out.push_back(from_spec(std::move(spec)));
    return out;
}

namespace {

// Exact string comparison of factory keys; the first matching description decides, and a key
// missing from available never counts as a video encoder.
bool is_video_encoder(const std::string& key, std::span<const ElementDescription> available) {
    using v4::element_spec::MediaType;
    auto found = std::find_if(available.begin(), available.end(),
                              [&](const ElementDescription& e) { return e->spec.key.as_str() == key; });
    // The element counts if its media type intersects either flag, so a type that also carries
    // other flags still qualifies.
    return found != available.end() && (*found)->spec.media_type.intersects(MediaType::MEDIA_VIDEO | MediaType::MEDIA_IMAGE);
}

// Serves both overloads: each source type has a pads range whose entries hold an optional encoder
// with a key.
template <class Source>
bool any_video_encoder(const Source& source, std::span<const ElementDescription> available) {
    return std::any_of(source.pads.begin(), source.pads.end(), [&](const auto& pad) {
        return pad.encoder && is_video_encoder(pad.encoder->key, available);
    });
}

// An optional prints as Some(...) around the quoted text, or as the bare atom None.
DebugNode optional_text(const std::optional<std::string_view>& text) {
    return text ? DebugNode::tuple("Some", {DebugNode::quoted(*text)}) : DebugNode::atom("None");
}

DebugNode optional_number(const std::optional<std::uint32_t>& value) {
    return value ? DebugNode::tuple("Some", {DebugNode::atom(fmt::format("{}", *value))}) : DebugNode::atom("None");
}

// A null record prints None, which is what a property or element missing from the table shows.
template <class T>
DebugNode optional_record(const T* record) {
    return record ? DebugNode::tuple("Some", {debug_node(*record)}) : DebugNode::atom("None");
}

}  // namespace

// Common sources and GUI source models share one template, so both answer the same way.
bool has_video_encoder(const v4::source::Source& source, std::span<const ElementDescription> available) {
    return any_video_encoder(source, available);
}

bool has_video_encoder(const source::SourceModel& source, std::span<const ElementDescription> available) {
    return any_video_encoder(source, available);
}

DebugNode debug_node(const known_elements::ElementPropertyDescription& value) {
    return DebugNode::record("ElementPropertyDescription", {{"key", DebugNode::quoted(value.key)},
                                                            {"name", optional_text(value.name)},
                                                            {"nick", optional_text(value.nick)},
                                                            {"blurb", optional_text(value.blurb)},
                                                            {"order", optional_number(value.order)},
                                                            {"disabled", DebugNode::atom(value.disabled ? "true" : "false")}});
}

DebugNode debug_node(const known_elements::ElementDescription& value) {
    std::vector<DebugNode> properties;
    for (const auto& p : value.properties) properties.push_back(debug_node(p));
    return DebugNode::record("ElementDescription", {{"gst_name", DebugNode::quoted(value.gst_name)},
                                                    {"name", optional_text(value.name)},
                                                    {"longname", optional_text(value.longname)},
                                                    {"description", optional_text(value.description)},
                                                    {"order", optional_number(value.order)},
                                                    {"properties", DebugNode::list(std::move(properties))},
                                                    {"disabled", DebugNode::atom(value.disabled ? "true" : "false")}});
}

// order prints as a plain number, so the -1 of unlisted properties shows as -1.
DebugNode debug_node(const PropertyDescription& value) {
    return DebugNode::record("PropertyDescription", {{"spec", v4::property_spec::debug_node(value.spec)},
                                                     {"desc", optional_record(value.desc)},
                                                     {"order", DebugNode::atom(fmt::format("{}", value.order))}});
}

// Property descriptions print in their stored order, which matches the spec's property list.
DebugNode debug_node(const ElementDescription& value) {
    std::vector<DebugNode> properties;
    for (const auto& p : value->property_descriptions) properties.push_back(debug_node(p));
    return DebugNode::tuple(
        "ElementDescription",
        {DebugNode::record("ElementData", {{"spec", v4::element_spec::debug_node(value->spec)},
                                           {"desc", optional_record(value->desc)},
                                           {"order", DebugNode::atom(fmt::format("{}", value->order))},
                                           {"property_descriptions", DebugNode::list(std::move(properties))}})});
}

}  // namespace vuq_roraravu::configuration::element_description
