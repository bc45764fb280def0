/*
 * Converts between Unicode code points and UTF-8 and lowers ASCII letters. append_utf8 encodes a
 * code point in one to four bytes, after turning surrogates and values past U+10FFFF into U+FFFD.
 * decode_utf8 takes each sequence's length and validity from utf8_step, then rebuilds the code
 * point from the lead byte's payload bits plus six bits per continuation byte.
 */
#include "text.hpp"

#include "utf8.hpp"

namespace vuq_base::detail {

void append_utf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // U+00E9: 0xC0|(0xE9>>6) is 0xC3, and 0x80|(0xE9&0x3F) is 0xA9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::vector<char32_t> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        Utf8Step step = utf8_step(text, i);
        // An invalid sequence gives one U+FFFD and is skipped by step.length bytes.
        if (!step.valid) {
            out.push_back(0xFFFD);
            i += step.length;
            continue;
        }
        auto c = static_cast<unsigned char>(text[i]);
        // The lead byte keeps 7, 5, 4 or 3 payload bits for lengths 1 to 4.
        char32_t cp = step.length == 1 ? c : step.length == 2 ? (c & 0x1F) : step.length == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < step.length; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        out.push_back(cp);
        i += step.length;
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

} // namespace vuq_base::detail
