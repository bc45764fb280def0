/*
 * Reads and writes version 4 capability specs: integer ranges, property types, property specs,
 * spec data, and the Any/Empty/Some spec. Tagged alternatives are read by their index into a name
 * table. The same table is handed to spec_codec::write_tagged together with the stored variant
 * when writing, so each table's order is tied to the reader's cases. Property types nest, because
 * List and Array read their elements with read_property_type again. Spec can also tell whether it
 * lists raw video or raw audio caps, and PropertyType yields a single property for its scalar
 * alternatives.
 */
#include "roraravu_common/configuration/version4/capability_spec.hpp"

#include <algorithm>
#include <string_view>
#include <type_traits>

#include "configuration/codec.hpp"
#include "configuration/version4/spec_codec.hpp"

namespace roraravu_common::configuration::version4 {

using vuq_base::json::Alternative;
using vuq_base::json::fill;
using vuq_base::json::Member;
using vuq_base::json::Payload;
using vuq_base::json::Presence;
using vuq_base::json::Read;
using vuq_base::json::Reader;
using vuq_base::json::Writer;

namespace range {

namespace {

template <class T, class Number>
Read<Range<T>> read_range(Reader& r, Number number) {
    static constexpr Member members[] = {
        {"min", Presence::Required}, {"max", Presence::Required}, {"step", Presence::Required}};
    // There is one slot per member, indexed by the member's position, so the callback fills
    // `slots[i]` with the same number reader for min, max and step.
    std::optional<T> slots[3];
    auto done = r.record("struct Range", members, [&](std::size_t i) -> Read<void> { return fill(slots[i], number()); });
    if (!done) return std::unexpected(std::move(done.error()));
    // All three members are Required. The dereferences assume `record` succeeded only after each
    // slot was filled.
    return Range<T>{*slots[0], *slots[1], *slots[2]};
}

}  // namespace

Read<RangeI32> read_range_i32(Reader& r) {
    // Only the number reader differs between the two widths. The result is then wrapped in the
    // width's own range type.
    auto range = read_range<std::int32_t>(r, [&] { return r.i32(); });
    if (!range) return std::unexpected(std::move(range.error()));
    return RangeI32{*range};
}

Read<RangeI64> read_range_i64(Reader& r) {
    auto range = read_range<std::int64_t>(r, [&] { return r.i64(); });
    if (!range) return std::unexpected(std::move(range.error()));
    return RangeI64{*range};
}

namespace {

template <class T>
void write_range(Writer& w, const Range<T>& range) {
    w.begin_object();
    // min, max and step are written in the same order as the reader's member table.
    w.key("min").integer(range.min);
    w.key("max").integer(range.max);
    w.key("step").integer(range.step);
    w.end_object();
}

}  // namespace

void write(Writer& w, const RangeI32& range) { write_range(w, range.value); }

void write(Writer& w, const RangeI64& range) { write_range(w, range.value); }

}  // namespace range

namespace capability_spec {

namespace {

// There are fifteen alternatives, and each index is the case number in read_property_type, so no
// entry can be moved on its own. RangeFractionI32 is the only one whose payload has several
// values, and Unknown the only one with none.
constexpr Alternative property_type_alternatives[] = {
    {"Bool", Payload::One},        {"String", Payload::One},  {"I32", Payload::One},
    {"I64", Payload::One},         {"U32", Payload::One},     {"U64", Payload::One},
    {"F32", Payload::One},         {"F64", Payload::One},     {"FractionI32", Payload::One},
    {"RangeI32", Payload::One},    {"RangeI64", Payload::One}, {"RangeFractionI32", Payload::Several},
    {"List", Payload::One},        {"Array", Payload::One},   {"Unknown", Payload::None},
};

// Any and Empty carry no payload. Some carries one payload: a list of spec data.
constexpr Alternative spec_alternatives[] = {
    {"Any", Payload::None}, {"Empty", Payload::None}, {"Some", Payload::One}};

// Reads one payload value with `reader` and stores it as the alternative A.
template <class A, class Value>
Read<void> set(PropertyType& out, Read<Value>&& value) {
    // A failed read is returned before `out` is assigned, so `out` keeps its previous alternative
    // on error.
    if (!value) return std::unexpected(std::move(value.error()));
    out = A{std::move(*value)};
    return {};
}

bool has_media_type(const Spec& spec, std::string_view media_type) {
    // Any and Empty hold no structures, so they never count as listing a media type.
    const auto* some = std::get_if<Spec::Some>(&spec.value);
    if (!some) return false;
    // True when any structure's key has exactly this media type. For example, a Some with keys
    // "audio/x-raw" and "video/x-raw" answers true for both video and audio, while an empty Some
    // answers false.
    return std::any_of(some->structures.begin(), some->structures.end(),
                       [&](const SpecData& data) { return data.key.media_type.value == media_type; });
}

}  // namespace

std::optional<property::Property> PropertyType::property() const {
    using property::Property;
    // Cases 0 to 8 switch on the variant index, so they assume the alternatives are declared in
    // the order Bool, String, I32, I64, U32, U64, F32, F64, FractionI32.
    switch (value.index()) {
    case 0: return Property::boolean(std::get<Bool>(value).value);
    case 1: return Property::string(std::get<String>(value).value);
    case 2: return Property::i32(std::get<I32>(value).value);
    case 3: return Property::i64(std::get<I64>(value).value);
    case 4: return Property::u32(std::get<U32>(value).value);
    case 5: return Property::u64(std::get<U64>(value).value);
    case 6: return Property::f32(std::get<F32>(value).value);
    case 7: return Property::f64(std::get<F64>(value).value);
    case 8: return Property::fraction_i32(std::get<FractionI32>(value).value);
    default: return std::nullopt;  // ranges, lists, arrays and unknown values hold no single value
    }
}

bool Spec::has_explicit_video_caps() const { return has_media_type(*this, "video/x-raw"); }

bool Spec::has_explicit_audio_caps() const { return has_media_type(*this, "audio/x-raw"); }

Read<PropertyType> read_property_type(Reader& r) {
    PropertyType out;
    auto done = r.alternative(property_type_alternatives, [&](std::size_t i) -> Read<void> {
        switch (i) {
        case 0: return set<PropertyType::Bool>(out, r.boolean());
        // The String payload may be JSON null, because it is read through `r.optional`.
        case 1: return set<PropertyType::String>(out, r.optional([&] { return r.string(); }));
        case 2: return set<PropertyType::I32>(out, r.i32());
        case 3: return set<PropertyType::I64>(out, r.i64());
        case 4: return set<PropertyType::U32>(out, r.u32());
        case 5: return set<PropertyType::U64>(out, r.u64());
        case 6: return set<PropertyType::F32>(out, r.f32());
        case 7: return set<PropertyType::F64>(out, r.f64());
        case 8: return set<PropertyType::FractionI32>(out, fraction::read_fraction_i32(r));
        case 9: return set<PropertyType::RangeI32>(out, range::read_range_i32(r));
        case 10: return set<PropertyType::RangeI64>(out, range::read_range_i64(r));
        // RangeFractionI32 has two payload values, read as a tuple: min at `k == 0` and max at `k
        // == 1`.
        case 11: {
            std::optional<fraction::FractionI32> bounds[2];
            auto read = r.tuple("tuple variant PropertyType::RangeFractionI32", 2, [&](std::size_t k) -> Read<void> {
                return fill(bounds[k], fraction::read_fraction_i32(r));
            });
            if (!read) return read;
            // Both bounds are assumed filled once the tuple read of its fixed count of 2 succeeds.
            out = PropertyType::RangeFractionI32{*bounds[0], *bounds[1]};
            return {};
        }
        // List and Array read their elements by recursion, so the nesting depth follows the input.
        case 12: return set<PropertyType::List>(out, r.list([&] { return read_property_type(r); }));
        case 13: return set<PropertyType::Array>(out, r.list([&] { return read_property_type(r); }));
        // Index 14, Unknown, has no payload to read.
        default: out = PropertyType::Unknown{}; return {};
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return out;
}

Read<PropertySpec> read_property_spec(Reader& r) {
    // Both members are required. The type member's JSON name is "type_", the same text the writer
    // uses.
    static constexpr Member members[] = {{"key", Presence::Required}, {"type_", Presence::Required}};
    std::optional<std::string> key;
    std::optional<PropertyType> type;
    auto done = r.record("struct PropertySpec", members, [&](std::size_t i) -> Read<void> {
        if (i == 0) return fill(key, r.string());
        return fill(type, read_property_type(r));
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return PropertySpec{std::move(*key), std::move(*type)};
}

Read<SpecData> read_spec_data(Reader& r) {
    static constexpr Member members[] = {{"key", Presence::Required}, {"properties", Presence::Required}};
    std::optional<Key> key;
    std::optional<std::vector<PropertySpec>> properties;
    auto done = r.record("struct SpecData", members, [&](std::size_t i) -> Read<void> {
        // The key is read as the version 4 record key, with its media_type and feature members.
        if (i == 0) return fill(key, read_key(r));
        return fill(properties, r.list([&] { return read_property_spec(r); }));
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return SpecData{std::move(*key), std::move(*properties)};
}

Read<Spec> read_spec(Reader& r) {
    Spec out;
    auto done = r.alternative(spec_alternatives, [&](std::size_t i) -> Read<void> {
        switch (i) {
        case 0: out = Spec::Any{}; return {};
        case 1: out = Spec::Empty{}; return {};
        default: {
            // An empty list still gives Some, not Empty.
            auto structures = r.list([&] { return read_spec_data(r); });
            if (!structures) return std::unexpected(std::move(structures.error()));
            out = Spec::Some{std::move(*structures)};
            return {};
        }
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return out;
}

void write(Writer& w, const PropertyType& type) {
    // The visitor writes only the payload. The tag comes from write_tagged, using the same table
    // the reader matches on.
    spec_codec::write_tagged(w, property_type_alternatives, type.value, [&](const auto& alternative) {
        using A = std::remove_cvref_t<decltype(alternative)>;
        // RangeFractionI32 is written as a two-element array, min then max, which is the tuple
        // read_property_type expects.
        if constexpr (std::is_same_v<A, PropertyType::RangeFractionI32>) {
            w.begin_array();
            fraction::write(w, alternative.min);
            fraction::write(w, alternative.max);
            w.end_array();
        } else if constexpr (std::is_same_v<A, PropertyType::List> || std::is_same_v<A, PropertyType::Array>) {
            codec::write_list(w, alternative.values);
        } else if constexpr (std::is_same_v<A, PropertyType::RangeI32> || std::is_same_v<A, PropertyType::RangeI64>) {
            range::write(w, alternative.value);
        } else if constexpr (!std::is_same_v<A, PropertyType::Unknown>) {
            spec_codec::write_value(w, alternative.value);
        }
    });
}

void write(Writer& w, const PropertySpec& spec) {
    w.begin_object();
    w.key("key").string(spec.key);
    w.key("type_");
    write(w, spec.type_);
    w.end_object();
}

void write(Writer& w, const SpecData& data) {
    w.begin_object();
    w.key("key");
    write(w, data.key);
    w.key("properties");
    codec::write_list(w, data.properties);
    w.end_object();
}

void write(Writer& w, const Spec& spec) {
    spec_codec::write_tagged(w, spec_alternatives, spec.value, [&](const auto& alternative) {
        // Any and Empty have no payload, so only Some writes its list of structures.
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(alternative)>, Spec::Some>) {
            codec::write_list(w, alternative.structures);
        }
    });
}

}  // namespace capability_spec

}  // namespace roraravu_common::configuration::version4
