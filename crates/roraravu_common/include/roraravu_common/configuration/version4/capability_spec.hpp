#pragma once
// Capability descriptions: which caps a pad template or a caps-typed property allows. Any caps, no
// caps, or a list of caps structures, each with its media type, its caps feature and the value (or
// range, list or array of values) of each of its fields. The service builds them from GStreamer caps;
// the front end offers caps choices from them and turns chosen field values into property values.
//
// JSON: alternatives are externally tagged ("Any", {"Some": [...]}, {"I32": 5},
// {"RangeI32": {"min": 1, "max": 8, "step": 1}}, {"RangeFractionI32": [fraction, fraction]});
// records are objects keyed by field name (or, on reading, arrays of the field values).

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "roraravu_common/configuration/version4/capability_key.hpp"
#include "roraravu_common/configuration/version4/property.hpp"
#include "vuq_base/json.hpp"

namespace roraravu_common::configuration::version4 {

namespace detail {

// True when T is one of the variant's alternatives, so a tagged type converts from its alternatives
// and from nothing else.
template <class T, class Variant>
struct is_alternative_of : std::false_type {};
template <class T, class... Alternatives>
struct is_alternative_of<T, std::variant<Alternatives...>>
    : std::bool_constant<(std::is_same_v<T, Alternatives> || ...)> {};
template <class T, class Variant>
inline constexpr bool is_alternative_of_v = is_alternative_of<std::remove_cvref_t<T>, Variant>::value;

}  // namespace detail

namespace range {

// A GStreamer integer range with its step.
template <class T>
struct Range {
    T min{};
    T max{};
    T step{};

    friend constexpr bool operator==(const Range&, const Range&) = default;
};

struct RangeI32 {
    Range<std::int32_t> value;
    friend constexpr bool operator==(const RangeI32&, const RangeI32&) = default;
};

struct RangeI64 {
    Range<std::int64_t> value;
    friend constexpr bool operator==(const RangeI64&, const RangeI64&) = default;
};

// "struct Range": {"min", "max", "step"} or a three-element array; the wrappers are transparent.
vuq_base::json::Read<RangeI32> read_range_i32(vuq_base::json::Reader& r);
vuq_base::json::Read<RangeI64> read_range_i64(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, const RangeI32& range);
void write(vuq_base::json::Writer& w, const RangeI64& range);

}  // namespace range

namespace capability_spec {

// The value of one caps field: a fixed value, a range, or a list or array of values.
struct PropertyType {
    struct Bool {
        bool value = false;
        friend bool operator==(const Bool&, const Bool&) = default;
    };
    struct String {
        std::optional<std::string> value;
        friend bool operator==(const String&, const String&) = default;
    };
    struct I32 {
        std::int32_t value = 0;
        friend bool operator==(const I32&, const I32&) = default;
    };
    struct I64 {
        std::int64_t value = 0;
        friend bool operator==(const I64&, const I64&) = default;
    };
    struct U32 {
        std::uint32_t value = 0;
        friend bool operator==(const U32&, const U32&) = default;
    };
    struct U64 {
        std::uint64_t value = 0;
        friend bool operator==(const U64&, const U64&) = default;
    };
    struct F32 {
        float value = 0;
        friend bool operator==(const F32&, const F32&) = default;
    };
    struct F64 {
        double value = 0;
        friend bool operator==(const F64&, const F64&) = default;
    };
    struct FractionI32 {
        fraction::FractionI32 value;
        friend bool operator==(const FractionI32&, const FractionI32&) = default;
    };
    struct RangeI32 {
        range::RangeI32 value;
        friend bool operator==(const RangeI32&, const RangeI32&) = default;
    };
    struct RangeI64 {
        range::RangeI64 value;
        friend bool operator==(const RangeI64&, const RangeI64&) = default;
    };
    struct RangeFractionI32 {
        fraction::FractionI32 min;
        fraction::FractionI32 max;
        friend bool operator==(const RangeFractionI32&, const RangeFractionI32&) = default;
    };
    // A GStreamer value list: the field may take any one of the values.
    struct List {
        std::vector<PropertyType> values;
        friend bool operator==(const List& a, const List& b) { return a.values == b.values; }
    };
    // A GStreamer value array: an ordered set of values.
    struct Array {
        std::vector<PropertyType> values;
        friend bool operator==(const Array& a, const Array& b) { return a.values == b.values; }
    };
    // A field value of any other kind.
    struct Unknown {
        friend bool operator==(const Unknown&, const Unknown&) = default;
    };

    // In declaration order: the index is the alternative's position in the JSON names.
    using Value = std::variant<Bool, String, I32, I64, U32, U64, F32, F64, FractionI32, RangeI32, RangeI64,
                               RangeFractionI32, List, Array, Unknown>;

    Value value;

    PropertyType() : value(Unknown{}) {}
    template <class Alternative>
        requires detail::is_alternative_of_v<Alternative, Value>
    PropertyType(Alternative&& alternative)  // NOLINT: implicit, so `PropertyType::I32{5}` is a PropertyType
        : value(std::forward<Alternative>(alternative)) {}

    // The field's fixed value as a configuration property value; none for ranges, lists, arrays and
    // unknown values.
    std::optional<property::Property> property() const;

    friend bool operator==(const PropertyType& a, const PropertyType& b) { return a.value == b.value; }
};

// One field of a caps structure.
struct PropertySpec {
    std::string key;
    PropertyType type_;

    friend bool operator==(const PropertySpec&, const PropertySpec&) = default;
};

// One allowed caps structure: its key and its fields, in the structure's order.
struct SpecData {
    Key key;
    std::vector<PropertySpec> properties;

    friend bool operator==(const SpecData&, const SpecData&) = default;
};

// Which caps are allowed.
struct Spec {
    struct Any {  // GStreamer ANY caps
        friend bool operator==(const Any&, const Any&) = default;
    };
    struct Empty {  // GStreamer empty caps
        friend bool operator==(const Empty&, const Empty&) = default;
    };
    struct Some {  // the allowed structures, in the order of the caps
        std::vector<SpecData> structures;
        friend bool operator==(const Some&, const Some&) = default;
    };

    using Value = std::variant<Any, Empty, Some>;

    Value value;

    Spec() : value(Any{}) {}
    template <class Alternative>
        requires detail::is_alternative_of_v<Alternative, Value>
    Spec(Alternative&& alternative)  // NOLINT: implicit, like PropertyType's
        : value(std::forward<Alternative>(alternative)) {}

    // True when some structure's media type is exactly "video/x-raw" (respectively "audio/x-raw"),
    // whatever its feature and fields. Any and Empty list no structure, so they give false.
    bool has_explicit_video_caps() const;
    bool has_explicit_audio_caps() const;

    friend bool operator==(const Spec&, const Spec&) = default;
};

vuq_base::json::Read<PropertyType> read_property_type(vuq_base::json::Reader& r);
vuq_base::json::Read<PropertySpec> read_property_spec(vuq_base::json::Reader& r);
vuq_base::json::Read<SpecData> read_spec_data(vuq_base::json::Reader& r);
vuq_base::json::Read<Spec> read_spec(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, const PropertyType& type);
void write(vuq_base::json::Writer& w, const PropertySpec& spec);
void write(vuq_base::json::Writer& w, const SpecData& data);
void write(vuq_base::json::Writer& w, const Spec& spec);

}  // namespace capability_spec

}  // namespace roraravu_common::configuration::version4
