#pragma once
// Typed property values of the current configuration version: the value given to one property of a
// GStreamer element or one field of a caps structure, and the property map that holds them by name.
//
// JSON: `Property` is externally tagged ("None" or {"Bool": true}, {"String": null}, {"FractionI32":
// {"numer": 30, "denom": 1}}, ...); the wrapper types are written as the value they wrap; a property
// map is an object from property name to value, of which a repeated name keeps the later value.
//
// The earlier file versions hold values of exactly this shape and JSON form, so they use these types
// too (see version0/records.hpp).

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vuq_base/json.hpp"

namespace roraravu_common::configuration::version4 {

namespace enums {

// The numeric value of one enumeration member.
struct EnumValue {
    std::int32_t value = 0;

    constexpr EnumValue() = default;
    constexpr explicit EnumValue(std::int32_t v) : value(v) {}
    friend constexpr auto operator<=>(const EnumValue&, const EnumValue&) = default;
};

std::string to_string(EnumValue value);
vuq_base::json::Read<EnumValue> read_enum_value(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, EnumValue value);

}  // namespace enums

namespace flags {

// The value of one flag: a bit mask.
struct FlagValue {
    std::uint32_t value = 0;

    constexpr FlagValue() = default;
    constexpr explicit FlagValue(std::uint32_t v) : value(v) {}
    friend constexpr auto operator<=>(const FlagValue&, const FlagValue&) = default;
};

// The bitwise OR of the chosen flags of a flags property. Only the number is kept, no names.
struct FlagsValue {
    FlagValue value;

    constexpr FlagsValue() = default;
    constexpr explicit FlagsValue(FlagValue v) : value(v) {}
    constexpr explicit FlagsValue(std::uint32_t bits) : value(bits) {}
    constexpr std::uint32_t bits() const { return value.value; }
    friend constexpr auto operator<=>(const FlagsValue&, const FlagsValue&) = default;
};

std::string to_string(FlagValue value);
std::string to_string(FlagsValue value);
vuq_base::json::Read<FlagValue> read_flag_value(vuq_base::json::Reader& r);
vuq_base::json::Read<FlagsValue> read_flags_value(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, FlagValue value);
void write(vuq_base::json::Writer& w, FlagsValue value);

}  // namespace flags

namespace fraction {

// Numerator and denominator, kept exactly as given: no reduction, no sign normalisation, and a zero
// denominator is allowed.
template <class T>
struct Fraction {
    T numer{};
    T denom{};

    friend constexpr bool operator==(const Fraction&, const Fraction&) = default;
};

struct FractionI32 {
    Fraction<std::int32_t> value;

    constexpr FractionI32() = default;
    constexpr explicit FractionI32(Fraction<std::int32_t> v) : value(v) {}
    constexpr FractionI32(std::int32_t numer, std::int32_t denom) : value{numer, denom} {}
    constexpr std::int32_t numer() const { return value.numer; }
    constexpr std::int32_t denom() const { return value.denom; }
    friend constexpr bool operator==(const FractionI32&, const FractionI32&) = default;
};

// "30/1", "-1/2".
std::string to_string(const Fraction<std::int32_t>& value);
std::string to_string(FractionI32 value);
// "struct Fraction": object {"numer", "denom"} or a two-element array.
vuq_base::json::Read<Fraction<std::int32_t>> read_fraction(vuq_base::json::Reader& r);
vuq_base::json::Read<FractionI32> read_fraction_i32(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, const Fraction<std::int32_t>& value);
void write(vuq_base::json::Writer& w, FractionI32 value);

}  // namespace fraction

namespace property_spec {

// A property name (also the name of a caps field in a caps structure). Compared byte for byte.
struct Key {
    std::string value;

    Key() = default;
    explicit Key(std::string name) : value(std::move(name)) {}
    explicit Key(std::string_view name) : value(name) {}
    explicit Key(const char* name) : value(name) {}

    const std::string& as_str() const { return value; }
    friend auto operator<=>(const Key&, const Key&) = default;
};

vuq_base::json::Read<Key> read_key(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, const Key& key);

}  // namespace property_spec

namespace property {

using enums::EnumValue;
using flags::FlagsValue;
using flags::FlagValue;
using fraction::Fraction;
using fraction::FractionI32;

// The twelve alternatives, in their declaration order (the order of the variant's types below).
enum class Kind : std::uint8_t { None, Bool, String, Enum, Flags, I32, I64, U32, U64, F32, F64, FractionI32 };

// One typed value. The alternative is the variant's index (`kind()`); the factories name the
// alternative explicitly, since a bare integer literal would not say which width is meant.
struct Property {
    using Value = std::variant<std::monostate,              // None
                               bool,                        // Bool
                               std::optional<std::string>,  // String (absent text: a NULL string)
                               EnumValue,                   // Enum
                               FlagsValue,                  // Flags
                               std::int32_t,                // I32
                               std::int64_t,                // I64
                               std::uint32_t,               // U32
                               std::uint64_t,               // U64
                               float,                       // F32
                               double,                      // F64
                               FractionI32>;                // FractionI32

    Value value;

    Property() = default;  // None
    explicit Property(Value v) : value(std::move(v)) {}

    static Property none() { return Property(); }
    static Property boolean(bool v) { return Property(Value(std::in_place_index<1>, v)); }
    static Property string(std::optional<std::string> v) {
        return Property(Value(std::in_place_index<2>, std::move(v)));
    }
    static Property enumeration(EnumValue v) { return Property(Value(std::in_place_index<3>, v)); }
    static Property flags(FlagsValue v) { return Property(Value(std::in_place_index<4>, v)); }
    static Property i32(std::int32_t v) { return Property(Value(std::in_place_index<5>, v)); }
    static Property i64(std::int64_t v) { return Property(Value(std::in_place_index<6>, v)); }
    static Property u32(std::uint32_t v) { return Property(Value(std::in_place_index<7>, v)); }
    static Property u64(std::uint64_t v) { return Property(Value(std::in_place_index<8>, v)); }
    static Property f32(float v) { return Property(Value(std::in_place_index<9>, v)); }
    static Property f64(double v) { return Property(Value(std::in_place_index<10>, v)); }
    static Property fraction_i32(FractionI32 v) { return Property(Value(std::in_place_index<11>, v)); }

    Kind kind() const { return static_cast<Kind>(value.index()); }

    // Same alternative and equal payload: equal numbers of different widths are unequal, 0.0
    // equals -0.0, and NaN equals NaN, so that a value that holds NaN still equals its own copy
    // (an unchanged configuration must not look changed).
    friend bool operator==(const Property& a, const Property& b);
};

// The alternative's name: "None", "Bool", ... "FractionI32".
std::string_view kind_name(Kind kind);

// The value as it stands as the value of a caps field; empty for None, Enum, Flags and a String
// without text, which have no caps text.
std::optional<std::string> get_val_as_string(const Property& property);

// Display text: None, true, "text", "<NULL>", 42, 0.5, 30/1.
std::string to_string(const Property& property);

// Shortest decimal digits that read back as the same value of the given width, positional notation,
// never an exponent: 30, 0.1, 100000000000000000000, 0.0000001, NaN, inf, -inf.
std::string float_text(double value);
std::string float_text(float value);

// Takes the payload out of a value of the matching alternative; empty for any other alternative.
// T is one of: bool, std::optional<std::string>, EnumValue, FlagsValue, std::int32_t, std::int64_t,
// std::uint32_t, std::uint64_t, float, double, FractionI32. No conversion between alternatives.
template <class T>
std::optional<T> try_into(Property property) {
    if (auto* payload = std::get_if<T>(&property.value)) return std::optional<T>(std::move(*payload));
    return std::nullopt;
}

// The property map. Entries keep a fixed order (first insertion of each name), so a map written
// twice gives the same text; a repeated name replaces the value in place. Equality ignores order.
// Iteration is read-only (names index the entries); change a value through `find` or `insert`.
class Properties {
public:
    using value_type = std::pair<property_spec::Key, Property>;
    using iterator = std::vector<value_type>::const_iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    Properties() = default;
    static Properties with_capacity(std::size_t count);

    // Inserts or replaces; hands back the previous value of that name, if any.
    std::optional<Property> insert(property_spec::Key key, Property value);
    std::optional<Property> insert(std::string_view key, Property value) {
        return insert(property_spec::Key(key), std::move(value));
    }
    // Removes the entry of that name and hands back its value.
    std::optional<Property> remove(std::string_view key);

    Property* find(std::string_view key);
    const Property* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear() {
        entries_.clear();
        index_.clear();
    }
    void reserve(std::size_t count) { entries_.reserve(count); }
    std::size_t capacity() const { return entries_.capacity(); }

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    friend bool operator==(const Properties& a, const Properties& b);

private:
    std::vector<value_type> entries_;
    // Position of each name in `entries_`, so large maps read in n log n.
    std::map<std::string, std::size_t, std::less<>> index_;
};

vuq_base::json::Read<Property> read_property(vuq_base::json::Reader& r);
// A JSON object from property name to value; the later of two equal names wins.
vuq_base::json::Read<Properties> read_properties(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, const Property& property);
void write(vuq_base::json::Writer& w, const Properties& properties);

}  // namespace property

}  // namespace roraravu_common::configuration::version4

template <>
struct std::hash<roraravu_common::configuration::version4::property_spec::Key> {
    std::size_t operator()(const roraravu_common::configuration::version4::property_spec::Key& key) const noexcept {
        return std::hash<std::string>{}(key.value);
    }
};
