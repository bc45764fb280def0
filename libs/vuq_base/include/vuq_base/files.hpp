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

// The whole file as text. Fails with the system error, or with "stream did not contain valid
// UTF-8" when the bytes are no UTF-8 text.
Result<std::string> read_text(const std::filesystem::path& path);

// Creates the directory and its missing parents (mode 0777 as reduced by the umask). An entry
// that exists already counts as done only when it is a directory.
Result<void> create_dir_all(const std::string& path);

// The folder of a file path with its trailing separator ("dir/" for "dir/file"); empty for a
// bare name.
std::string directory_of(const std::string& target);

// Writes `bytes` under a fresh name beside `path` and renames it over `path`, so that readers
// and a failed write only ever see a complete file. A new file gets `new_file_mode` as reduced
// by the umask, an existing one keeps its permission bits, and a file the user made read-only
// stays refused. A link is written through, not replaced.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes,
                          unsigned new_file_mode = 0666);

// The part of a file name after its last dot; none when there is no dot or the only dot is the
// first character (".panic"). "name." has the empty extension.
std::optional<std::string_view> extension(std::string_view file_name);

// Removes `path` and everything below it. A link is removed itself and never followed: neither
// `path` nor anything below it is entered through a symbolic link.
Result<void> remove_tree_nofollow(const std::filesystem::path& path);

} // namespace vuq_base::files
