#pragma once
// Property descriptions: what the service reports about one property of an element factory (its
// name, texts, GLib flags, and the kind of value with its default, bounds or choices). The front end
// builds its property editors from them and takes their defaults as configuration values.
//
// JSON: {"key": ..., "nick": ..., "blurb": text or null, "flags": "READABLE | WRITABLE", "type_": type};
// the type is externally tagged: {"Bool": true}, {"I32": [default, minimum, maximum]},
// {"Enum": [default, [choice, ...]]}, {"Array": type}, {"Object": {name: type}}, "Unknown", ...

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "roraravu_common/configuration/version4/capability_spec.hpp"
#include "roraravu_common/configuration/version4/flags.hpp"
#include "roraravu_common/configuration/version4/property.hpp"
#include "vuq_base/json.hpp"

namespace roraravu_common::configuration::version4 {

namespace detail {

// Owns one value on the heap, for a type that contains itself; copies deep and compares the values.
template <class T>
class Box {
public:
    Box() : ptr_(std::make_unique<T>()) {}
    // From anything the value converts from, so `Type::Array{Type::Bool{true}}` needs no spelling out.
    template <class U>
        requires(!std::is_same_v<std::remove_cvref_t<U>, Box> && std::is_convertible_v<U &&, T>)
    Box(U&& value) : ptr_(std::make_unique<T>(std::forward<U>(value))) {}  // NOLINT: implicit on purpose
    Box(const Box& other) : ptr_(copy(other)) {}
    Box(Box&& other) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) ptr_ = copy(other);
        return *this;
    }
    Box& operator=(Box&& other) noexcept = default;
    ~Box() = default;

    T& operator*() { return *ptr_; }
    const T& operator*() const { return *ptr_; }
    T* operator->() { return ptr_.get(); }
    const T* operator->() const { return ptr_.get(); }

    friend bool operator==(const Box& a, const Box& b) {
        if (!a.ptr_ || !b.ptr_) return a.ptr_ == b.ptr_;
        return *a == *b;
    }

private:
    // A moved-from box may still be copied and compared, like the standard containers.
    static std::unique_ptr<T> copy(const Box& other) {
        return other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    }

    std::unique_ptr<T> ptr_;  // null only after being moved from
};

}  // namespace detail

namespace property_spec {

// One value of an enumeration class.
struct EnumElement {
    std::string name;
    std::string nick;
    std::int32_t value = 0;

    friend bool operator==(const EnumElement&, const EnumElement&) = default;
};

struct EnumElements {
    std::vector<EnumElement> value;

    friend bool operator==(const EnumElements&, const EnumElements&) = default;
};

// One flag of a flags class; `value` is the flag's bits.
struct FlagElement {
    std::string name;
    std::string nick;
    std::uint32_t value = 0;

    friend bool operator==(const FlagElement&, const FlagElement&) = default;
};

struct Flags {
    std::vector<FlagElement> value;

    friend bool operator==(const Flags&, const Flags&) = default;
};

// The kind of value a property takes, with its default (the value the service reported) and its
// bounds or choices. Defaults are kept as reported, even outside the bounds.
struct Type {
    struct Bool {
        bool default_value = false;
        friend bool operator==(const Bool&, const Bool&) = default;
    };
    struct String {
        std::optional<std::string> default_value;
        friend bool operator==(const String&, const String&) = default;
    };
    struct Enum {
        enums::EnumValue default_value;
        EnumElements choices;
        friend bool operator==(const Enum&, const Enum&) = default;
    };
    struct Flags {
        flags::FlagsValue default_value;
        property_spec::Flags choices;
        friend bool operator==(const Flags&, const Flags&) = default;
    };
    template <class T>
    struct Bounded {
        T default_value{};
        T minimum{};
        T maximum{};
        friend bool operator==(const Bounded&, const Bounded&) = default;
    };
    struct I32 : Bounded<std::int32_t> {};
    struct I64 : Bounded<std::int64_t> {};
    struct U32 : Bounded<std::uint32_t> {};
    struct U64 : Bounded<std::uint64_t> {};
    struct F32 : Bounded<float> {};
    struct F64 : Bounded<double> {};
    struct FractionI32 : Bounded<fraction::FractionI32> {};
    // A GStreamer array or GLib value array, described by the type of its elements. An array of
    // arrays is spelt `Type::Array{Type(Type::Array{...})}`: braces around a bare Array copy it.
    struct Array {
        detail::Box<Type> element;
        friend bool operator==(const Array& a, const Array& b) { return a.element == b.element; }
    };
    // A value described member by member. The member order carries no meaning.
    struct Object {
        std::map<std::string, Type> members;
        friend bool operator==(const Object& a, const Object& b) { return a.members == b.members; }
    };
    struct Capabilities {
        capability_spec::Spec spec;
        friend bool operator==(const Capabilities&, const Capabilities&) = default;
    };
    struct Unknown {
        friend bool operator==(const Unknown&, const Unknown&) = default;
    };

    // In declaration order: the index is the alternative's position in the JSON names.
    using Value = std::variant<Bool, String, Enum, Flags, I32, I64, U32, U64, F32, F64, FractionI32, Array, Object,
                               Capabilities, Unknown>;

    Value value;

    Type() : value(Unknown{}) {}
    template <class Alternative>
        requires detail::is_alternative_of_v<Alternative, Value>
    Type(Alternative&& alternative)  // NOLINT: implicit, so `Type::Bool{true}` is a Type
        : value(std::forward<Alternative>(alternative)) {}

    // The default as a configuration value: None for Array, Object, Capabilities and Unknown.
    property::Property default_value() const;

    friend bool operator==(const Type& a, const Type& b) { return a.value == b.value; }
};

// One property of an element factory or pad template.
struct Spec {
    Key key;
    std::string nick;
    std::optional<std::string> blurb;
    ParamFlags flags;
    Type type_;

    property::Property default_value() const { return type_.default_value(); }

    friend bool operator==(const Spec&, const Spec&) = default;
};

// The property descriptions of an element or pad template, in the builder's order.
struct SpecVec {
    std::vector<Spec> value;

    static SpecVec with_capacity(std::size_t count) {
        SpecVec out;
        out.value.reserve(count);
        return out;
    }

    void push_back(Spec spec) { value.push_back(std::move(spec)); }
    std::size_t size() const { return value.size(); }
    bool empty() const { return value.empty(); }
    auto begin() { return value.begin(); }
    auto end() { return value.end(); }
    auto begin() const { return value.begin(); }
    auto end() const { return value.end(); }

    friend bool operator==(const SpecVec&, const SpecVec&) = default;
};

vuq_base::json::Read<EnumElement> read_enum_element(vuq_base::json::Reader& r);
vuq_base::json::Read<EnumElements> read_enum_elements(vuq_base::json::Reader& r);
vuq_base::json::Read<FlagElement> read_flag_element(vuq_base::json::Reader& r);
vuq_base::json::Read<Flags> read_flag_elements(vuq_base::json::Reader& r);
vuq_base::json::Read<Type> read_type(vuq_base::json::Reader& r);
vuq_base::json::Read<Spec> read_spec(vuq_base::json::Reader& r);
vuq_base::json::Read<SpecVec> read_spec_vec(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, const EnumElement& element);
void write(vuq_base::json::Writer& w, const EnumElements& elements);
void write(vuq_base::json::Writer& w, const FlagElement& element);
void write(vuq_base::json::Writer& w, const Flags& elements);
void write(vuq_base::json::Writer& w, const Type& type);
void write(vuq_base::json::Writer& w, const Spec& spec);
void write(vuq_base::json::Writer& w, const SpecVec& specs);

}  // namespace property_spec

}  // namespace roraravu_common::configuration::version4
