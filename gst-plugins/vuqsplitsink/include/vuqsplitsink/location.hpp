#pragma once
// Output file naming: the placeholder map of a file and the expansion of the location pattern.
//
// A pattern copies every character except braces; "{{" and "}}" give literal braces and
// "{KEY}" or "{KEY:SPEC}" is replaced by the key's value. SPEC is
// [[fill]align][width][.precision][s] with align one of "<" (default), ">" and "^".
// An unknown key stays in the result as "{KEY}", shaped by SPEC all the same.

#include <vuq_base/error.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace vuqsplitsink::location {

inline constexpr std::string_view default_pattern = "{VIDEO}/recording_{Y}-{m}-{d}_{H}_{M}.mkv";

using PlaceholderMap = std::map<std::string, std::string, std::less<>>;

// Adds the 117 date and time keys (strftime-style specifiers without "%": "Y", "-d", ".3f",
// ":z", "+", "s", ...) for the file time, nanoseconds since the Unix epoch, converted to the
// system's local time zone. Names are those of the C locale whatever the user's language.
void add_date_time_keys(PlaceholderMap& map, std::uint64_t file_time_ns);

// Expands the pattern with the map; a malformed pattern fails with the reason.
vuq_base::Result<std::string> expand(std::string_view pattern, const PlaceholderMap& map);

// Whether the pattern can be read, whatever values its keys get; the reason when not.
vuq_base::Result<void> check_pattern(std::string_view pattern);

// The path without its last component (trailing separators are not a component); empty for a
// path of a single component.
std::string directory_part(std::string_view path);

// The path with "_<number>" put before the extension of its last component ("a/rec.mkv", 2:
// "a/rec_2.mkv"); a name without an extension, or one that only starts with a point, gets it at
// its end.
std::string numbered_path(std::string_view path, unsigned number);

} // namespace vuqsplitsink::location
