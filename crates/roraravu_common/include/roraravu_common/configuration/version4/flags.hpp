#pragma once
// Named bit sets of the element and property descriptions: `element_spec::MediaType`, what kind of
// element a GStreamer factory makes and for which media, and `property_spec::ParamFlags`, the GLib
// parameter flags of one element property.
//
// Both share one text form, which is also their JSON form (a JSON string): the names whose bits are
// present, in table order, joined by " | ", and the bits that no name covers as a trailing
// lower-case hexadecimal number: "ENCODER | MEDIA_VIDEO", "READABLE | WRITABLE | 0xe0", "0x4".
// The empty set is the empty text. Every bit survives every operation, named or not.
//
// The parser takes more than the writer makes (names in any order, repeats, READWRITE, 0x pieces
// for named bits, white space around pieces), and anything the writer makes parses back to the same
// bits.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "vuq_base/json.hpp"

namespace roraravu_common::configuration::version4 {

namespace flag_set {

// Why a flag text did not parse.
struct ParseError {
    enum class Kind {
        EmptyFlag,         // "a | | b", "a |", "|"
        InvalidNamedFlag,  // a piece that names no flag; `piece` holds the trimmed piece
        InvalidHexFlag,    // a bad 0x piece; `piece` holds what follows the "0x"
    };
    Kind kind;
    std::string piece;

    // "encountered empty flag", "unrecognized named flag `VIDEO`", "invalid hex flag `ZZ`".
    std::string message() const;
    friend bool operator==(const ParseError&, const ParseError&) = default;
};

struct NamedFlag {
    std::string_view name;
    std::uint64_t bits;
};

// The shared machinery works on 64-bit words; `width_max` is the largest raw value of the set.
std::string to_text(std::uint64_t value, std::span<const NamedFlag> names);
std::expected<std::uint64_t, ParseError> parse_text(std::string_view text, std::span<const NamedFlag> names,
                                                    std::uint64_t width_max);
std::optional<std::uint64_t> from_name(std::string_view name, std::span<const NamedFlag> names);
// A JSON string holding flag text; a parse failure becomes the reader's error, with its position.
vuq_base::json::Read<std::uint64_t> read_text(vuq_base::json::Reader& r, std::span<const NamedFlag> names,
                                              std::uint64_t width_max);

// Marks the flag-set types, for the formatter below.
struct FlagSetTag {};

// The operations both sets offer. `Derived` provides `named_flags()`, its table in text order.
template <class Derived, class Bits>
class FlagSet : public FlagSetTag {
public:
    using bits_type = Bits;

    constexpr FlagSet() = default;

    // Keeps every bit, named or not.
    static constexpr Derived from_bits_retain(Bits bits) {
        Derived out;
        static_cast<FlagSet&>(out).bits_ = bits;
        return out;
    }
    static constexpr Derived empty() { return from_bits_retain(0); }
    // The union of every named flag.
    static constexpr Derived all() {
        Bits bits = 0;
        for (const auto& flag : Derived::named_flags()) bits |= static_cast<Bits>(flag.bits);
        return from_bits_retain(bits);
    }
    // The flag of exactly that name (case-sensitive); none for any other text.
    static std::optional<Derived> from_name(std::string_view name) {
        auto bits = flag_set::from_name(name, Derived::named_flags());
        if (!bits) return std::nullopt;
        return from_bits_retain(static_cast<Bits>(*bits));
    }
    static std::expected<Derived, ParseError> parse(std::string_view text) {
        auto bits = parse_text(text, Derived::named_flags(), max_bits);
        if (!bits) return std::unexpected(std::move(bits.error()));
        return from_bits_retain(static_cast<Bits>(*bits));
    }

    constexpr Bits bits() const { return bits_; }
    constexpr bool is_empty() const { return bits_ == 0; }
    // Every bit of `other` is present.
    constexpr bool contains(Derived other) const { return (bits_ & other.bits()) == other.bits(); }
    // Some bit in common.
    constexpr bool intersects(Derived other) const { return (bits_ & other.bits()) != 0; }
    constexpr void insert(Derived other) { bits_ |= other.bits(); }
    constexpr void remove(Derived other) { bits_ &= static_cast<Bits>(~other.bits()); }

    constexpr Derived operator|(Derived other) const { return from_bits_retain(bits_ | other.bits()); }
    constexpr Derived operator&(Derived other) const { return from_bits_retain(bits_ & other.bits()); }
    // Difference: the bits of this set that are not in `other`.
    constexpr Derived operator-(Derived other) const {
        return from_bits_retain(bits_ & static_cast<Bits>(~other.bits()));
    }
    constexpr Derived& operator|=(Derived other) {
        insert(other);
        return self();
    }
    constexpr Derived& operator&=(Derived other) {
        bits_ &= other.bits();
        return self();
    }
    constexpr Derived& operator-=(Derived other) {
        remove(other);
        return self();
    }

    // The text form; empty for the empty set.
    std::string to_string() const { return to_text(bits_, Derived::named_flags()); }
    // The text form, but "0x0" for the empty set, so that an empty value is visible in logs.
    std::string debug_text() const { return bits_ == 0 ? std::string("0x0") : to_string(); }

    friend constexpr bool operator==(const FlagSet& a, const FlagSet& b) { return a.bits_ == b.bits_; }

    static constexpr std::uint64_t max_bits = static_cast<Bits>(~Bits{0});

private:
    constexpr Derived& self() { return static_cast<Derived&>(*this); }

    Bits bits_ = 0;
};

}  // namespace flag_set

namespace element_spec {

inline constexpr flag_set::NamedFlag media_type_names[] = {
    {"DECODER", 0x1},         {"ENCODER", 0x2},         {"SINK", 0x4},           {"SOURCE", 0x8},
    {"MUXER", 0x10},          {"DEMUXER", 0x20},        {"PARSER", 0x40},        {"PAYLOADER", 0x80},
    {"DEPAYLOADER", 0x100},   {"FORMATTER", 0x200},     {"DECRYPTOR", 0x400},    {"ENCRYPTOR", 0x800},
    {"HARDWARE", 0x1000},     {"MEDIA_VIDEO", 0x2000},  {"MEDIA_AUDIO", 0x4000}, {"MEDIA_IMAGE", 0x8000},
    {"MEDIA_SUBTITLE", 0x10000}, {"MEDIA_METADATA", 0x20000},
};

// Classification of an element factory. The bit values are this set's own (contiguous), not the
// positions of GStreamer's factory list types; bits above the eighteen names are kept as they are.
class MediaType : public flag_set::FlagSet<MediaType, std::uint64_t> {
public:
    static constexpr std::span<const flag_set::NamedFlag> named_flags() { return media_type_names; }

    static const MediaType DECODER;
    static const MediaType ENCODER;
    static const MediaType SINK;
    static const MediaType SOURCE;
    static const MediaType MUXER;
    static const MediaType DEMUXER;
    static const MediaType PARSER;
    static const MediaType PAYLOADER;
    static const MediaType DEPAYLOADER;
    static const MediaType FORMATTER;
    static const MediaType DECRYPTOR;
    static const MediaType ENCRYPTOR;
    static const MediaType HARDWARE;
    static const MediaType MEDIA_VIDEO;
    static const MediaType MEDIA_AUDIO;
    static const MediaType MEDIA_IMAGE;
    static const MediaType MEDIA_SUBTITLE;
    static const MediaType MEDIA_METADATA;
};

inline constexpr MediaType MediaType::DECODER = MediaType::from_bits_retain(0x1);
inline constexpr MediaType MediaType::ENCODER = MediaType::from_bits_retain(0x2);
inline constexpr MediaType MediaType::SINK = MediaType::from_bits_retain(0x4);
inline constexpr MediaType MediaType::SOURCE = MediaType::from_bits_retain(0x8);
inline constexpr MediaType MediaType::MUXER = MediaType::from_bits_retain(0x10);
inline constexpr MediaType MediaType::DEMUXER = MediaType::from_bits_retain(0x20);
inline constexpr MediaType MediaType::PARSER = MediaType::from_bits_retain(0x40);
inline constexpr MediaType MediaType::PAYLOADER = MediaType::from_bits_retain(0x80);
inline constexpr MediaType MediaType::DEPAYLOADER = MediaType::from_bits_retain(0x100);
inline constexpr MediaType MediaType::FORMATTER = MediaType::from_bits_retain(0x200);
inline constexpr MediaType MediaType::DECRYPTOR = MediaType::from_bits_retain(0x400);
inline constexpr MediaType MediaType::ENCRYPTOR = MediaType::from_bits_retain(0x800);
inline constexpr MediaType MediaType::HARDWARE = MediaType::from_bits_retain(0x1000);
inline constexpr MediaType MediaType::MEDIA_VIDEO = MediaType::from_bits_retain(0x2000);
inline constexpr MediaType MediaType::MEDIA_AUDIO = MediaType::from_bits_retain(0x4000);
inline constexpr MediaType MediaType::MEDIA_IMAGE = MediaType::from_bits_retain(0x8000);
inline constexpr MediaType MediaType::MEDIA_SUBTITLE = MediaType::from_bits_retain(0x10000);
inline constexpr MediaType MediaType::MEDIA_METADATA = MediaType::from_bits_retain(0x20000);

// JSON: the text form as a string. A non-string fails as an invalid type against
// "a string value of `|` separated flags"; unparsable text fails with the parse error's message.
vuq_base::json::Read<MediaType> read_media_type(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, MediaType media_type);

}  // namespace element_spec

namespace property_spec {

inline constexpr flag_set::NamedFlag param_flags_names[] = {
    {"READABLE", 0x1},
    {"WRITABLE", 0x2},
    {"READWRITE", 0x3},
    {"DEPRECATED", 0x80000000},
};

// GLib's parameter flags of one property, with GLib's values. Only four carry a name here; the
// others (construct, static strings, explicit notify, ...) are kept as unnamed bits.
class ParamFlags : public flag_set::FlagSet<ParamFlags, std::uint32_t> {
public:
    static constexpr std::span<const flag_set::NamedFlag> named_flags() { return param_flags_names; }

    static const ParamFlags READABLE;
    static const ParamFlags WRITABLE;
    static const ParamFlags READWRITE;
    static const ParamFlags DEPRECATED;
};

inline constexpr ParamFlags ParamFlags::READABLE = ParamFlags::from_bits_retain(0x1);
inline constexpr ParamFlags ParamFlags::WRITABLE = ParamFlags::from_bits_retain(0x2);
inline constexpr ParamFlags ParamFlags::READWRITE = ParamFlags::from_bits_retain(0x3);
inline constexpr ParamFlags ParamFlags::DEPRECATED = ParamFlags::from_bits_retain(0x80000000);

vuq_base::json::Read<ParamFlags> read_param_flags(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, ParamFlags flags);

}  // namespace property_spec

}  // namespace roraravu_common::configuration::version4

// "{}" gives the text form (honouring width and fill like a string); "{:b}", "{:o}", "{:x}" and "{:X}"
// give the raw value as an unsigned integer of the set's width, with the usual options ("{:#010x}").
template <class T>
struct fmt::formatter<
    T, char,
    std::enable_if_t<std::is_base_of_v<roraravu_common::configuration::version4::flag_set::FlagSetTag, T>>> {
    constexpr auto parse(format_parse_context& ctx) {
        auto close = ctx.begin();
        while (close != ctx.end() && *close != '}') ++close;
        if (close != ctx.begin()) {
            char type = *(close - 1);
            integer_ = type == 'b' || type == 'o' || type == 'x' || type == 'X';
        }
        return integer_ ? bits_.parse(ctx) : text_.parse(ctx);
    }

    template <class FormatContext>
    auto format(const T& value, FormatContext& ctx) const {
        if (integer_) return bits_.format(value.bits(), ctx);
        return text_.format(value.to_string(), ctx);
    }

private:
    bool integer_ = false;
    fmt::formatter<typename T::bits_type> bits_;
    fmt::formatter<std::string_view> text_;
};
