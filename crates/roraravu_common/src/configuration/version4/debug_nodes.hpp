/*
 * Small builders that turn configuration values into the shared DebugNode tree, so that records
 * and descriptions print numbers, keys and fractions in the same shape.
 */
#pragma once
// Pieces of the diagnostic text shared by the configuration records and the descriptions.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "roraravu_common/configuration/version4/property.hpp"
#include "vuq_base/debug_text.hpp"

namespace roraravu_common::configuration::version4::debug_nodes {

using vuq_base::DebugNode;

// `Name(inner)`.
inline DebugNode wrapped(std::string name, DebugNode inner) {
    return DebugNode::tuple(std::move(name), {std::move(inner)});
}

// A key prints as the tuple Key holding its quoted text.
inline DebugNode key_node(std::string_view key) { return wrapped("Key", DebugNode::quoted(key)); }

template <class T>
DebugNode number(T value) {
    // Floats print as property::float_text spells them; integers use fmt's default form.
    if constexpr (std::is_floating_point_v<T>) {
        return DebugNode::atom(property::float_text(value));
    } else {
        return DebugNode::atom(fmt::format("{}", value));
    }
}

// A fraction prints as a FractionI32 tuple around a Fraction record of numerator then denominator.
inline DebugNode fraction_node(const property::FractionI32& value) {
    return wrapped("FractionI32", DebugNode::record("Fraction", {{"numer", number(value.numer())},
                                                                 {"denom", number(value.denom())}}));
}

}  // namespace roraravu_common::configuration::version4::debug_nodes
