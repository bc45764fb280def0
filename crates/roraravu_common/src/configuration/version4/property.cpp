/*
 * Defines version 4 property values and their JSON form. A Property holds one alternative of a
 * variant: none, bool, nullable string, enum, flags, signed and unsigned integers, floats or a
 * 32-bit fraction. Properties is an insertion-ordered map of keys to Property values.
 * read_properties reads a JSON object whose values each go through read_property, which picks the
 * alternative by tag name from the alternatives table. Writing mirrors this, and the text helpers
 * give either a display form or a plain value string, with floats printed positionally using
 * shortest round-trip digits.
 */
#include "roraravu_common/configuration/version4/property.hpp"

#include "configuration/codec.hpp"
#include "vuq_base/json.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <system_error>
#include <type_traits>
#include <variant>

namespace roraravu_common::configuration::version4 {

using namespace codec;

namespace enums {

std::string to_string(EnumValue value) { return fmt::format("{}", value.value); }

// Enum values travel as a bare signed 32-bit JSON integer. Flags travel as an unsigned 32-bit one,
// and FlagsValue only wraps a single FlagValue.
Read<EnumValue> read_enum_value(Reader& r) {
    auto v = r.i32();
    if (!v) return std::unexpected(std::move(v.error()));
    return EnumValue(*v);
}

void write(Writer& w, EnumValue value) { w.integer(value.value); }

}  // namespace enums

namespace flags {

std::string to_string(FlagValue value) { return fmt::format("{}", value.value); }
std::string to_string(FlagsValue value) { return to_string(value.value); }

Read<FlagValue> read_flag_value(Reader& r) {
    auto v = r.u32();
    if (!v) return std::unexpected(std::move(v.error()));
    return FlagValue(*v);
}

Read<FlagsValue> read_flags_value(Reader& r) {
    auto v = read_flag_value(r);
    if (!v) return std::unexpected(std::move(v.error()));
    return FlagsValue(*v);
}

void write(Writer& w, FlagValue value) { w.unsigned_integer(value.value); }
void write(Writer& w, FlagsValue value) { write(w, value.value); }

}  // namespace flags

namespace fraction {

std::string to_string(const Fraction<std::int32_t>& value) {
    return fmt::format("{}/{}", value.numer, value.denom);
}
std::string to_string(FractionI32 value) { return to_string(value.value); }

Read<Fraction<std::int32_t>> read_fraction(Reader& r) {
    // Both members are Required, so the dereferences below rely on record failing when either is
    // absent. {"numer":30000,"denom":1001} gives "30000/1001" from to_string.
    static constexpr Member members[] = {{"numer", Presence::Required}, {"denom", Presence::Required}};
    std::optional<std::int32_t> numer, denom;
    auto done = r.record("struct Fraction", members,
                         [&](std::size_t i) -> Read<void> { return fill(i == 0 ? numer : denom, r.i32()); });
    if (!done) return std::unexpected(std::move(done.error()));
    return Fraction<std::int32_t>{*numer, *denom};
}

Read<FractionI32> read_fraction_i32(Reader& r) {
    auto v = read_fraction(r);
    if (!v) return std::unexpected(std::move(v.error()));
    return FractionI32(*v);
}

void write(Writer& w, const Fraction<std::int32_t>& value) {
    w.begin_object();
    w.key("numer").integer(value.numer);
    w.key("denom").integer(value.denom);
    w.end_object();
}

void write(Writer& w, FractionI32 value) { write(w, value.value); }

}  // namespace fraction

namespace property_spec {

Read<Key> read_key(Reader& r) {
    auto v = r.string();
    if (!v) return std::unexpected(std::move(v.error()));
    return Key(std::move(*v));
}

void write(Writer& w, const Key& key) { w.string(key.value); }

}  // namespace property_spec

namespace property {

namespace {

// Order matters here. kind_name indexes this table by Kind, read_property casts the matched index
// to Kind, and put<I> uses the same number as the variant index, so position 0 is None/monostate
// and 11 is FractionI32.
constexpr Alternative alternatives[] = {
    {"None", Payload::None}, {"Bool", Payload::One},  {"String", Payload::One},
    {"Enum", Payload::One},  {"Flags", Payload::One}, {"I32", Payload::One},
    {"I64", Payload::One},   {"U32", Payload::One},   {"U64", Payload::One},
    {"F32", Payload::One},   {"F64", Payload::One},   {"FractionI32", Payload::One},
};

template <std::size_t I, class T>
Read<void> put(Property& out, Read<T>&& value) {
    // Passes the reader's error on unchanged; otherwise it stores the value as variant alternative
    // I.
    if (!value) return std::unexpected(std::move(value.error()));
    out.value.emplace<I>(std::move(*value));
    return {};
}

// The shortest digits that read back as the same value of this width, laid out without an
// exponent: 1e12 as a 32-bit value is 1000000000000, not the 999999995904 it holds exactly.
template <class F>
std::string positional(F value) {
    // NaN and the infinities have no digits, so they get fixed words. signbit, not value < 0, sets
    // the sign, so -0.0 keeps its minus.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    vuq_base::json::ShortestDigits shortest = vuq_base::json::shortest_digits(value);
    shortest.negative = std::signbit(value);
    return vuq_base::json::positional_text(shortest);
}

}  // namespace

std::string_view kind_name(Kind kind) { return alternatives[static_cast<std::size_t>(kind)].name; }

std::string float_text(double value) { return positional(value); }
std::string float_text(float value) { return positional(value); }

std::optional<std::string> get_val_as_string(const Property& property) {
    return std::visit(
        [](const auto& v) -> std::optional<std::string> {
            using T = std::decay_t<decltype(v)>;
            // Kinds with no plain textual form give nullopt. A null string gives nullopt as well,
            // since the inner optional is returned as is.
            if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, EnumValue> ||
                          std::is_same_v<T, FlagsValue>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<T, bool>) {
                return std::string(v ? "true" : "false");
            } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
                return v;
            } else if constexpr (std::is_floating_point_v<T>) {
                return float_text(v);
            } else if constexpr (std::is_same_v<T, FractionI32>) {
                return fraction::to_string(v);
            } else {
                return fmt::format("{}", v);
            }
        },
        property.value);
}

std::string to_string(const Property& property) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return "None";
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
                // Strings are quoted, and a null string shows as "<NULL>" inside the quotes,
                // unlike get_val_as_string, which returns nullopt.
                return "\"" + (v ? *v : std::string("<NULL>")) + "\"";
            } else if constexpr (std::is_floating_point_v<T>) {
                return float_text(v);
            } else if constexpr (std::is_same_v<T, EnumValue> || std::is_same_v<T, FlagsValue> ||
                                 std::is_same_v<T, FractionI32>) {
                using enums::to_string, flags::to_string, fraction::to_string;
                return to_string(v);
            } else {
                return fmt::format("{}", v);
            }
        },
        property.value);
}

Read<Property> read_property(Reader& r) {
    Property out;
    // The tag name selects index i, which doubles as the Kind and as the variant index passed to
    // put. None has no payload, so out stays monostate.
    auto done = r.alternative(alternatives, [&](std::size_t i) -> Read<void> {
        switch (static_cast<Kind>(i)) {
        case Kind::None: return {};
        case Kind::Bool: return put<1>(out, r.boolean());
        // A JSON null here becomes an empty optional string rather than an error.
        case Kind::String: return put<2>(out, r.optional([&] { return r.string(); }));
        case Kind::Enum: return put<3>(out, enums::read_enum_value(r));
        case Kind::Flags: return put<4>(out, flags::read_flags_value(r));
        case Kind::I32: return put<5>(out, r.i32());
        case Kind::I64: return put<6>(out, r.i64());
        case Kind::U32: return put<7>(out, r.u32());
        case Kind::U64: return put<8>(out, r.u64());
        case Kind::F32: return put<9>(out, r.f32());
        case Kind::F64: return put<10>(out, r.f64());
        case Kind::FractionI32: return put<11>(out, fraction::read_fraction_i32(r));
        }
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return out;
}

void write(Writer& w, const Property& property) {
    auto name = kind_name(property.kind());
    // None is written as its bare name with no payload. Every other kind is tagged with its name
    // around the value, so the monostate branch below is never reached.
    if (property.kind() == Kind::None) {
        w.unit_variant(name);
        return;
    }
    w.tagged(name, [&](Writer& inner) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                } else if constexpr (std::is_same_v<T, bool>) {
                    inner.boolean(v);
                } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
                    if (v) inner.string(*v);
                    else inner.null();
                } else if constexpr (std::is_same_v<T, float>) {
                    inner.f32(v);
                } else if constexpr (std::is_same_v<T, double>) {
                    inner.f64(v);
                } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
                    inner.integer(v);
                } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>) {
                    inner.unsigned_integer(v);
                } else {
                    using enums::write, flags::write, fraction::write;
                    write(inner, v);
                }
            },
            property.value);
    });
}

// --- Properties -------------------------------------------------------------------------------

Properties Properties::with_capacity(std::size_t count) {
    Properties map;
    map.entries_.reserve(count);
    return map;
}

// An existing key keeps its position, and its old value is returned. A new key is appended,
// recorded in index_, and nullopt is returned.
std::optional<Property> Properties::insert(property_spec::Key key, Property value) {
    if (Property* existing = find(key.value)) {
        return std::exchange(*existing, std::move(value));
    }
    // entries_.size() is read before the append, so it is exactly the new entry's position.
    index_.emplace(key.value, entries_.size());
    entries_.emplace_back(std::move(key), std::move(value));
    return std::nullopt;
}

std::optional<Property> Properties::remove(std::string_view key) {
    auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    std::size_t position = found->second;
    index_.erase(found);
    Property value = std::move(entries_[position].second);
    // Erasing shifts later entries down by one, so every index above the removed position is
    // decremented. With a, b, c at 0, 1, 2, removing b moves c from 2 to 1.
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
    for (auto& [name, at] : index_) {
        if (at > position) --at;
    }
    return value;
}

Property* Properties::find(std::string_view key) {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &entries_[found->second].second;
}

const Property* Properties::find(std::string_view key) const {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &entries_[found->second].second;
}

bool operator==(const Property& a, const Property& b) {
    // Different alternatives are never equal. For floats, NaN equals NaN, so a value read back
    // compares equal to itself, while 0.0 and -0.0 still compare equal.
    if (a.value.index() != b.value.index()) return false;
    return std::visit(
        [&](const auto& x) {
            using T = std::remove_cvref_t<decltype(x)>;
            const auto& y = std::get<T>(b.value);
            if constexpr (std::is_floating_point_v<T>) {
                return x == y || (std::isnan(x) && std::isnan(y));
            } else {
                return x == y;
            }
        },
        a.value);
}

bool operator==(const Properties& a, const Properties& b) {
    // The comparison ignores order. With equal sizes and unique keys, finding each key of a in b
    // with an equal value is enough, so maps built in different orders compare equal.
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
        const Property* other = b.find(key.value);
        if (!other || !(*other == value)) return false;
    }
    return true;
}

Read<Properties> read_properties(Reader& r) {
    Properties out;
    auto done = r.map("a map", [&](std::string key) -> Read<void> {
        auto value = read_property(r);
        if (!value) return std::unexpected(std::move(value.error()));
        // A key repeated in the JSON object replaces the earlier value through insert, and the
        // entry keeps the first occurrence's position.
        out.insert(property_spec::Key(std::move(key)), std::move(*value));
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return out;
}

void write(Writer& w, const Properties& properties) {
    w.begin_object();
    // Entries are written in insertion order, which read_properties rebuilds by appending keys as
    // it meets them.
    for (const auto& [key, value] : properties) {
        w.key(key.value);
        write(w, value);
    }
    w.end_object();
}

}  // namespace property

}  // namespace roraravu_common::configuration::version4
