#include "roraravu_common/configuration/cnf.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "roraravu_common/configuration/version4/from_prev_version.hpp"
#include "roraravu_common/localization/localization.hpp"
#include "vuq_base/files.hpp"
#include "vuq_base/logging.hpp"

namespace roraravu_common::configuration::cnf {

using vuq_base::Error;
using vuq_base::Result;
using vuq_base::json::Alternative;
using vuq_base::json::Payload;
using vuq_base::json::Read;
using vuq_base::json::Reader;
using vuq_base::json::Writer;

namespace {

constexpr std::string_view log_target = "roraravu_common::configuration::cnf";

constexpr Alternative versions[] = {
    {"version0", Payload::One}, {"version1", Payload::One}, {"version2", Payload::One},
    {"version3", Payload::One}, {"version4", Payload::One},
};

template <std::size_t I, class T>
Read<void> put(Configuration& out, Read<T>&& data) {
    if (!data) return std::unexpected(std::move(data.error()));
    out.value().emplace<I>(std::move(*data));
    return {};
}

// One message of the catalogue's `config` group, over `cause`.
Error failure(Error cause, std::string_view attribute, const vuq_base::localization::FluentArgs& args = {}) {
    return std::move(cause).context(localization::language_loader().get_attr("config", attribute, args));
}

std::string path_text(const std::filesystem::path& path) { return vuq_base::lossy_utf8(path.native()); }

Result<std::string> read_text(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return vuq_base::fail(Error::last_os_error());
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            Error error = Error::last_os_error();
            ::close(fd);
            return vuq_base::fail(std::move(error));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!vuq_base::json::is_valid_utf8(text)) return vuq_base::fail("stream did not contain valid UTF-8");
    return text;
}

// mkdir -p: a missing parent is created first; an entry that exists counts as done only when it is
// a directory.
Result<void> create_dir_all(const std::string& path) {
    if (path.empty()) return {};
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    int error = errno;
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
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return vuq_base::fail(Error::os(error));
}

// The target's folder with a trailing separator ("dir/" for "dir/file"); empty for a bare name.
std::string directory_of(const std::string& target) {
    std::string trimmed = target;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? std::string() : trimmed.substr(0, slash + 1);
}

Result<void> write_all(int fd, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return vuq_base::fail(Error::last_os_error());
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> rewrite_in_place(const std::string& target, std::string_view bytes) {
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return vuq_base::fail(Error::last_os_error());
    auto written = write_all(fd, bytes);
    if (::close(fd) != 0 && written) return vuq_base::fail(Error::last_os_error());
    return written;
}

// The entry a chain of symbolic links ends in when that entry does not exist yet: a link's
// relative target counts from the link's own folder. Saving through such a link creates its target
// and leaves the link in place.
Result<std::string> final_link_target(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return path;
            return vuq_base::fail(Error::last_os_error());
        }
        if (!S_ISLNK(st.st_mode)) return path;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return vuq_base::fail(Error::last_os_error());
        target.resize(static_cast<std::size_t>(n));
        path = target.starts_with('/') ? target : directory_of(path) + target;
    }
    return vuq_base::fail(Error::os(ELOOP));
}

// Writes `bytes` under a fresh name beside `target` and renames it over the target, so readers
// and a failed save only ever see a complete file. Only a regular file or a missing entry is
// replaced that way, links resolved first so that they stay links; anything else (a FIFO, a
// terminal, a device, /dev/stdout) is written into as it is. A new file gets 0666 as reduced by
// the umask, an existing one keeps its permission bits, and a target the user made read-only
// stays refused.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes) {
    std::string target = path.native();
    struct stat st {};
    bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists) {
        if (S_ISDIR(st.st_mode)) return vuq_base::fail(Error::os(EISDIR));
        if (!S_ISREG(st.st_mode)) return rewrite_in_place(target, bytes);
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
        if (::access(target.c_str(), W_OK) != 0) return vuq_base::fail(Error::last_os_error());
    } else if (errno == ENOENT) {
        auto created = final_link_target(target);
        if (!created) return vuq_base::fail(std::move(created.error()));
        target = std::move(*created);
    } else {
        return vuq_base::fail(Error::last_os_error());
    }

    std::string folder = directory_of(target);
    std::string name = target.substr(folder.size());
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = fmt::format("{}.{}.{}-{}-{:08x}.tmp", folder, name, ::getpid(), counter++, random());
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) break;
        // A writable file in a folder that takes no new entries can still be rewritten in place.
        if (exists && (errno == EACCES || errno == EPERM || errno == EROFS)) return rewrite_in_place(target, bytes);
        if (errno != EEXIST || attempt > 100) return vuq_base::fail(Error::last_os_error());
    }
    auto abandon = [&](Error error) -> Result<void> {
        ::close(fd);
        ::unlink(temporary.c_str());
        return vuq_base::fail(std::move(error));
    };
    if (exists && ::fchmod(fd, st.st_mode & 07777) != 0) return abandon(Error::last_os_error());
    if (auto written = write_all(fd, bytes); !written) return abandon(std::move(written.error()));
    if (::fsync(fd) != 0) return abandon(Error::last_os_error());
    if (::close(fd) != 0) {
        Error error = Error::last_os_error();
        ::unlink(temporary.c_str());
        return vuq_base::fail(std::move(error));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        Error error = Error::last_os_error();
        ::unlink(temporary.c_str());
        return vuq_base::fail(std::move(error));
    }
    // Make the rename itself durable; a failure here no longer endangers the file's content.
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace

Read<Configuration> read_configuration(Reader& r) {
    Configuration out;
    auto done = r.alternative(versions, [&](std::size_t i) -> Read<void> {
        switch (i) {
        case 0: return put<0>(out, version0::cnf::read_configuration_data(r));
        case 1: return put<1>(out, version1::cnf::read_configuration_data(r));
        case 2: return put<2>(out, version2::cnf::read_configuration_data(r));
        case 3: return put<3>(out, version3::cnf::read_configuration_data(r));
        default: return put<4>(out, version4::cnf::read_configuration_data(r));
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return out;
}

void write(Writer& w, const Configuration& configuration) {
    w.tagged(versions[configuration.version()].name, [&](Writer& inner) {
        std::visit([&](const auto& data) { write(inner, data); }, configuration.value());
    });
}

Read<Configuration> parse_tagged(std::string_view text) { return vuq_base::json::parse(text, read_configuration); }

Read<version0::cnf::ConfigurationData> parse_bare_version0(std::string_view text) {
    return vuq_base::json::parse(text, version0::cnf::read_configuration_data);
}

std::string Configuration::to_json() const {
    Writer w(Writer::Layout::Pretty);
    write(w, *this);
    return w.take();
}

Result<Configuration> Configuration::load(const std::filesystem::path& path) {
    VUQ_DEBUG(log_target, "Read configuration file: {}", vuq_base::files::quoted(path.native()));
    auto text = read_text(path);
    if (!text) return vuq_base::fail(failure(std::move(text.error()), "failed-read", {{"filename", path_text(path)}}));
    auto tagged = parse_tagged(*text);
    if (tagged) return std::move(*tagged);
    // A file without the version key is version 0 data as older programs wrote it; when that
    // fails too, the tagged form's error is the one that explains the file.
    auto bare = parse_bare_version0(*text);
    if (bare) return Configuration(std::move(*bare));
    return vuq_base::fail(
        failure(Error(tagged.error().text()), "failed-parse", {{"filename", path_text(path)}}));
}

Result<void> Configuration::save(const std::filesystem::path& path) const {
    // The in-memory writer cannot fail, so there is no "Cannot serialize configuration" path.
    std::string bytes = to_json();
    std::string folder = directory_of(path.native());
    struct stat st {};
    if (!folder.empty() && ::stat(folder.c_str(), &st) != 0) {
        if (auto created = create_dir_all(folder); !created) {
            return vuq_base::fail(
                failure(std::move(created.error()), "failed-create-path", {{"path", vuq_base::lossy_utf8(folder)}}));
        }
    }
    if (auto written = replace_file(path, bytes); !written) {
        return vuq_base::fail(failure(std::move(written.error()), "failed-write", {{"filename", path_text(path)}}));
    }
    return {};
}

version4::cnf::ConfigurationData upgrade(Configuration configuration) {
    auto& value = configuration.value();
    if (auto* v0 = std::get_if<0>(&value)) value.emplace<1>(version1::from_prev_version::convert(std::move(*v0)));
    if (auto* v1 = std::get_if<1>(&value)) value.emplace<2>(version2::from_prev_version::convert(std::move(*v1)));
    if (auto* v2 = std::get_if<2>(&value)) value.emplace<3>(version3::from_prev_version::convert(std::move(*v2)));
    if (auto* v3 = std::get_if<3>(&value)) value.emplace<4>(version4::from_prev_version::convert(std::move(*v3)));
    return std::move(std::get<4>(value));
}

}  // namespace roraravu_common::configuration::cnf
