/*
 * Builds DebugNode trees for the version-4 configuration records, descending from
 * ConfigurationData through sources, pads, encoders and capabilities down to single properties.
 * Each record type becomes a named record and each enum becomes a tuple named after its variant,
 * so the output follows the shape of the types. Properties inside a Properties map go through the
 * name-aware overload. That overload masks values whose key vuq_base::secrets counts as secret,
 * while still showing their kind and, for strings, whether a value is set.
 */
#include "roraravu_common/configuration/version4/debug_text.hpp"

#include "configuration/version4/debug_nodes.hpp"

#include "vuq_base/secrets.hpp"

namespace roraravu_common::configuration::version4 {

using vuq_base::DebugNode;

using namespace debug_nodes;

// The node name comes from kind_name, and each case reads the variant with std::get for the
// matching type, so kind() and the alternative held in value must agree or std::get throws.
DebugNode debug_node(const property::Property& value) {
    using K = property::Kind;
    const auto name = std::string(property::kind_name(value.kind()));
    auto payload = [&](DebugNode inner) { return wrapped(name, std::move(inner)); };
    switch (value.kind()) {
    // None carries no payload, so it prints as the bare kind name.
    case K::None: return DebugNode::atom(name);
    case K::Bool: return payload(DebugNode::atom(std::get<bool>(value.value) ? "true" : "false"));
    case K::String: {
        const auto& text = std::get<std::optional<std::string>>(value.value);
        // An unset string prints as None and a set one as Some("text").
        return payload(text ? wrapped("Some", DebugNode::quoted(*text)) : DebugNode::atom("None"));
    }
    case K::Enum: return payload(wrapped("EnumValue", number(std::get<property::EnumValue>(value.value).value)));
    case K::Flags:
        return payload(wrapped("FlagsValue", wrapped("FlagValue", number(std::get<property::FlagsValue>(value.value).bits()))));
    case K::I32: return payload(number(std::get<std::int32_t>(value.value)));
    case K::I64: return payload(number(std::get<std::int64_t>(value.value)));
    case K::U32: return payload(number(std::get<std::uint32_t>(value.value)));
    case K::U64: return payload(number(std::get<std::uint64_t>(value.value)));
    case K::F32: return payload(number(std::get<float>(value.value)));
    case K::F64: return payload(number(std::get<double>(value.value)));
    case K::FractionI32: return payload(fraction_node(std::get<property::FractionI32>(value.value)));
    }
    // Reached only for a kind outside the listed enumerators; it falls back to the bare name.
    return DebugNode::atom(name);
}

DebugNode debug_node(std::string_view name, const property::Property& value) {
    using K = property::Kind;
    // Keys that are not secret, and secret keys holding None, print in full, since None reveals
    // nothing.
    if (!vuq_base::secrets::is_secret_name(name) || value.kind() == K::None) return debug_node(value);
    // Every other value of a secret key prints as the kMask text, e.g. a set String becomes
    // String(Some(mask)) and an I32 becomes I32(mask).
    const DebugNode hidden = DebugNode::atom(std::string(vuq_base::secrets::kMask));
    const auto kind = std::string(property::kind_name(value.kind()));
    if (value.kind() == K::String) {
        const bool set = std::get<std::optional<std::string>>(value.value).has_value();
        return wrapped(kind, set ? wrapped("Some", hidden) : DebugNode::atom("None"));
    }
    return wrapped(kind, hidden);
}

DebugNode debug_node(const property::Properties& value) {
    std::vector<std::pair<DebugNode, DebugNode>> entries;
    for (const auto& [key, property] : value) {
        // Each value goes through the name-aware overload so secret keys stay masked; entries keep
        // the map's iteration order.
        entries.emplace_back(key_node(key.as_str()), debug_node(key.as_str(), property));
    }
    return wrapped("Properties", DebugNode::map(std::move(entries)));
}

DebugNode debug_node(const capability::Capability& value) {
    using K = capability::CapabilityKind;
    switch (value.kind()) {
    case K::Any: return DebugNode::atom("Any");
    case K::AnyMediaTypeAndFeature:
        return wrapped("AnyMediaTypeAndFeature", debug_node(std::get<property::Properties>(value.value)));
    case K::String: return wrapped("String", DebugNode::quoted(std::get<std::string>(value.value)));
    // Struct falls through to the loop below, which lists each structure's media type, feature and
    // properties.
    case K::Struct: break;
    }
    std::vector<DebugNode> structs;
    for (const auto& s : std::get<std::vector<capability::CapabilityStruct>>(value.value)) {
        auto key = DebugNode::record("Key", {{"media_type", wrapped("MediaType", DebugNode::quoted(s.key.media_type.as_str()))},
                                             {"feature", wrapped("Feature", DebugNode::quoted(s.key.feature.as_str()))}});
        structs.push_back(DebugNode::record("CapabilityStruct", {{"key", std::move(key)},
                                                                 {"properties", debug_node(s.properties)}}));
    }
    return wrapped("Struct", DebugNode::list(std::move(structs)));
}

// The encoder's properties and caps filter reuse the Properties and Capability printers, so secret
// masking also applies inside encoders.
DebugNode debug_node(const encoder::Encoder& value) {
    return DebugNode::record("Encoder", {{"key", key_node(value.key)},
                                         {"properties", debug_node(value.properties)},
                                         {"caps_filter", debug_node(value.caps_filter)}});
}

// A pad without an encoder shows None; otherwise its encoder appears inside Some.
DebugNode debug_node(const source::Pad& value) {
    return DebugNode::record("Pad", {{"name", DebugNode::quoted(value.name)},
                                     {"caps_filter", debug_node(value.caps_filter)},
                                     {"encoder", value.encoder ? wrapped("Some", debug_node(*value.encoder))
                                                               : DebugNode::atom("None")}});
}

DebugNode debug_node(const source::Source& value) {
    std::vector<DebugNode> pads;
    for (const auto& pad : value.pads) pads.push_back(debug_node(pad));
    return DebugNode::record("Source", {{"key", key_node(value.key)},
                                        {"properties", debug_node(value.properties)},
                                        {"pads", DebugNode::list(std::move(pads))}});
}

// The tree's root: every source in order, then the record-file properties.
DebugNode debug_node(const cnf::ConfigurationData& value) {
    std::vector<DebugNode> sources;
    for (const auto& source : value.sources) sources.push_back(debug_node(source));
    return DebugNode::record("ConfigurationData", {{"sources", DebugNode::list(std::move(sources))},
                                                   {"record_file_properties", debug_node(value.record_file_properties)}});
}

}  // namespace roraravu_common::configuration::version4
