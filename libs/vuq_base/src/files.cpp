/*
 * Wraps POSIX calls for the library's file work: describing errno values, quoting text for
 * messages, reading bounded UTF-8 text, creating and removing directory trees, and saving files.
 * replace_file is the main save path. It checks what the path names. A FIFO, terminal or device is
 * written into through write_into_stream. Anything else gets a temporary file beside the target,
 * which is synced and renamed over it, with rewrite_in_place as the fallback when the folder
 * refuses new files. open_for_writing serves both direct-write paths, and errors come back as
 * Result values built from errno.
 */
#include "vuq_base/files.hpp"

#include "utf8.hpp"
#include "vuq_base/json.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <fmt/format.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace vuq_base::files {

namespace {

// Maps an errno value to a short kind name for describe_os_error. EACCES and EPERM share
// PermissionDenied, and any value not listed gives Uncategorized.
const char* error_kind(int errnum) {
    switch (errnum) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case EWOULDBLOCK: return "WouldBlock";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EROFS: return "ReadOnlyFilesystem";
    case ENOSPC: return "StorageFull";
    case EBUSY: return "ResourceBusy";
    case ELOOP: return "FilesystemLoop";
    case ENAMETOOLONG: return "InvalidFilename";
    case EXDEV: return "CrossesDevices";
    case EPIPE: return "BrokenPipe";
    case ENOMEM: return "OutOfMemory";
    case ETIMEDOUT: return "TimedOut";
    default: return "Uncategorized";
    }
}

} // namespace

// Builds text such as `Os { code: <errnum>, kind: NotFound, message: "..." }` for ENOENT. The
// message goes through quoted, so it arrives in double quotes with its escapes.
std::string describe_os_error(int errnum) {
    char buffer[256];
    // The char* form of strerror_r may return a string of its own rather than fill buffer, so
    // text, not buffer, is what gets printed.
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", errnum, error_kind(errnum),
                       quoted(text));
}

// Wraps text in double quotes, stepping one UTF-8 sequence at a time. Each byte of an invalid
// sequence becomes \xHH in upper-case hex, so a lone 0xFF gives \xFF. Valid multi-byte sequences
// are copied unchanged, and single bytes get the escapes below.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        detail::Utf8Step step = detail::utf8_step(text, i);
        size_t len = step.length;
        if (!step.valid) {
            for (size_t k = 0; k < len; ++k) {
                out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[i + k]));
            }
            i += len;
            continue;
        }
        // Only single-byte characters are looked at for escaping; a valid multi-byte sequence is
        // appended as it stands.
        if (len > 1) {
            out.append(text.substr(i, len));
            i += len;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(text[i++]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += fmt::format("\\u{{{:x}}}", c);
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

// Repeats the write until every byte is taken, since write may accept only part of the buffer. An
// interrupted call is retried. On any other error, the bytes written so far stay written.
Result<void> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::last_os_error());
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// Returns the text after the last dot: "a.tar.gz" gives "gz" and "name." gives an empty view.
// "..", a name with no dot, and a name whose only dot leads it, such as ".profile", give nullopt.
std::optional<std::string_view> extension(std::string_view file_name) {
    if (file_name == "..") return std::nullopt;
    size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return file_name.substr(dot + 1);
}

namespace {

// Empties the directory open as `dirfd` (which this function closes) without following links.
Result<void> empty_directory(int dirfd) {
    // fdopendir hands the descriptor to dir, so the closedir below closes dirfd too. Only when
    // fdopendir fails is it closed by hand, so dirfd is closed on every path.
    DIR* dir = fdopendir(dirfd);
    if (dir == nullptr) {
        Error error = Error::last_os_error();
        close(dirfd);
        return fail(std::move(error));
    }
    Result<void> result;
    while (true) {
        // readdir returns null both at the end and on error; clearing errno first is what tells
        // the two apart.
        errno = 0;
        dirent* entry = readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) result = fail(Error::last_os_error());
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // AT_SYMLINK_NOFOLLOW makes a link to a directory show as a link, so it is unlinked below
        // instead of being descended into.
        if (fstatat(dirfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry gone between readdir and here needs no removal, so it is skipped rather
            // than failing the whole removal.
            if (errno == ENOENT) continue;
            result = fail(Error::last_os_error());
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            // Opened relative to dirfd with O_NOFOLLOW, so if the name has become a link since
            // fstatat, the open fails rather than following it. The recursive call owns child and
            // closes it, and each level of depth holds one open descriptor meanwhile.
            int child = openat(dirfd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                result = fail(Error::last_os_error());
                break;
            }
            if (auto emptied = empty_directory(child); !emptied) {
                result = std::move(emptied);
                break;
            }
            // The subdirectory can be removed only after empty_directory has cleared it; ENOENT
            // means it is already gone.
            if (unlinkat(dirfd, entry->d_name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
                result = fail(Error::last_os_error());
                break;
            }
        } else if (unlinkat(dirfd, entry->d_name, 0) != 0 && errno != ENOENT) {
            result = fail(Error::last_os_error());
            break;
        }
    }
    closedir(dir);
    return result;
}

} // namespace

// lstat looks at path itself, so a link named by path is unlinked and its target is left alone.
Result<void> remove_tree_nofollow(const std::filesystem::path& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return fail(Error::last_os_error());
    if (!S_ISDIR(st.st_mode)) {
        if (unlink(path.c_str()) != 0) return fail(Error::last_os_error());
        return {};
    }
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(Error::last_os_error());
    // empty_directory closes fd on every path, so the directory is removed by name below.
    if (auto emptied = empty_directory(fd); !emptied) return emptied;
    if (rmdir(path.c_str()) != 0) return fail(Error::last_os_error());
    return {};
}

namespace {

// No file these programs read comes near this size; a file beyond it is not one of theirs.
constexpr std::size_t kMaxTextFileSize = std::size_t{16} << 20;

// Gives "The file is larger than 16 MiB", since 16 << 20 shifted back by 20 is 16.
Error too_large() { return Error(fmt::format("The file is larger than {} MiB", kMaxTextFileSize >> 20)); }

} // namespace

// Only a regular file is read, and only up to the bound: a named pipe would block the open until
// some writer came, and a link to a device such as /dev/zero would be read for ever.
Result<std::string> read_utf8_file(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. The type checks below run on
    // the descriptor, so they judge what was actually opened.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(Error::last_os_error());
    struct stat st {};
    std::optional<Error> refused;
    if (::fstat(fd, &st) != 0) {
        refused = Error::last_os_error();
    } else if (S_ISDIR(st.st_mode)) {
        refused = Error::os(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
        refused = Error("Not a regular file");
    } else if (static_cast<std::size_t>(st.st_size) > kMaxTextFileSize) {
        refused = too_large();
    }
    if (refused) {
        ::close(fd);
        return fail(std::move(*refused));
    }
    std::string text;
    char buffer[65536];
    // st_size is only what the file held at fstat, so growth during reading is caught by checking
    // the collected size before every read.
    for (;;) {
        if (text.size() > kMaxTextFileSize) {
            ::close(fd);
            return fail(too_large());
        }
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            Error error = Error::last_os_error();
            ::close(fd);
            return fail(std::move(error));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The text is returned only when is_valid_utf8 accepts all of it; otherwise none of it is
    // returned.
    if (!json::is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    return text;
}

// Makes path and any missing parents, with mode 0777 as reduced by the umask. An empty path is a
// no-op success, and so is a directory that already exists.
Result<void> create_dir_all(const std::string& path) {
    if (path.empty()) return {};
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    int error = errno;
    // ENOENT means a parent is missing. Trailing slashes are dropped, the parent up to and
    // including the last slash is made first, then path is tried again. E.g. "a/b/c/" trims to
    // "a/b/c" with parent "a/b/", which recurses with "a/b" and parent "a/".
    if (error == ENOENT) {
        std::string trimmed = path;
        while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
        auto slash = trimmed.rfind('/');
        if (slash != std::string::npos) {
            if (auto parent = create_dir_all(trimmed.substr(0, slash + 1)); !parent) return parent;
            if (::mkdir(path.c_str(), 0777) == 0) return {};
            error = errno;
        }
    }
    struct stat st {};
    // A directory already present, or made by someone else in between, counts as success. Anything
    // else at path, such as a regular file, fails with the errno of the first failing mkdir.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(Error::os(error));
}

// Keeps the trailing slash so a name can be appended directly. "dir/sub/file" gives "dir/sub/",
// "/file" gives "/" and "dir/sub/" gives "dir/". "file" gives an empty string.
std::string directory_of(const std::string& target) {
    std::string trimmed = target;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? std::string() : trimmed.substr(0, slash + 1);
}

// Returns a descriptor the caller must close. flags are added to O_WRONLY, e.g. O_CREAT | O_TRUNC.
// O_NOCTTY keeps a terminal opened here from becoming the controlling terminal. stat follows
// links, so a link is judged by what it names.
Result<int> open_for_writing(const std::filesystem::path& path, int flags, unsigned mode, Target target) {
    // Looked at before it is opened: opening a device can have effects of its own.
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return fail(Error::os(EISDIR));
    if (exists && !S_ISREG(st.st_mode) && target == Target::RegularFile) return fail("Not a regular file");
    // O_NONBLOCK: a FIFO without a reader fails with ENXIO instead of holding the open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | flags, mode);
    if (fd < 0) {
        const int error = errno;
        // When the path did not exist before the open, it is looked at again, since a FIFO may
        // have been made there in between. Only a FIFO gets the added context.
        if (error == ENXIO && ((exists && S_ISFIFO(st.st_mode)) ||
                               (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)))) {
            return fail(Error::os(error).context("Nobody reads from the FIFO"));
        }
        return fail(Error::os(error));
    }
    // What was opened may differ from what was looked at.
    if (target == Target::RegularFile && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return fail("Not a regular file");
    }
    return fd;
}

namespace {

// How long a reader may leave a stream full before a save gives up on it.
constexpr int kStreamStallMs = 10'000;

// Writes into a FIFO, a terminal or a device opened without blocking: a reader that takes
// nothing for the bound ends the write.
Result<void> write_into_stream(const std::string& target, std::string_view bytes) {
    // Flags 0 opens an existing entry without creating or truncating it, and AnyFile lets a
    // non-regular target through.
    auto opened = open_for_writing(target, 0, 0, Target::AnyFile);
    if (!opened) return fail(std::move(opened.error()));
    const int fd = *opened;
    Result<void> result;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {
            result = fail(Error::last_os_error());
            break;
        }
        // The write would block, so wait up to kStreamStallMs for room. The wait starts anew at
        // each blocked write: the bound limits each stall, not the whole transfer. A ready or
        // interrupted poll leads back to the write.
        pollfd ready{fd, POLLOUT, 0};
        const int polled = ::poll(&ready, 1, kStreamStallMs);
        if (polled == 0) {
            result = fail(Error::os(ETIMEDOUT).context(
                fmt::format("Nothing was taken from it for {} s", kStreamStallMs / 1000)));
            break;
        }
        if (polled < 0 && errno != EINTR) {
            result = fail(Error::last_os_error());
            break;
        }
    }
    // An error from close is reported only when the writes succeeded; an earlier failure takes
    // precedence.
    if (::close(fd) != 0 && result) return fail(Error::last_os_error());
    return result;
}

Result<void> rewrite_in_place(const std::string& target, std::string_view bytes, const SaveOptions& options) {
    // The file is truncated and rewritten in place rather than replaced by a rename, so its inode,
    // hard links and owner stay. Mode 0666 applies through the umask only when the file is
    // created, and fchmod sets new_file_mode exactly only under exact_mode.
    auto opened = open_for_writing(target, O_CREAT | O_TRUNC, 0666, Target::RegularFile);
    if (!opened) return fail(std::move(opened.error()));
    const int fd = *opened;
    Result<void> written;
    if (options.exact_mode && ::fchmod(fd, options.new_file_mode) != 0) written = fail(Error::last_os_error());
    if (written) written = write_all(fd, bytes);
    if (::close(fd) != 0 && written) return fail(Error::last_os_error());
    return written;
}

} // namespace

// The entry a chain of symbolic links ends in when that entry does not exist yet: a link's
// relative target counts from the link's own folder. Saving through such a link creates its target
// and leaves the link in place.
static Result<std::string> final_link_target(std::string path) {
    // Follows at most 40 links, then fails with ELOOP, so a cycle of links ends. It stops at the
    // first entry lstat finds missing, which is the one to create, or at the first entry that is
    // not a link.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return path;
            return fail(Error::last_os_error());
        }
        if (!S_ISLNK(st.st_mode)) return path;
        // readlink adds no terminator, and lstat can report size 0 for a link. So the buffer takes
        // st_size plus one byte, or 4097 bytes when the size is 0, and is cut to the count
        // returned.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return fail(Error::last_os_error());
        target.resize(static_cast<std::size_t>(n));
        // A relative target counts from the link's own folder: link "/d/link" pointing at "../x"
        // gives "/d/../x".
        path = target.starts_with('/') ? target : directory_of(path) + target;
    }
    return fail(Error::os(ELOOP));
}

// Saves bytes so that readers see either the old or the new content. The bytes go into a temporary
// file in the same folder, which is synced and renamed over the target. A non-regular target is
// written into directly, or refused when options.target asks for a regular file.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes, const SaveOptions& options) {
    std::string target = path.native();
    struct stat st {};
    bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists) {
        if (S_ISDIR(st.st_mode)) return fail(Error::os(EISDIR));
        // A FIFO, a terminal, a device or /dev/stdout is never replaced: an export is written
        // into it, a file the program keeps is refused.
        if (!S_ISREG(st.st_mode)) {
            if (options.target == Target::RegularFile) return fail("Not a regular file");
            return write_into_stream(target, bytes);
        }
        // Links are resolved so that they stay links and their target gets the new content.
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
        // rename needs only write permission on the folder, so without this check a file the user
        // cannot write could still be replaced.
        if (::access(target.c_str(), W_OK) != 0) return fail(Error::last_os_error());
    } else if (errno == ENOENT) {
        // stat failing with ENOENT can also mean a dangling link; final_link_target finds the
        // entry at the end of the chain so the new file is made there.
        auto created = final_link_target(target);
        if (!created) return fail(std::move(created.error()));
        target = std::move(*created);
    } else {
        return fail(Error::last_os_error());
    }

    std::string folder = directory_of(target);
    std::string name = target.substr(folder.size());
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        // Names look like "/d/.notes.txt.<pid>-<counter>-<8 hex digits>.tmp" beside the target.
        // The pid, the process-wide atomic counter and a random value keep names of separate
        // processes and threads apart, and O_EXCL refuses any name that already exists.
        temporary = fmt::format("{}.{}.{}-{}-{:08x}.tmp", folder, name, ::getpid(), counter++, random());
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.new_file_mode);
        if (fd >= 0) break;
        // A folder that refuses new files does not stop the save of an existing file when the
        // options allow rewriting it in place. A file that does not exist yet has no such
        // fallback.
        if (exists && options.locked_folder == LockedFolder::RewriteInPlace &&
            (errno == EACCES || errno == EPERM || errno == EROFS)) {
            return rewrite_in_place(target, bytes, options);
        }
        // Only a name already taken is retried, up to 102 attempts in all; every other error ends
        // the save.
        if (errno != EEXIST || attempt > 100) return fail(Error::last_os_error());
    }
    auto abandon = [&](Error error) -> Result<void> {
        ::close(fd);
        ::unlink(temporary.c_str());
        return fail(std::move(error));
    };
    // fchmod ignores the umask. exact_mode gives new_file_mode as is, and an existing file passes
    // on its permission bits, setuid, setgid and sticky included. A new file without exact_mode
    // keeps the mode open gave it, already reduced by the umask.
    const bool set_mode = options.exact_mode || exists;
    const mode_t mode = options.exact_mode ? static_cast<mode_t>(options.new_file_mode) : st.st_mode & 07777;
    if (set_mode && ::fchmod(fd, mode) != 0) return abandon(Error::last_os_error());
    if (auto written = write_all(fd, bytes); !written) return abandon(std::move(written.error()));
    // The data reaches the disk before the rename, so the target name never points at content not
    // yet written.
    if (::fsync(fd) != 0) return abandon(Error::last_os_error());
    if (::close(fd) != 0) {
        Error error = Error::last_os_error();
        ::unlink(temporary.c_str());
        return fail(std::move(error));
    }
    // rename swaps the name in one step. On failure the temporary is removed and the target keeps
    // its old content.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        Error error = Error::last_os_error();
        ::unlink(temporary.c_str());
        return fail(std::move(error));
    }
    // Make the rename itself durable; a failure here no longer endangers the file's content.
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

} // namespace vuq_base::files
