#pragma once
// Small file-system and text helpers shared by the run-support code.
//
//   vuq_base::files::describe_os_error(EACCES)   // Os { code: 13, kind: PermissionDenied, message: "Permission denied" }
//   vuq_base::files::quoted(path.native())       // "\"/tmp/a\\\"b\"": a string literal with backslash escapes
//   vuq_base::files::extension("x.tar.gz")       // "gz"; ".panic" and "notes" have none
//   vuq_base::files::remove_tree_nofollow(dir)   // deletes dir and its contents, never through a link

#include "vuq_base/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vuq_base::files {

// Debug description of a system error: its number, kind and text.
std::string describe_os_error(int errnum);

// `text` as a double-quoted literal: `"` and `\` escaped, control characters as \n, \r, \t or
// \u{..}, bytes that are not valid UTF-8 as \xNN.
std::string quoted(std::string_view text);

// Writes all of `data` to the file descriptor, going on after short writes and EINTR.
Result<void> write_all(int fd, std::string_view data);

// The part of a file name after its last dot; none when there is no dot or the only dot is the
// first character (".panic"). "name." has the empty extension.
std::optional<std::string_view> extension(std::string_view file_name);

// Removes `path` and everything below it. A link is removed itself and never followed: neither
// `path` nor anything below it is entered through a symbolic link.
Result<void> remove_tree_nofollow(const std::filesystem::path& path);

} // namespace vuq_base::files
