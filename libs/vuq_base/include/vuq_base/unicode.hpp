#pragma once
// Character-level helpers for texts that come from other programs.
//
//   vuq_base::unicode::trim_end("done\u00a0\r\n")   // "done": every trailing White_Space character goes
//   vuq_base::unicode::first_chars(text, 64)         // at most 64 characters, never half of one

#include <cstddef>
#include <string_view>

namespace vuq_base::unicode {

// The White_Space property of Unicode (tab to carriage return, space, no-break space, ...).
bool is_white_space(char32_t c);

// `text` without its trailing White_Space characters. Bytes that are not valid UTF-8 count as
// other characters and stay.
std::string_view trim_end(std::string_view text);
// `text` without its leading and trailing White_Space characters.
std::string_view trim(std::string_view text);

// The first `count` characters of `text` (a byte that is not valid UTF-8 counts as one).
std::string_view first_chars(std::string_view text, std::size_t count);

} // namespace vuq_base::unicode
