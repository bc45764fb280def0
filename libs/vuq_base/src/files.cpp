#include "vuq_base/files.hpp"

#include "utf8.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vuq_base::files {

namespace {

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

std::string describe_os_error(int errnum) {
    char buffer[256];
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", errnum, error_kind(errnum),
                       quoted(text));
}

namespace {

} // namespace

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

std::optional<std::string_view> extension(std::string_view file_name) {
    if (file_name == "..") return std::nullopt;
    size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return file_name.substr(dot + 1);
}

namespace {

// Empties the directory open as `dirfd` (which this function closes) without following links.
Result<void> empty_directory(int dirfd) {
    DIR* dir = fdopendir(dirfd);
    if (dir == nullptr) {
        Error error = Error::last_os_error();
        close(dirfd);
        return fail(std::move(error));
    }
    Result<void> result;
    while (true) {
        errno = 0;
        dirent* entry = readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) result = fail(Error::last_os_error());
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (fstatat(dirfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            result = fail(Error::last_os_error());
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            int child = openat(dirfd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                result = fail(Error::last_os_error());
                break;
            }
            if (auto emptied = empty_directory(child); !emptied) {
                result = std::move(emptied);
                break;
            }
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

Result<void> remove_tree_nofollow(const std::filesystem::path& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return fail(Error::last_os_error());
    if (!S_ISDIR(st.st_mode)) {
        if (unlink(path.c_str()) != 0) return fail(Error::last_os_error());
        return {};
    }
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(Error::last_os_error());
    if (auto emptied = empty_directory(fd); !emptied) return emptied;
    if (rmdir(path.c_str()) != 0) return fail(Error::last_os_error());
    return {};
}

} // namespace vuq_base::files
