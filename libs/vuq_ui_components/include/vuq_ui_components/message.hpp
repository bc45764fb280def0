#pragma once
// Message types of components: a closed set of variants, each a unit or a tuple of payloads, with
// the diagnostic text the component layer writes into its trace of each update.
//
//   struct CounterMsg {
//       VUQ_PRIVATE_MESSAGE(CounterPrivateMsg);    // PrivateMessage(...), the component's own
//       VUQ_UNIT_VARIANT(Reset);
//       struct Add {
//           std::uint64_t amount;
//           bool loud;
//           VUQ_VARIANT_FIELDS(Add, amount, loud)
//       };
//       VUQ_MESSAGE_TYPE(CounterMsg, PrivateMessage, Reset, Add)
//   };
//
//   sender.input(CounterMsg::Add{3, true});        // a variant converts to its message type
//   debug_node(msg).text();                        // Add(3, true), Reset
//   msg.visit(vuq_ui_components::Overloaded{
//       [&](CounterMsg::Reset) { ... },
//       [&](CounterMsg::Add& add) { ... add.amount ... },
//   });
//
// Variants are listed in VUQ_MESSAGE_TYPE in their declaration order. The payloads print as their
// own diagnostic form: texts and paths in double quotes, optional values as None or Some(...),
// lists in brackets, results as Ok(...) or Err(...), a pair as (a, b), any other type through its
// `debug_node` found by argument-dependent lookup.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vuq_base/debug_text.hpp"
#include "vuq_base/error.hpp"
#include "vuq_ui_components/component.hpp"

namespace vuq_ui_components {

// Lambdas joined into one visitor.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Error { chain: ["Cannot open file /x", "No application is registered"] }
vuq_base::DebugNode debug_node(const vuq_base::Error& error);

namespace messages {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<std::expected<T, vuq_base::Error>> : std::true_type {};

template <class T>
vuq_base::DebugNode debug_value(const T& value);
template <class A, class B>
vuq_base::DebugNode debug_value(const std::pair<A, B>& pair);

// The diagnostic form of one payload.
template <class T>
vuq_base::DebugNode debug_value(const T& value) {
    using vuq_base::DebugNode;
    if constexpr (std::is_same_v<T, bool>) {
        return DebugNode::atom(value ? "true" : "false");
    } else if constexpr (std::is_integral_v<T>) {
        return DebugNode::atom(std::to_string(value));
    } else if constexpr (std::is_same_v<T, std::string>) {
        return DebugNode::quoted(value);
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        return DebugNode::quoted(vuq_base::lossy_utf8(value.native()));
    } else if constexpr (is_optional<T>::value) {
        return value ? DebugNode::tuple("Some", {debug_value(*value)}) : DebugNode::atom("None");
    } else if constexpr (is_vector<T>::value) {
        std::vector<DebugNode> items;
        items.reserve(value.size());
        for (const auto& item : value) items.push_back(debug_value(item));
        return DebugNode::list(std::move(items));
    } else if constexpr (is_result<T>::value) {
        if (!value) return DebugNode::tuple("Err", {debug_node(value.error())});
        if constexpr (std::is_void_v<typename T::value_type>) {
            return DebugNode::tuple("Ok", {DebugNode::atom("()")});
        } else {
            return DebugNode::tuple("Ok", {debug_value(*value)});
        }
    } else {
        return debug_node(value);
    }
}

template <class A, class B>
vuq_base::DebugNode debug_value(const std::pair<A, B>& pair) {
    return vuq_base::DebugNode::tuple("", {debug_value(pair.first), debug_value(pair.second)});
}

// A variant prints its name, and its payloads in parentheses when it has any.
template <class Alternative>
vuq_base::DebugNode debug_alternative(const Alternative& alternative) {
    return std::apply(
        [](const auto&... fields) {
            if constexpr (sizeof...(fields) == 0) {
                return vuq_base::DebugNode::atom(std::string(Alternative::variant_name));
            } else {
                return vuq_base::DebugNode::tuple(std::string(Alternative::variant_name), {debug_value(fields)...});
            }
        },
        alternative.fields());
}

template <class... A>
vuq_base::DebugNode debug_variant(const std::variant<A...>& value) {
    return std::visit([](const auto& alternative) { return debug_alternative(alternative); }, value);
}

}  // namespace messages

}  // namespace vuq_ui_components

// A variant without payload.
#define VUQ_UNIT_VARIANT(Name)                                       \
    struct Name {                                                    \
        static constexpr std::string_view variant_name = #Name;      \
        std::tuple<> fields() const { return {}; }                   \
    }

// Inside the struct of a variant with payloads: its name and its payload members in order.
#define VUQ_VARIANT_FIELDS(Name, ...)                                \
    static constexpr std::string_view variant_name = #Name;          \
    auto fields() const { return std::tie(__VA_ARGS__); }

// The input variant that carries the component's own messages: PrivateMessage(msg).
#define VUQ_PRIVATE_MESSAGE(PrivateType)                             \
    struct PrivateMessage {                                          \
        PrivateType msg;                                             \
        VUQ_VARIANT_FIELDS(PrivateMessage, msg)                      \
    }

// Last inside a message type: its variants in declaration order. Gives the member `value` (the
// std::variant), construction from any variant, `visit`, `is<V>()`, `get_if<V>()` and the
// diagnostic form.
#define VUQ_MESSAGE_TYPE(Type, ...)                                                                    \
    using Variant = std::variant<__VA_ARGS__>;                                                         \
    Variant value;                                                                                     \
    template <class Alternative>                                                                       \
        requires(!std::is_same_v<std::remove_cvref_t<Alternative>, Type> &&                            \
                 std::is_constructible_v<Variant, Alternative &&>)                                     \
    Type(Alternative&& alternative) : value(std::forward<Alternative>(alternative)) {}                 \
    template <class Visitor>                                                                           \
    decltype(auto) visit(Visitor&& visitor) & {                                                        \
        return std::visit(std::forward<Visitor>(visitor), value);                                      \
    }                                                                                                  \
    template <class Visitor>                                                                           \
    decltype(auto) visit(Visitor&& visitor) const& {                                                   \
        return std::visit(std::forward<Visitor>(visitor), value);                                      \
    }                                                                                                  \
    template <class Visitor>                                                                           \
    decltype(auto) visit(Visitor&& visitor) && {                                                       \
        return std::visit(std::forward<Visitor>(visitor), std::move(value));                           \
    }                                                                                                  \
    template <class Alternative>                                                                       \
    bool is() const {                                                                                  \
        return std::holds_alternative<Alternative>(value);                                             \
    }                                                                                                  \
    template <class Alternative>                                                                       \
    const Alternative* get_if() const {                                                                \
        return std::get_if<Alternative>(&value);                                                       \
    }                                                                                                  \
    template <class Alternative>                                                                       \
    Alternative* get_if() {                                                                            \
        return std::get_if<Alternative>(&value);                                                       \
    }                                                                                                  \
    friend vuq_base::DebugNode debug_node(const Type& message) {                                       \
        return ::vuq_ui_components::messages::debug_variant(message.value);                            \
    }
