/*
 * Trims Unicode white space from UTF-8 text and takes a prefix by character count, walking the
 * bytes with utf8_step. decode turns each step into a code point, and invalid bytes into
 * 0xFFFFFFFF, which is_white_space never matches. Invalid bytes therefore count as content and are
 * never trimmed. Each result is a view into the input.
 */
#include "vuq_base/unicode.hpp"

#include "utf8.hpp"

namespace vuq_base::unicode {

namespace {

// The character that starts at `i`, or none (0xFFFFFFFF) for bytes that are not valid UTF-8.
char32_t decode(std::string_view text, std::size_t i, std::size_t length, bool valid) {
    if (!valid) return 0xFFFFFFFF;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    if (length == 1) return byte(0);
    // 0x7F >> length keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three and 0x07
    // for four.
    char32_t c = byte(0) & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(k) & 0x3F);
    return c;
}

} // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto step = detail::utf8_step(text, i);
        // end stays just past the last non-space character, so text that is empty or all white
        // space gives an empty view.
        if (!is_white_space(decode(text, i, step.length, step.valid))) end = i + step.length;
        i += step.length;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const auto step = detail::utf8_step(text, start);
        if (!is_white_space(decode(text, start, step.length, step.valid))) break;
        start += step.length;
    }
    return trim_end(text.substr(start));
}

std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    // The count is in characters, not bytes: "é" counts once. A count past the end returns the
    // whole text.
    for (std::size_t n = 0; n < count && i < text.size(); ++n) i += detail::utf8_step(text, i).length;
    return text.substr(0, i);
}

} // namespace vuq_base::unicode
