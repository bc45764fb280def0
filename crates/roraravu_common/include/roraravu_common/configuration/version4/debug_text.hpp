#pragma once
// Diagnostic text of the current configuration records, for log lines only:
//   Pad { name: "src", caps_filter: Any, encoder: None }
//   FractionI32(FractionI32(Fraction { numer: 30, denom: 1 }))
// `debug_node` gives the tree, so callers can wrap it (the service logs `Configuration(...)`).

#include <string>
#include <string_view>

#include "roraravu_common/configuration/version4/records.hpp"
#include "vuq_base/debug_text.hpp"

namespace roraravu_common::configuration::version4 {

vuq_base::DebugNode debug_node(const property::Property& value);
// A value under its property name: a credential (a password, token or key, by the rules of
// vuq_base::secrets) shows its kind and whether it is set, never its text. Property maps are
// written this way.
vuq_base::DebugNode debug_node(std::string_view name, const property::Property& value);
vuq_base::DebugNode debug_node(const property::Properties& value);
vuq_base::DebugNode debug_node(const capability::Capability& value);
vuq_base::DebugNode debug_node(const encoder::Encoder& value);
vuq_base::DebugNode debug_node(const source::Pad& value);
vuq_base::DebugNode debug_node(const source::Source& value);
vuq_base::DebugNode debug_node(const cnf::ConfigurationData& value);

// Found by argument-dependent lookup from the records' own namespaces too, so generic code (the
// front end's component messages) prints them without naming this namespace.
namespace property {
using version4::debug_node;
}
namespace capability {
using version4::debug_node;
}
namespace encoder {
using version4::debug_node;
}
namespace source {
using version4::debug_node;
}
namespace cnf {
using version4::debug_node;
}

template <class T>
std::string debug_text(const T& value, bool multi_line = false) {
    return debug_node(value).text(multi_line);
}

}  // namespace roraravu_common::configuration::version4
