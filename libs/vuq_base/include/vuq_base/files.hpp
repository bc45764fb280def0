#pragma once
// Small file-system and text helpers shared by the run-support code.
//
//   vuq_base::files::describe_os_error(EACCES)   // Os { code: 13, kind: PermissionDenied, message: "Permission denied" }
//   vuq_base::files::quoted(path.native())       // "\"/tmp/a\\\"b\"": a string literal with backslash escapes
//   vuq_base::files::extension("x.tar.gz")       // "gz"; ".panic" and "notes" have none
//   vuq_base::files::remove_tree_nofollow(dir)   // deletes dir and its contents, never through a link
//   vuq_base::files::read_utf8_file(path)        // the whole file, refused when it is not UTF-8
//   vuq_base::files::replace_file(path, bytes)   // a complete new file or, on failure, the old one
//   vuq_base::files::open_for_writing(path, O_CREAT | O_APPEND, 0666, Target::RegularFile)  // never waits on a FIFO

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

// The whole file as text. Only a regular file of at most 16 MiB is read ("Not a regular file",
// "The file is larger than 16 MiB"); bytes that are not valid UTF-8 fail the read with "stream did
// not contain valid UTF-8"; system errors come as the OS error.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// The folder of a path with its trailing separator ("dir/" for "dir/file" and "dir/file/"); empty
// for a bare name.
std::string directory_of(const std::string& target);

// mkdir -p with mode 0777 before the umask: missing parents are created first; an entry that
// exists counts as done only when it is a directory. The error is the OS error alone.
Result<void> create_dir_all(const std::string& path);

// Which targets a writer takes.
enum class Target {
    // A file the program keeps for itself (a configuration, a token file, a log): only a regular
    // file, or a link to one, is written; a FIFO, a device or a link to one is refused with
    // "Not a regular file".
    RegularFile,
    // A destination the user named (an export): a FIFO, a terminal or a device is written into
    // as it is.
    AnyFile,
};

// Opens `path` for writing (O_WRONLY, O_CLOEXEC and O_NOCTTY, plus `flags` such as O_CREAT,
// O_TRUNC, O_APPEND or O_EXCL; `mode` for a new file) without ever waiting for the reader of a
// FIFO: a FIFO that nobody reads fails at once ("Nobody reads from the FIFO"). A folder fails with
// EISDIR; with Target::RegularFile anything else that is not a regular file is refused before it
// is opened. The descriptor keeps O_NONBLOCK, which changes nothing for a regular file; a caller
// that streams into a FIFO or a terminal clears it or waits for room itself.
Result<int> open_for_writing(const std::filesystem::path& path, int flags, unsigned mode, Target target);

// What `replace_file` does with an existing, writable file in a folder that takes no new entries.
enum class LockedFolder {
    Fail,            // refuse: the old file stays exactly as it was
    RewriteInPlace,  // truncate and rewrite it, at the risk of a partly written file
};

struct SaveOptions {
    Target target = Target::RegularFile;
    LockedFolder locked_folder = LockedFolder::Fail;
    // Permission bits of a new file, as reduced by the umask. An existing file keeps its own.
    unsigned new_file_mode = 0666;
    // The file always ends with exactly `new_file_mode`, whatever the umask and whatever bits an
    // existing file had: for files of secrets.
    bool exact_mode = false;
};

// Writes `bytes` under a fresh name beside `path` and renames it over `path`, so readers and a
// failed save only ever see a complete file. Only a regular file or a missing entry is replaced
// so; with Target::AnyFile a FIFO, a terminal or a device is written into as it is, opened without
// waiting for a reader and given at most 10 s without progress to take the bytes. A target the
// user made read-only stays refused, and a symbolic link is written through, not replaced (a
// dangling one gets its target created). The folder must exist.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes, const SaveOptions& options = {});

} // namespace vuq_base::files
