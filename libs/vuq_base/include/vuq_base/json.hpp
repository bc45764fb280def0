#pragma once
// Pull reader and writer for every JSON document of the system: the configuration file, the protocol
// lines, the segmentation record, token and preference files.
//
// Reading. A `Reader` holds one whole text and a read position; readers of values, lists, maps,
// records and tagged alternatives are entered in place and leave the position just behind what they
// consumed. Every failure is a `ReadError` whose text is the message followed by " at line L column C"
// once a position is known. Codecs of the document types are written on top of these pieces:
//
//     vuq_base::json::Read<Pad> read_pad(vuq_base::json::Reader& r) {
//         static constexpr vuq_base::json::Member members[] = {
//             {"name", Presence::Required}, {"caps_filter", Presence::Required},
//             {"encoder", Presence::Optional}};
//         std::optional<std::string> name; ...
//         auto done = r.record("struct Pad", members, [&](size_t i) -> Read<void> {
//             switch (i) {
//             case 0: return fill(name, r.string());
//             ...
//             }
//         });
//         if (!done) return std::unexpected(done.error());
//         return Pad{std::move(*name), ...};
//     }
//
//     auto pad = vuq_base::json::parse(text, read_pad);   // whole text, trailing characters refused
//
// Writing. `Writer` writes straight into a string, pretty (two-space indent, "key": value) for files or
// compact (no white space at all) for protocol lines.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vuq_base::json {

// A reader failure. `line` 0 means no position has been attached yet.
struct ReadError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;

    bool has_position() const { return line != 0; }
    // The message, followed by " at line L column C" when a position is known.
    std::string text() const;
};

template <class T>
using Read = std::expected<T, ReadError>;

inline std::unexpected<ReadError> read_failure(std::string message) {
    return std::unexpected(ReadError{std::move(message), 0, 0});
}

// Presence rule of a record member.
enum class Presence {
    Required,   // absence fails the read, in both forms
    Defaulted,  // absence gives the member's fixed default, in both forms
    Optional,   // absent in the object form: empty; in the array form the element must be there
};

struct Member {
    std::string_view key;
    Presence presence;
};

// How many payload values an alternative of a tagged type carries.
enum class Payload {
    None,     // data-less: a bare name, or {"Name": null}
    One,      // {"Name": value}
    Several,  // {"Name": [values...]}
};

struct Alternative {
    std::string_view name;
    Payload payload;
};

// A non-owning reference to a callable, used so the structural readers need not be templates.
template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef>)
    FunctionRef(F&& f)  // NOLINT: implicit on purpose
        : object_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* object, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
          }) {}

    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

private:
    void* object_;
    R (*call_)(void*, Args...);
};

// Moves a read value into a record slot.
template <class T>
Read<void> fill(std::optional<T>& slot, Read<T>&& value) {
    if (!value) return std::unexpected(std::move(value.error()));
    slot.emplace(std::move(*value));
    return {};
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Reads null where a floating-point number is expected as NaN. The service writes values that
    // are not finite as null, so readers of what it sends take them back instead of failing.
    void read_null_floats_as_nan(bool on) { null_floats_as_nan_ = on; }

    // --- Position and errors ------------------------------------------------------------------
    std::size_t offset() const { return pos_; }
    std::string_view text() const { return text_; }
    bool at_end() const { return pos_ >= text_.size(); }
    // The next byte, or -1 at the end of the text.
    int peek() const { return at_end() ? -1 : static_cast<unsigned char>(text_[pos_]); }
    void skip_whitespace();
    // Skips whitespace and returns the next byte (-1 at the end of the text).
    int peek_after_whitespace() {
        skip_whitespace();
        return peek();
    }

    // An error positioned at the bytes consumed so far.
    ReadError error_here(std::string message) const;
    // An error positioned at the next byte (the one that is at fault).
    ReadError error_at_next(std::string message) const;
    // Attaches the current position to an error that has none yet.
    void attach_position(ReadError& error) const;

    // --- Steps shared by the structural readers -----------------------------------------------
    // Takes one level of the nesting budget before an array or object is entered.
    Read<void> enter();
    void leave() { ++budget_; }
    // Inside an object whose `{` is consumed: true when a member follows (its key is next).
    Read<bool> member_step(bool first);
    // Reads an object member's key.
    Read<std::string> key() { return string_raw(); }
    Read<void> colon();
    // Inside an array whose `[` is consumed: true when an element follows.
    Read<bool> element_step(bool first);
    // The colon and one complete value of any kind and depth, validated and dropped.
    Read<void> skip_member_value();
    // One complete value of any kind and depth, validated and dropped; no nesting budget is used.
    Read<void> skip_value();
    Read<void> object_end();
    Read<void> array_end();
    // Scans the value at the read position and fails with the error that fits it.
    ReadError invalid_type(std::string_view expecting);

    // --- Value readers --------------------------------------------------------------------------
    Read<std::uint64_t> u64();
    Read<std::uint32_t> u32();
    Read<std::int64_t> i64();
    Read<std::int32_t> i32();
    Read<double> f64();
    Read<float> f32();
    Read<bool> boolean();
    Read<std::string> string();
    Read<void> unit();

    // `null` gives an empty value; anything else is read by `inner`.
    template <class F>
    auto optional(F&& inner) -> Read<std::optional<typename std::invoke_result_t<F>::value_type>> {
        using T = typename std::invoke_result_t<F>::value_type;
        auto is_null = null_ahead();
        if (!is_null) return std::unexpected(std::move(is_null.error()));
        if (*is_null) return std::optional<T>{};
        auto value = inner();
        if (!value) return std::unexpected(std::move(value.error()));
        return std::optional<T>{std::move(*value)};
    }

    // A JSON array whose elements are read by `element`.
    template <class F>
    auto list(F&& element) -> Read<std::vector<typename std::invoke_result_t<F>::value_type>> {
        using T = typename std::invoke_result_t<F>::value_type;
        std::vector<T> out;
        auto done = list_with([&]() -> Read<void> {
            auto value = element();
            if (!value) return std::unexpected(std::move(value.error()));
            out.push_back(std::move(*value));
            return {};
        });
        if (!done) return std::unexpected(std::move(done.error()));
        return out;
    }
    // A JSON array; `element` is called once per element and reads it.
    Read<void> list_with(FunctionRef<Read<void>()> element);

    // A JSON object with free keys; `entry` gets each key and reads its value (after the colon).
    // Repeated keys are the callee's business (a property map keeps the later value).
    Read<void> map(std::string_view expecting, FunctionRef<Read<void>(std::string key)> entry);

    // A record in object or array form, driven by its member table. `member(i)` reads member i's
    // value in place. Missing defaulted and optional members are left unread: their slots stay
    // empty and the caller applies the default.
    Read<void> record(std::string_view name, std::span<const Member> members,
                      FunctionRef<Read<void>(std::size_t)> member);

    // The name of an alternative: its index among `names`.
    Read<std::size_t> variant_name(std::span<const std::string_view> names);
    Read<std::size_t> variant_name(std::span<const Alternative> alternatives);

    // A tagged value: a bare name or an object with one member, name to payload. `payload(i)` is
    // called with the chosen alternative's index: for a data-less one after its unit payload has been
    // read (or for the bare name), for the others to read the payload at the read position.
    Read<void> alternative(std::span<const Alternative> alternatives,
                           FunctionRef<Read<void>(std::size_t)> payload);

    // Several payload values as an array of exactly `count` values; `element(i)` reads value i.
    // `expecting` is e.g. "tuple variant Key::Specific".
    Read<void> tuple(std::string_view expecting, std::size_t count,
                     FunctionRef<Read<void>(std::size_t)> element);

private:
    struct Number {
        enum class Kind { Unsigned, Negative, Float } kind;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double f = 0;
        std::string_view text;  // as written, for readers that round it to another width
    };

    Read<Number> number();
    // An integer within [min, max]; `max` above the signed range comes back cast to signed.
    Read<std::int64_t> integer(std::string_view expecting, std::int64_t min, std::uint64_t max);
    // A number read for a floating-point reader: integers stay exact until converted once.
    Read<Number> float_number(std::string_view expecting);
    Read<std::string> string_raw();  // at the opening quote
    Read<void> literal(std::string_view rest);
    Read<bool> null_ahead();
    Read<void> skip_string();
    Read<void> skip_number();
    Read<void> finish_container(Read<void> body, bool object);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::uint8_t budget_ = 128;
    bool null_floats_as_nan_ = false;
};

// Describes a found value for the invalid-type and invalid-value messages.
std::string describe_string(std::string_view decoded);
std::string describe_float(double value);
std::string describe_integer(std::int64_t value);
std::string describe_unsigned(std::uint64_t value);

// "invalid type: <found>, expected <expecting>"
ReadError invalid_type_error(std::string_view found, std::string_view expecting);
// "invalid value: <found>, expected <expecting>"
ReadError invalid_value_error(std::string_view found, std::string_view expecting);
// "unknown variant `x`, expected ..."
ReadError unknown_variant_error(std::string_view name, std::span<const std::string_view> names);
ReadError missing_field_error(std::string_view key);
ReadError duplicate_field_error(std::string_view key);
// "invalid length N, expected <count text>"
ReadError invalid_length_error(std::size_t found, std::string_view count_text);

// Runs `top` on the whole text and then allows only whitespace ("trailing characters" otherwise).
template <class F>
auto parse(std::string_view text, F&& top) -> std::invoke_result_t<F, Reader&> {
    Reader reader(text);
    return parse(reader, std::forward<F>(top));
}

// The same on a reader prepared by the caller (for instance with null floats read as NaN).
template <class F>
auto parse(Reader& reader, F&& top) -> std::invoke_result_t<F, Reader&> {
    auto value = top(reader);
    if (!value) return value;
    if (reader.peek_after_whitespace() != -1) {
        return std::unexpected(reader.error_at_next("trailing characters"));
    }
    return value;
}

// True when `bytes` is valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// --- Writing ------------------------------------------------------------------------------------

// Shortest text that reads back as the same value of its width: 1.0, 0.1, 1e16, 1.5e-7, -0.0.
// Non-finite values give "null".
std::string float_text(double value);
std::string float_text(float value);

// The shortest decimal digits that read back as the same finite value of its width: the value is
// 0.`digits` times 10 to the power `point`, with no leading or trailing zero digit (1e23 gives
// "1" and 24, 0.015 gives "15" and -1). Zero gives no digits.
struct ShortestDigits {
    bool negative = false;
    std::string digits;
    int point = 0;
};
ShortestDigits shortest_digits(double value);
ShortestDigits shortest_digits(float value);

// The digits laid out without an exponent: "100000000000000000000000", "0.015", "-2.5"; a whole
// value has no point ("30"), and no digits give "0".
std::string positional_text(const ShortestDigits& value);

class Writer {
public:
    enum class Layout { Pretty, Compact };

    explicit Writer(Layout layout = Layout::Pretty) : layout_(layout) {}

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    // An object member's key; the member's value is written next.
    Writer& key(std::string_view key);

    Writer& string(std::string_view text);
    Writer& boolean(bool value);
    Writer& null();
    Writer& integer(std::int64_t value);
    Writer& unsigned_integer(std::uint64_t value);
    Writer& f64(double value);
    Writer& f32(float value);
    // A value already written as JSON text by another writer of the same layout (no re-indenting).
    Writer& raw(std::string_view json);

    // A data-less alternative: its bare name.
    Writer& unit_variant(std::string_view name) { return string(name); }
    // An alternative with payload: {"Name": payload}; `payload` writes the value.
    template <class F>
    Writer& tagged(std::string_view name, F&& payload) {
        begin_object().key(name);
        payload(*this);
        return end_object();
    }

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void newline_and_indent();

    Layout layout_;
    std::string out_;
    std::vector<bool> has_entries_;  // one per open container
    bool after_key_ = false;
};

// Appends `text` as a JSON string (quotes and escapes) to `out`.
void append_quoted(std::string& out, std::string_view text);

}  // namespace vuq_base::json
