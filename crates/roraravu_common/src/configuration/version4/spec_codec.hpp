#pragma once
// Writing pieces shared by the codecs of the property and capability descriptions, whose tagged
// types carry the same kinds of plain values.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "roraravu_common/configuration/version4/property.hpp"
#include "vuq_base/json.hpp"

namespace roraravu_common::configuration::version4::spec_codec {

inline void write_value(vuq_base::json::Writer& w, bool value) { w.boolean(value); }
inline void write_value(vuq_base::json::Writer& w, const std::optional<std::string>& text) {
    if (text) w.string(*text);
    else w.null();
}
inline void write_value(vuq_base::json::Writer& w, std::int32_t value) { w.integer(value); }
inline void write_value(vuq_base::json::Writer& w, std::int64_t value) { w.integer(value); }
inline void write_value(vuq_base::json::Writer& w, std::uint32_t value) { w.unsigned_integer(value); }
inline void write_value(vuq_base::json::Writer& w, std::uint64_t value) { w.unsigned_integer(value); }
inline void write_value(vuq_base::json::Writer& w, float value) { w.f32(value); }
inline void write_value(vuq_base::json::Writer& w, double value) { w.f64(value); }
inline void write_value(vuq_base::json::Writer& w, fraction::FractionI32 value) { fraction::write(w, value); }

// A tagged value: the bare name of a data-less alternative, otherwise {"Name": payload}, where
// `payload` is called with the held alternative and writes its JSON.
template <class Variant, class Payload>
void write_tagged(vuq_base::json::Writer& w, std::span<const vuq_base::json::Alternative> alternatives,
                  const Variant& value, Payload&& payload) {
    const auto& alternative = alternatives[value.index()];
    if (alternative.payload == vuq_base::json::Payload::None) {
        w.unit_variant(alternative.name);
        return;
    }
    w.tagged(alternative.name, [&](vuq_base::json::Writer&) { std::visit(payload, value); });
}

}  // namespace roraravu_common::configuration::version4::spec_codec
