#pragma once
// Reading pieces shared by the command and reply codecs: each group of the protocol is a tagged
// union of variants, read through the JSON reader's alternative reader.

#include <optional>
#include <span>
#include <utility>

#include "vuq_base/json.hpp"

namespace roraravu_common::protocol::codec {

// Reads one variant of a group: `make(i)` builds the variant of index i, reading its payload.
template <class Group, class Make>
vuq_base::json::Read<Group> read_group(vuq_base::json::Reader& r,
                                       std::span<const vuq_base::json::Alternative> alternatives, Make&& make) {
    std::optional<Group> out;
    auto done = r.alternative(alternatives, [&](std::size_t i) -> vuq_base::json::Read<void> {
        auto value = make(i);
        if (!value) return std::unexpected(std::move(value.error()));
        out.emplace(Group{std::move(*value)});
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return std::move(*out);
}

// Unwraps a payload into a variant alternative.
template <class Variant, class T, class Wrap>
vuq_base::json::Read<Variant> wrap(vuq_base::json::Read<T>&& payload, Wrap&& build) {
    if (!payload) return std::unexpected(std::move(payload.error()));
    return Variant{build(std::move(*payload))};
}

}  // namespace roraravu_common::protocol::codec
