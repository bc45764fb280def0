/*
 * Converts flag sets between bit masks and text such as "A | B | 0x10", and reads and writes the
 * media-type and parameter flags in that form. parse_text splits on '|', trims each piece of
 * Unicode white space, and resolves it by name or as hexadecimal. to_text goes the other way,
 * naming what it can and printing the leftover bits in hex. read_text wraps parse_text for the
 * JSON reader, and the media-type and param-flag readers pass their own name tables and width
 * limits.
 */
#include "roraravu_common/configuration/version4/flags.hpp"

#include <fmt/format.h>

#include <utility>

namespace roraravu_common::configuration::version4 {

namespace flag_set {

namespace {

// Unicode White_Space: the text may come from a user or another program, so a no-break space or an
// ideographic space around a name is as harmless as a blank.
bool is_white_space(char32_t c) {
    switch (c) {
    case 0x09: case 0x0a: case 0x0b: case 0x0c: case 0x0d: case 0x20: case 0x85: case 0xa0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202f: case 0x205f: case 0x3000:
        return true;
    default:
        // The other white-space characters are the run U+2000 through U+200A.
        return c >= 0x2000 && c <= 0x200a;
    }
}

// Decodes the character that starts at `at`; `length` 0 when the bytes form no valid character.
struct Decoded {
    // The decoded code point; meaningful only when length is nonzero.
    char32_t c = 0;
    std::size_t length = 0;
};

Decoded decode_at(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    // The lead byte fixes the length. A byte from 0x80 to 0xBF is a continuation byte and 0xF8
    // upward is never valid, so both give 0; e.g. 0xE3 starts a three-byte character.
    std::size_t length = lead >= 0xf8 ? 0 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return {};
    // Keeps only the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    char32_t c = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return {};
        c = (c << 6) | (byte(at + i) & 0x3f);
    }
    // An overlong form is no character, so C0 A0 is not a disguised blank.
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < smallest[length] || c > 0x10ffff) return {};
    return {c, length};
}

std::string_view trim(std::string_view text) {
    while (!text.empty()) {
        auto d = decode_at(text, 0);
        if (d.length == 0 || !is_white_space(d.c)) break;
        text.remove_prefix(d.length);
    }
    while (!text.empty()) {
        // Step back to the start of the last character (at most four bytes).
        std::size_t start = text.size() - 1;
        // Steps back over continuation bytes, limited so that a long run of them cannot lead
        // further back than one character could span.
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) {
            --start;
        }
        auto d = decode_at(text, start);
        // Stops unless the bytes from start form exactly one whole white-space character, so
        // malformed trailing bytes are left in place.
        if (d.length != text.size() - start || !is_white_space(d.c)) break;
        text.remove_suffix(d.length);
    }
    return text;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The digits after "0x": an optional "+", then one or more hexadecimal digits whose value fits.
std::optional<std::uint64_t> parse_hex(std::string_view digits, std::uint64_t width_max) {
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        // Checked before shifting so the value never overflows, e.g. with width_max 0xFF the text
        // "100" fails at its third digit because 0x10 exceeds 0x0F.
        if (value > (width_max >> 4)) return std::nullopt;
        value = (value << 4) | static_cast<std::uint64_t>(d);
    }
    // Catches values the per-digit check lets through when width_max does not end in hex F, e.g.
    // width_max 0x1F0 admits 0x1F but rejects the final 0x1FF.
    if (value > width_max) return std::nullopt;
    return value;
}

}  // namespace

std::string ParseError::message() const {
    switch (kind) {
    case Kind::EmptyFlag: return "encountered empty flag";
    case Kind::InvalidNamedFlag: return fmt::format("unrecognized named flag `{}`", piece);
    case Kind::InvalidHexFlag: return fmt::format("invalid hex flag `{}`", piece);
    }
    return {};
}

std::string to_text(std::uint64_t value, std::span<const NamedFlag> names) {
    std::string out;
    std::uint64_t remaining = value;
    for (const auto& flag : names) {
        if (remaining == 0) break;
        // A name is written when all its bits are there and it still covers something new, so
        // READABLE | WRITABLE never turns into READWRITE.
        if ((value & flag.bits) == flag.bits && (remaining & flag.bits) != 0) {
            if (!out.empty()) out += " | ";
            out += flag.name;
            remaining &= ~flag.bits;
        }
    }
    // Bits no name covers are appended in lowercase hex, so 0x7 with names READABLE = 1 and
    // WRITABLE = 2 gives "READABLE | WRITABLE | 0x4", and 0 gives an empty string.
    if (remaining != 0) {
        if (!out.empty()) out += " | ";
        out += fmt::format("0x{:x}", remaining);
    }
    return out;
}

// Exact, case-sensitive comparison; the first matching entry wins.
std::optional<std::uint64_t> from_name(std::string_view name, std::span<const NamedFlag> names) {
    for (const auto& flag : names) {
        if (flag.name == name) return flag.bits;
    }
    return std::nullopt;
}

std::expected<std::uint64_t, ParseError> parse_text(std::string_view text, std::span<const NamedFlag> names,
                                                    std::uint64_t width_max) {
    text = trim(text);
    // Blank text means no flags at all and gives 0.
    if (text.empty()) return 0;
    std::uint64_t bits = 0;
    while (true) {
        auto bar = text.find('|');
        std::string_view piece = trim(text.substr(0, bar));
        // An empty piece, as in "A || B" or a trailing "|", is an error rather than being skipped.
        if (piece.empty()) return std::unexpected(ParseError{ParseError::Kind::EmptyFlag, {}});
        // Only a lowercase "0x" marks hex; the error for a bad hex piece carries just the digits
        // after it.
        if (piece.starts_with("0x")) {
            auto digits = piece.substr(2);
            auto value = parse_hex(digits, width_max);
            if (!value) return std::unexpected(ParseError{ParseError::Kind::InvalidHexFlag, std::string(digits)});
            // Pieces are ORed together, so repeating a name or overlapping bits is harmless.
            bits |= *value;
        } else {
            auto value = from_name(piece, names);
            if (!value) return std::unexpected(ParseError{ParseError::Kind::InvalidNamedFlag, std::string(piece)});
            bits |= *value;
        }
        if (bar == std::string_view::npos) break;
        text.remove_prefix(bar + 1);
    }
    return bits;
}

vuq_base::json::Read<std::uint64_t> read_text(vuq_base::json::Reader& r, std::span<const NamedFlag> names,
                                              std::uint64_t width_max) {
    int c = r.peek_after_whitespace();
    if (c == -1) return std::unexpected(r.error_at_next("EOF while parsing a value"));
    // Anything other than a JSON string is rejected before reading, with a message naming the
    // expected form.
    if (c != '"') return std::unexpected(r.invalid_type("a string value of `|` separated flags"));
    auto text = r.string();
    if (!text) return std::unexpected(std::move(text.error()));
    auto bits = parse_text(*text, names, width_max);
    if (!bits) return std::unexpected(r.error_here(bits.error().message()));
    return *bits;
}

}  // namespace flag_set

namespace element_spec {

vuq_base::json::Read<MediaType> read_media_type(vuq_base::json::Reader& r) {
    auto bits = flag_set::read_text(r, MediaType::named_flags(), MediaType::max_bits);
    if (!bits) return std::unexpected(std::move(bits.error()));
    return MediaType::from_bits_retain(*bits);
}

void write(vuq_base::json::Writer& w, MediaType media_type) { w.string(media_type.to_string()); }

}  // namespace element_spec

namespace property_spec {

vuq_base::json::Read<ParamFlags> read_param_flags(vuq_base::json::Reader& r) {
    auto bits = flag_set::read_text(r, ParamFlags::named_flags(), ParamFlags::max_bits);
    if (!bits) return std::unexpected(std::move(bits.error()));
    // parse_text has already bounded the bits by ParamFlags::max_bits before they are narrowed to
    // 32 bits.
    return ParamFlags::from_bits_retain(static_cast<std::uint32_t>(*bits));
}

void write(vuq_base::json::Writer& w, ParamFlags flags) { w.string(flags.to_string()); }

}  // namespace property_spec

}  // namespace roraravu_common::configuration::version4
