#pragma once
// Code points to and from UTF-8, for the folder names and the Fluent escapes; ASCII case.

#include <string>
#include <string_view>
#include <vector>

namespace vuq_base::detail {

// Appends `cp` as UTF-8; surrogates and values past U+10FFFF become U+FFFD.
void append_utf8(std::string& out, char32_t cp);

// The code points of `text`; bytes that are not valid UTF-8 come back as U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text);

// `text` with the ASCII capitals in lower case; every other byte stays.
std::string ascii_lower(std::string_view text);

} // namespace vuq_base::detail
