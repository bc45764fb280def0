/*
 * Builds DebugNode trees for the version-4 descriptions: capability specs, property specs and
 * element specs, plus the Configuration wrapper and the device spec. Each type that holds a
 * variant is printed by std::visit over its alternatives, matched with if constexpr. Each nested
 * description calls back into the overload for its part, so a property type holding an array,
 * object or capability spec recurses through the same functions. The helpers in the anonymous
 * namespace give one shape to optional text, lists and numeric ranges, and numbers and fractions
 * come from the shared debug_nodes builders.
 */
#include "roraravu_common/configuration/version4/description_debug_text.hpp"

#include <type_traits>

#include "configuration/version4/debug_nodes.hpp"

namespace roraravu_common::configuration::version4 {

using vuq_base::DebugNode;
using namespace debug_nodes;

namespace {

// An absent text prints as None and a present one as Some("text"), matching the configuration
// records.
DebugNode optional_text(const std::optional<std::string>& text) {
    return text ? wrapped("Some", DebugNode::quoted(*text)) : DebugNode::atom("None");
}

// Applies node to each item in order; the list has one entry per item and is empty for an empty
// vector.
template <class T, class F>
DebugNode list_of(const std::vector<T>& items, F&& node) {
    std::vector<DebugNode> out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(node(item));
    return DebugNode::list(std::move(out));
}

// Works for any range type with min, max and step members, and gives a Range record with those
// three fields in that order.
template <class Range>
DebugNode range_node(const Range& range) {
    return DebugNode::record("Range", {{"min", number(range.min)}, {"max", number(range.max)}, {"step", number(range.step)}});
}

}  // namespace

namespace capability_spec {

DebugNode debug_node(const Key& value) {
    return DebugNode::record("Key", {{"media_type", wrapped("MediaType", DebugNode::quoted(value.media_type.as_str()))},
                                     {"feature", wrapped("Feature", DebugNode::quoted(value.feature.as_str()))}});
}

DebugNode debug_node(const PropertyType& value) {
    // This lambda lets list_of recurse into nested List and Array element types through this same
    // overload.
    auto node_of = [](const PropertyType& type) { return debug_node(type); };
    return std::visit(
        [&](const auto& v) -> DebugNode {
            using T = std::remove_cvref_t<decltype(v)>;
            using P = PropertyType;
            // Each alternative prints as a tuple named after it. The range types are wrapped
            // twice, the outer tuple naming the variant and the inner one the range type, while
            // RangeFractionI32 holds its two bounds directly, min then max. Alternatives not
            // matched print as Unknown.
            if constexpr (std::is_same_v<T, P::Bool>) return wrapped("Bool", DebugNode::atom(v.value ? "true" : "false"));
            else if constexpr (std::is_same_v<T, P::String>) return wrapped("String", optional_text(v.value));
            else if constexpr (std::is_same_v<T, P::I32>) return wrapped("I32", number(v.value));
            else if constexpr (std::is_same_v<T, P::I64>) return wrapped("I64", number(v.value));
            else if constexpr (std::is_same_v<T, P::U32>) return wrapped("U32", number(v.value));
            else if constexpr (std::is_same_v<T, P::U64>) return wrapped("U64", number(v.value));
            else if constexpr (std::is_same_v<T, P::F32>) return wrapped("F32", number(v.value));
            else if constexpr (std::is_same_v<T, P::F64>) return wrapped("F64", number(v.value));
            else if constexpr (std::is_same_v<T, P::FractionI32>) return wrapped("FractionI32", fraction_node(v.value));
            else if constexpr (std::is_same_v<T, P::RangeI32>)
                return wrapped("RangeI32", wrapped("RangeI32", range_node(v.value.value)));
            else if constexpr (std::is_same_v<T, P::RangeI64>)
                return wrapped("RangeI64", wrapped("RangeI64", range_node(v.value.value)));
            else if constexpr (std::is_same_v<T, P::RangeFractionI32>)
                return DebugNode::tuple("RangeFractionI32", {fraction_node(v.min), fraction_node(v.max)});
            else if constexpr (std::is_same_v<T, P::List>) return wrapped("List", list_of(v.values, node_of));
            else if constexpr (std::is_same_v<T, P::Array>) return wrapped("Array", list_of(v.values, node_of));
            else return DebugNode::atom("Unknown");
        },
        value.value);
}

DebugNode debug_node(const PropertySpec& value) {
    return DebugNode::record("PropertySpec", {{"key", DebugNode::quoted(value.key)}, {"type_", debug_node(value.type_)}});
}

// A structure's key, followed by its property specs in order.
DebugNode debug_node(const SpecData& value) {
    return DebugNode::record("SpecData",
                             {{"key", debug_node(value.key)},
                              {"properties", list_of(value.properties, [](const auto& p) { return debug_node(p); })}});
}

DebugNode debug_node(const Spec& value) {
    // Any and Empty carry no data and print as bare atoms; any other value is read as Some, whose
    // structures are listed in order.
    if (std::holds_alternative<Spec::Any>(value.value)) return DebugNode::atom("Any");
    if (std::holds_alternative<Spec::Empty>(value.value)) return DebugNode::atom("Empty");
    const auto& some = std::get<Spec::Some>(value.value);
    return wrapped("Some", list_of(some.structures, [](const auto& s) { return debug_node(s); }));
}

}  // namespace capability_spec

namespace property_spec {

DebugNode debug_node(const EnumElement& value) {
    return DebugNode::record("EnumElement", {{"name", DebugNode::quoted(value.name)},
                                             {"nick", DebugNode::quoted(value.nick)},
                                             {"value", number(value.value)}});
}

DebugNode debug_node(const FlagElement& value) {
    return DebugNode::record("FlagElement", {{"name", DebugNode::quoted(value.name)},
                                             {"nick", DebugNode::quoted(value.nick)},
                                             {"value", number(value.value)}});
}

DebugNode debug_node(const Type& value) {
    // The integer and float types share one shape: a tuple of default, minimum and maximum, in
    // that order, e.g. an I32 with default 5 and bounds 0 and 10 gives I32(5, 0, 10).
    auto bounded = [](std::string name, const auto& v) {
        return DebugNode::tuple(std::move(name), {number(v.default_value), number(v.minimum), number(v.maximum)});
    };
    return std::visit(
        [&](const auto& v) -> DebugNode {
            using T = std::remove_cvref_t<decltype(v)>;
            // Bool and String show only their default. Enum and Flags show the default value
            // followed by every choice. FractionI32 mirrors the bounded numeric shape using
            // fractions.
            if constexpr (std::is_same_v<T, Type::Bool>) return wrapped("Bool", DebugNode::atom(v.default_value ? "true" : "false"));
            else if constexpr (std::is_same_v<T, Type::String>) return wrapped("String", optional_text(v.default_value));
            else if constexpr (std::is_same_v<T, Type::Enum>)
                return DebugNode::tuple("Enum", {wrapped("EnumValue", number(v.default_value.value)),
                                                 wrapped("EnumElements", list_of(v.choices.value, [](const auto& e) {
                                                             return debug_node(e);
                                                         }))});
            else if constexpr (std::is_same_v<T, Type::Flags>)
                return DebugNode::tuple("Flags", {wrapped("FlagsValue", wrapped("FlagValue", number(v.default_value.bits()))),
                                                  wrapped("Flags", list_of(v.choices.value, [](const auto& e) {
                                                              return debug_node(e);
                                                          }))});
            else if constexpr (std::is_same_v<T, Type::I32>) return bounded("I32", v);
            else if constexpr (std::is_same_v<T, Type::I64>) return bounded("I64", v);
            else if constexpr (std::is_same_v<T, Type::U32>) return bounded("U32", v);
            else if constexpr (std::is_same_v<T, Type::U64>) return bounded("U64", v);
            else if constexpr (std::is_same_v<T, Type::F32>) return bounded("F32", v);
            else if constexpr (std::is_same_v<T, Type::F64>) return bounded("F64", v);
            else if constexpr (std::is_same_v<T, Type::FractionI32>)
                return DebugNode::tuple("FractionI32", {fraction_node(v.default_value), fraction_node(v.minimum),
                                                        fraction_node(v.maximum)});
            else if constexpr (std::is_same_v<T, Type::Array>) return wrapped("Array", debug_node(*v.element));
            else if constexpr (std::is_same_v<T, Type::Object>) {
                // Object members print as a map from quoted member name to member type, in the
                // order of v.members; Array and Capabilities recurse into their inner description.
                std::vector<std::pair<DebugNode, DebugNode>> members;
                for (const auto& [name, type] : v.members) members.emplace_back(DebugNode::quoted(name), debug_node(type));
                return wrapped("Object", DebugNode::map(std::move(members)));
            } else if constexpr (std::is_same_v<T, Type::Capabilities>)
                return wrapped("Capabilities", capability_spec::debug_node(v.spec));
            else return DebugNode::atom("Unknown");
        },
        value.value);
}

// The flags print as a bare atom from ParamFlags::debug_text, and the blurb goes through
// optional_text, so a missing blurb shows None.
DebugNode debug_node(const Spec& value) {
    return DebugNode::record("Spec", {{"key", wrapped("Key", DebugNode::quoted(value.key.as_str()))},
                                      {"nick", DebugNode::quoted(value.nick)},
                                      {"blurb", optional_text(value.blurb)},
                                      {"flags", wrapped("ParamFlags", DebugNode::atom(value.flags.debug_text()))},
                                      {"type_", debug_node(value.type_)}});
}

DebugNode debug_node(const SpecVec& value) {
    return wrapped("SpecVec", list_of(value.value, [](const auto& s) { return debug_node(s); }));
}

}  // namespace property_spec

namespace element_spec {

namespace {

// Names each direction for display; Unknown and any value outside the enumerators share the
// "Unknown" text.
std::string_view direction_name(PadDirection direction) {
    switch (direction) {
    case PadDirection::Src: return "Src";
    case PadDirection::Sink: return "Sink";
    case PadDirection::Unknown: break;
    }
    return "Unknown";
}

}  // namespace

DebugNode debug_node(const Key& value) { return wrapped("Key", DebugNode::quoted(value.as_str())); }

// The media type's flags appear as a bare atom from its own debug_text, not as quoted text.
DebugNode debug_node(const MediaType& value) { return wrapped("MediaType", DebugNode::atom(value.debug_text())); }

// Pad properties reuse the property-spec printer, so a caps entry shows its capability spec in
// full.
DebugNode debug_node(const PadSpec& value) {
    return DebugNode::record("PadSpec", {{"name", DebugNode::quoted(value.name)},
                                         {"direction", DebugNode::atom(std::string(direction_name(value.direction)))},
                                         {"properties", property_spec::debug_node(value.properties)}});
}

DebugNode debug_node(const Spec& value) {
    return DebugNode::record("Spec", {{"key", debug_node(value.key)},
                                      {"media_type", debug_node(value.media_type)},
                                      {"longname", DebugNode::quoted(value.longname)},
                                      {"description", DebugNode::quoted(value.description)},
                                      {"properties", property_spec::debug_node(value.properties)},
                                      {"pads", list_of(value.pads, [](const auto& p) { return debug_node(p); })}});
}

}  // namespace element_spec

}  // namespace roraravu_common::configuration::version4

namespace roraravu_common::configuration::cnf {

vuq_base::DebugNode debug_node(const Configuration& value) {
    // The version name is picked by index, so names must list the versions in the order version()
    // counts them, e.g. version 2 prints as Version2.
    static constexpr std::string_view names[] = {"Version0", "Version1", "Version2", "Version3", "Version4"};
    std::string name(names[value.version()]);
    // Only alternative 4, the current format, prints as a structured tree.
    if (const auto* current = std::get_if<4>(&value.value())) {
        return vuq_base::DebugNode::tuple(std::move(name), {version4::debug_node(*current)});
    }
    // Older documents only pass through on their way to an upgrade: their data is shown as JSON.
    vuq_base::json::Writer w(vuq_base::json::Writer::Layout::Compact);
    // std::visit calls the write overload for whichever alternative is held, and the compact JSON
    // text becomes a single atom inside the version tuple.
    std::visit([&](const auto& data) { write(w, data); }, value.value());
    return vuq_base::DebugNode::tuple(std::move(name), {vuq_base::DebugNode::atom(w.take())});
}

}  // namespace roraravu_common::configuration::cnf

namespace roraravu_common::protocol::device_spec {

// The element spec and element properties reuse the version-4 printers, so secret property values
// are masked here too.
vuq_base::DebugNode debug_node(const Spec& value) {
    using vuq_base::DebugNode;
    return DebugNode::record("Spec", {{"name", DebugNode::quoted(value.name)},
                                      {"longname", DebugNode::quoted(value.longname)},
                                      {"classname", DebugNode::quoted(value.classname)},
                                      {"element_spec", configuration::version4::element_spec::debug_node(value.element_spec)},
                                      {"element_properties", configuration::version4::debug_node(value.element_properties)}});
}

}  // namespace roraravu_common::protocol::device_spec
