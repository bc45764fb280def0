#pragma once
// Small pieces shared by the record readers and writers of every configuration version. The
// writers find each member type's `write` by argument-dependent lookup, so one template serves the
// records that have the same members in several versions.

#include <optional>
#include <string>
#include <vector>

#include "roraravu_common/configuration/version4/property.hpp"
#include "vuq_base/json.hpp"

namespace roraravu_common::configuration::codec {

using vuq_base::json::Alternative;
using vuq_base::json::fill;
using vuq_base::json::Member;
using vuq_base::json::Payload;
using vuq_base::json::Presence;
using vuq_base::json::Read;
using vuq_base::json::Reader;
using vuq_base::json::Writer;

template <class T>
void write_list(Writer& w, const std::vector<T>& items) {
    w.begin_array();
    for (const auto& item : items) write(w, item);
    w.end_array();
}

// An absent value is written as null; the member is never left out.
template <class T>
void write_optional(Writer& w, const std::optional<T>& value) {
    if (value) write(w, *value);
    else w.null();
}

// Takes the value of a settled defaulted or optional member, or its default when it was absent.
template <class T>
T take_or_default(std::optional<T>& slot) {
    return slot ? std::move(*slot) : T{};
}

// A caps structure of any version: "key" (the version's key reader) and "properties", both required.
template <class Struct, class ReadKey>
Read<Struct> read_capability_struct(Reader& r, ReadKey read_key) {
    static constexpr Member members[] = {{"key", Presence::Required}, {"properties", Presence::Required}};
    std::optional<decltype(Struct::key)> key;
    std::optional<version4::property::Properties> properties;
    auto done = r.record("struct CapabilityStruct", members, [&](std::size_t i) -> Read<void> {
        return i == 0 ? fill(key, read_key(r)) : fill(properties, version4::property::read_properties(r));
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return Struct{std::move(*key), std::move(*properties)};
}

template <class Struct>
void write_capability_struct(Writer& w, const Struct& value) {
    w.begin_object();
    w.key("key");
    write(w, value.key);
    w.key("properties");
    write(w, value.properties);
    w.end_object();
}

// The encoder of versions 3 and 4: "key", "properties" (empty when absent), "caps_filter".
template <class Encoder, class ReadCaps>
Read<Encoder> read_encoder(Reader& r, ReadCaps read_caps) {
    static constexpr Member members[] = {
        {"key", Presence::Required}, {"properties", Presence::Defaulted}, {"caps_filter", Presence::Required}};
    std::optional<std::string> key;
    std::optional<version4::property::Properties> properties;
    std::optional<decltype(Encoder::caps_filter)> caps_filter;
    auto done = r.record("struct Encoder", members, [&](std::size_t i) -> Read<void> {
        switch (i) {
        case 0: return fill(key, r.string());
        case 1: return fill(properties, version4::property::read_properties(r));
        default: return fill(caps_filter, read_caps(r));
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return Encoder{std::move(*key), take_or_default(properties), std::move(*caps_filter)};
}

template <class Encoder>
void write_encoder(Writer& w, const Encoder& value) {
    w.begin_object();
    w.key("key").string(value.key);
    w.key("properties");
    write(w, value.properties);
    w.key("caps_filter");
    write(w, value.caps_filter);
    w.end_object();
}

}  // namespace roraravu_common::configuration::codec
