/*
 * Reads and writes the JSON form of version 4 property specifications: a Spec record with a key,
 * nick, optional blurb, parameter flags and a Type. Type is a tagged alternative chosen through
 * type_alternatives. Scalar kinds carry a default, numeric kinds a default-minimum-maximum tuple,
 * and enumeration and flags kinds a default plus their named choices. Array, Object and
 * Capabilities nest further types or a capability spec. read_type recurses for Array and Object,
 * write(Type) mirrors each payload shape so that output reads back into the same alternative, and
 * Type::default_value turns a type into the Property it starts with.
 */
#include "roraravu_common/configuration/version4/property_spec.hpp"

#include <string_view>
#include <type_traits>

#include "configuration/codec.hpp"
#include "configuration/version4/spec_codec.hpp"

namespace roraravu_common::configuration::version4::property_spec {

using vuq_base::json::Alternative;
using vuq_base::json::fill;
using vuq_base::json::Member;
using vuq_base::json::Payload;
using vuq_base::json::Presence;
using vuq_base::json::Read;
using vuq_base::json::Reader;
using vuq_base::json::Writer;

namespace {

// Each entry's position is the case number in read_type's switch, so reordering the table changes
// which payload reader runs. Several marks tuple payloads, which read_bounded and read_choices
// read.
constexpr Alternative type_alternatives[] = {
    {"Bool", Payload::One},     {"String", Payload::One},       {"Enum", Payload::Several},
    {"Flags", Payload::Several}, {"I32", Payload::Several},       {"I64", Payload::Several},
    {"U32", Payload::Several},  {"U64", Payload::Several},       {"F32", Payload::Several},
    {"F64", Payload::Several},  {"FractionI32", Payload::Several}, {"Array", Payload::One},
    {"Object", Payload::One},   {"Capabilities", Payload::One},  {"Unknown", Payload::None},
};

// "tuple variant Type::I32" and the like.
std::string tuple_text(std::size_t alternative) {
    return "tuple variant Type::" + std::string(type_alternatives[alternative].name);
}

// Default, minimum and maximum, each read by `number`.
template <class A, class Number>
Read<void> read_bounded(Reader& r, std::size_t alternative, Type& out, Number number) {
    using T = decltype(A::default_value);
    // The tuple call asks for exactly three elements, and fill puts element k into values[k]. I32
    // [5, 0, 10] gives default 5, minimum 0 and maximum 10. The dereferences rely on tuple failing
    // unless all three arrived.
    std::optional<T> values[3];
    auto done = r.tuple(tuple_text(alternative), 3, [&](std::size_t k) -> Read<void> { return fill(values[k], number()); });
    if (!done) return done;
    A bounded;
    bounded.default_value = std::move(*values[0]);
    bounded.minimum = std::move(*values[1]);
    bounded.maximum = std::move(*values[2]);
    out = std::move(bounded);
    return {};
}

// A distinct type wrapping a list: a JSON array of its elements.
template <class List, class Element>
Read<List> read_wrapped_list(Reader& r, Read<Element> (*element)(Reader&)) {
    // An error from the list read is returned as is; otherwise the elements are moved into List's
    // single member.
    auto list = r.list([&] { return element(r); });
    if (!list) return std::unexpected(std::move(list.error()));
    return List{std::move(*list)};
}

// The default and the list of choices of an enumeration or flags type.
template <class A, class Default, class Choices>
Read<void> read_choices(Reader& r, std::size_t alternative, Type& out, Read<Default> (*read_default)(Reader&),
                        Read<Choices> (*read_list)(Reader&)) {
    std::optional<Default> value;
    std::optional<Choices> choices;
    // Element 0 is the default value and element 1 the choice list. write(Type) emits the same
    // two-element array.
    auto done = r.tuple(tuple_text(alternative), 2, [&](std::size_t k) -> Read<void> {
        if (k == 0) return fill(value, read_default(r));
        return fill(choices, read_list(r));
    });
    if (!done) return done;
    out = A{*value, std::move(*choices)};
    return {};
}

// A record of name, nick and value: the enumeration and flag choices share the shape.
template <class Element, class Number>
Read<Element> read_choice(Reader& r, std::string_view record_name, Number number) {
    static constexpr Member members[] = {
        {"name", Presence::Required}, {"nick", Presence::Required}, {"value", Presence::Required}};
    std::optional<std::string> name, nick;
    // The value's type comes from Element, and number reads it: i32 for enumeration elements, u32
    // for flag elements.
    std::optional<decltype(Element::value)> value;
    auto done = r.record(record_name, members, [&](std::size_t i) -> Read<void> {
        switch (i) {
        case 0: return fill(name, r.string());
        case 1: return fill(nick, r.string());
        default: return fill(value, number());
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return Element{std::move(*name), std::move(*nick), *value};
}

template <class Element>
void write_choice(Writer& w, const Element& element) {
    w.begin_object();
    w.key("name").string(element.name);
    w.key("nick").string(element.nick);
    w.key("value");
    // The signedness of the value field picks integer or unsigned_integer, so enum values are
    // written signed and flag values unsigned.
    if constexpr (std::is_signed_v<decltype(element.value)>) w.integer(element.value);
    else w.unsigned_integer(element.value);
    w.end_object();
}

}  // namespace

property::Property Type::default_value() const {
    using property::Property;
    // Each alternative with a default returns a Property of the matching kind built from it. An
    // I32 spec with default 5 gives an i32 property of 5.
    return std::visit(
        [](const auto& alternative) -> Property {
            using A = std::remove_cvref_t<decltype(alternative)>;
            if constexpr (std::is_same_v<A, Bool>) return Property::boolean(alternative.default_value);
            else if constexpr (std::is_same_v<A, String>) return Property::string(alternative.default_value);
            else if constexpr (std::is_same_v<A, Enum>) return Property::enumeration(alternative.default_value);
            else if constexpr (std::is_same_v<A, Flags>) return Property::flags(alternative.default_value);
            else if constexpr (std::is_same_v<A, I32>) return Property::i32(alternative.default_value);
            else if constexpr (std::is_same_v<A, I64>) return Property::i64(alternative.default_value);
            else if constexpr (std::is_same_v<A, U32>) return Property::u32(alternative.default_value);
            else if constexpr (std::is_same_v<A, U64>) return Property::u64(alternative.default_value);
            else if constexpr (std::is_same_v<A, F32>) return Property::f32(alternative.default_value);
            else if constexpr (std::is_same_v<A, F64>) return Property::f64(alternative.default_value);
            else if constexpr (std::is_same_v<A, FractionI32>) return Property::fraction_i32(alternative.default_value);
            else return Property::none();  // Array, Object, Capabilities, Unknown have no value form
        },
        value);
}

Read<EnumElement> read_enum_element(Reader& r) {
    return read_choice<EnumElement>(r, "struct EnumElement", [&] { return r.i32(); });
}

Read<EnumElements> read_enum_elements(Reader& r) { return read_wrapped_list<EnumElements>(r, read_enum_element); }

Read<FlagElement> read_flag_element(Reader& r) {
    return read_choice<FlagElement>(r, "struct FlagElement", [&] { return r.u32(); });
}

Read<Flags> read_flag_elements(Reader& r) { return read_wrapped_list<Flags>(r, read_flag_element); }

Read<Type> read_type(Reader& r) {
    Type out;
    auto done = r.alternative(type_alternatives, [&](std::size_t i) -> Read<void> {
        switch (i) {
        case 0: {
            // Bool and String carry their default directly rather than in a tuple, matching
            // Payload::One in the table.
            auto value = r.boolean();
            if (!value) return std::unexpected(std::move(value.error()));
            out = Type::Bool{*value};
            return {};
        }
        case 1: {
            // A null String default is accepted and kept as an empty optional.
            auto value = r.optional([&] { return r.string(); });
            if (!value) return std::unexpected(std::move(value.error()));
            out = Type::String{std::move(*value)};
            return {};
        }
        // Enum and Flags share read_choices and differ only in the default reader and the
        // element-list reader.
        case 2: return read_choices<Type::Enum>(r, i, out, enums::read_enum_value, read_enum_elements);
        case 3: return read_choices<Type::Flags>(r, i, out, flags::read_flags_value, read_flag_elements);
        case 4: return read_bounded<Type::I32>(r, i, out, [&] { return r.i32(); });
        case 5: return read_bounded<Type::I64>(r, i, out, [&] { return r.i64(); });
        case 6: return read_bounded<Type::U32>(r, i, out, [&] { return r.u32(); });
        case 7: return read_bounded<Type::U64>(r, i, out, [&] { return r.u64(); });
        case 8: return read_bounded<Type::F32>(r, i, out, [&] { return r.f32(); });
        case 9: return read_bounded<Type::F64>(r, i, out, [&] { return r.f64(); });
        case 10: return read_bounded<Type::FractionI32>(r, i, out, [&] { return fraction::read_fraction_i32(r); });
        case 11: {
            // Array's payload is the element type itself, read by recursing once per level of
            // nesting.
            auto element = read_type(r);
            if (!element) return std::unexpected(std::move(element.error()));
            out = Type::Array{std::move(*element)};
            return {};
        }
        case 12: {
            Type::Object object;
            // Object's payload is a JSON object mapping member names to types, each read
            // recursively.
            auto read = r.map("a map", [&](std::string name) -> Read<void> {
                auto member = read_type(r);
                if (!member) return std::unexpected(std::move(member.error()));
                object.members.insert_or_assign(std::move(name), std::move(*member));  // the later one wins
                return {};
            });
            if (!read) return read;
            out = std::move(object);
            return {};
        }
        case 13: {
            auto spec = capability_spec::read_spec(r);
            if (!spec) return std::unexpected(std::move(spec.error()));
            out = Type::Capabilities{std::move(*spec)};
            return {};
        }
        // Only index 14, Unknown, reaches here, and it has no payload.
        default: out = Type::Unknown{}; return {};
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return out;
}

Read<Spec> read_spec(Reader& r) {
    static constexpr Member members[] = {{"key", Presence::Required},
                                         {"nick", Presence::Required},
                                         {"blurb", Presence::Optional},
                                         {"flags", Presence::Required},
                                         {"type_", Presence::Required}};
    std::optional<Key> key;
    std::optional<std::string> nick;
    // blurb is Optional. When it is absent, the outer optional stays empty; when it is null, the
    // outer optional holds an empty inner one. Both cases end up as no blurb below.
    std::optional<std::optional<std::string>> blurb;
    std::optional<ParamFlags> flags;
    std::optional<Type> type;
    auto done = r.record("struct Spec", members, [&](std::size_t i) -> Read<void> {
        switch (i) {
        case 0: return fill(key, read_key(r));
        case 1: return fill(nick, r.string());
        case 2: return fill(blurb, r.optional([&] { return r.string(); }));
        case 3: return fill(flags, read_param_flags(r));
        // Index 4 is type_, the last member. The Required members are dereferenced below, relying
        // on record failing when one is missing.
        default: return fill(type, read_type(r));
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return Spec{std::move(*key), std::move(*nick), blurb ? std::move(*blurb) : std::nullopt, *flags,
                std::move(*type)};
}

// A SpecVec is a bare JSON array of Spec records.
Read<SpecVec> read_spec_vec(Reader& r) { return read_wrapped_list<SpecVec>(r, read_spec); }

void write(Writer& w, const EnumElement& element) { write_choice(w, element); }

void write(Writer& w, const EnumElements& elements) { codec::write_list(w, elements.value); }

void write(Writer& w, const FlagElement& element) { write_choice(w, element); }

// This Flags is the element-list type that read_flag_elements reads, written as a plain array of
// element records.
void write(Writer& w, const Flags& elements) { codec::write_list(w, elements.value); }

void write(Writer& w, const Type& type) {
    // The payload shapes below mirror read_type. Bool and String write their bare default, Enum
    // and Flags a two-element array, and numeric kinds a three-element array. Array writes the
    // element type, Object a map of member types, and Unknown nothing beyond its tag.
    spec_codec::write_tagged(w, type_alternatives, type.value, [&](const auto& alternative) {
        using A = std::remove_cvref_t<decltype(alternative)>;
        if constexpr (std::is_same_v<A, Type::Bool> || std::is_same_v<A, Type::String>) {
            spec_codec::write_value(w, alternative.default_value);
        } else if constexpr (std::is_same_v<A, Type::Enum> || std::is_same_v<A, Type::Flags>) {
            w.begin_array();
            write(w, alternative.default_value);
            write(w, alternative.choices);
            w.end_array();
        } else if constexpr (std::is_same_v<A, Type::Array>) {
            write(w, *alternative.element);
        } else if constexpr (std::is_same_v<A, Type::Object>) {
            w.begin_object();
            for (const auto& [member, member_type] : alternative.members) {
                w.key(member);
                write(w, member_type);
            }
            w.end_object();
        } else if constexpr (std::is_same_v<A, Type::Capabilities>) {
            capability_spec::write(w, alternative.spec);
        } else if constexpr (!std::is_same_v<A, Type::Unknown>) {
            w.begin_array();
            spec_codec::write_value(w, alternative.default_value);
            spec_codec::write_value(w, alternative.minimum);
            spec_codec::write_value(w, alternative.maximum);
            w.end_array();
        }
    });
}

void write(Writer& w, const Spec& spec) {
    w.begin_object();
    w.key("key");
    write(w, spec.key);
    w.key("nick").string(spec.nick);
    w.key("blurb");
    // blurb is always written, as null when empty, even though reading also accepts it missing.
    spec_codec::write_value(w, spec.blurb);
    w.key("flags");
    write(w, spec.flags);
    w.key("type_");
    write(w, spec.type_);
    w.end_object();
}

void write(Writer& w, const SpecVec& specs) { codec::write_list(w, specs.value); }

}  // namespace roraravu_common::configuration::version4::property_spec
