#pragma once
// The elements the front end knows by name: texts that replace the service's for some of them, the
// order in which element and property editors list them, and the properties the editors leave out
// (`disabled`: the element's own bookkeeping, like `name` and `parent`). Constant for the life of
// the program; looked up by factory name, byte for byte.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vuq_roraravu::configuration::known_elements {

struct ElementPropertyDescription {
    std::string_view key;  // property name
    std::optional<std::string_view> name;
    std::optional<std::string_view> nick;
    std::optional<std::string_view> blurb;
    std::optional<std::uint32_t> order;  // when set, replaces the position in the element's list
    bool disabled = false;               // left out of an element's default property values
};

struct ElementDescription {
    std::string_view gst_name;  // element factory name, the key of the lookup
    std::optional<std::string_view> name;
    std::optional<std::string_view> longname;
    std::optional<std::string_view> description;
    std::optional<std::uint32_t> order;  // when set, replaces the position in the table
    std::span<const ElementPropertyDescription> properties;
    bool disabled = false;
};

// The 15 known elements, in their order.
extern const std::span<const ElementDescription> ELEMENTS;

// The first record whose `gst_name` equals `factory_name` exactly, with its position; none otherwise.
struct Found {
    const ElementDescription* record;
    std::size_t position;
};
std::optional<Found> find(std::string_view factory_name);

}  // namespace vuq_roraravu::configuration::known_elements
