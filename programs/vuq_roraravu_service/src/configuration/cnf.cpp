/*
 * Loads, upgrades and saves the service's configuration, and protects the default configuration
 * file from being overwritten when it holds something that does not parse. Configuration::load
 * returns none for a missing path; otherwise it parses the document and upgrades it to the current
 * data. Configuration::save and save_default both call keep_unreadable first and then
 * Document::save on the default path. keep_unreadable moves an unparsable file aside, using
 * rename_new to get a rename that never replaces an existing file, and it tries suffixed names
 * until one is free.
 */
#include "configuration/cnf.hpp"

#include "vuq_base/files.hpp"
#include "vuq_base/logging.hpp"
#include "vuq_base/misc.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace vuq_roraravu_service_lib::configuration::cnf {

// stat follows links, so a dangling link counts as absent. Any stat failure counts as absent, not
// just a missing file; a folder without search permission is one example.
bool path_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::filesystem::path Configuration::default_config_file() {
    return vuq_base::misc::project_dirs().config_folder / "vuq_roraravu_service.json";
}

vuq_base::Result<Configuration> Configuration::new_(Document document) {
    return Configuration(roraravu_common::configuration::cnf::upgrade(std::move(document)));
}

vuq_base::Result<std::optional<Configuration>> Configuration::load(const std::filesystem::path& path) {
    // A missing file is not an error: the caller gets an empty optional and chooses what to use
    // instead.
    if (!path_exists(path)) return std::optional<Configuration>{};
    auto loaded = Document::load(path);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    auto made = new_(std::move(*loaded));
    if (!made) return std::unexpected(std::move(made.error()));
    return std::optional<Configuration>(std::move(*made));
}

vuq_base::Result<void> Configuration::save() const { return save_default(Document(data_)); }

namespace {

constexpr std::string_view kLogTarget = "vuq_roraravu_service_lib::configuration::cnf";

// The text has the form year-month-day_hour_minute_second, which is 19 characters, so the 32-byte
// buffer always fits it.
std::string local_time_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H_%M_%S", &local);
    return text;
}

// Renames without ever replacing what is at `to`: false when `to` is taken.
vuq_base::Result<bool> rename_new(const std::string& from, const std::string& to) {
    // With RENAME_NOREPLACE the call fails with EEXIST when `to` exists. EINVAL or ENOSYS mean the
    // kernel or file system does not support the flag, so a hard link and unlink are used instead.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) return vuq_base::fail(vuq_base::Error::last_os_error());
    // A file system without the flag: a hard link cannot replace anything either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        return vuq_base::fail(vuq_base::Error::last_os_error());
    }
    // Removing the old name turns the link into a move. If unlink fails, the file keeps both names
    // and the error is returned.
    if (::unlink(from.c_str()) != 0) return vuq_base::fail(vuq_base::Error::last_os_error());
    return true;
}

} // namespace

vuq_base::Result<std::optional<std::filesystem::path>> keep_unreadable(const std::filesystem::path& path) {
    struct stat st {};
    // Missing, or not a regular file (which the save refuses anyway): nothing to keep.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::optional<std::filesystem::path>{};
    auto loaded = Configuration::Document::load(path);
    // A file that loads stays in place. The failed `loaded` is kept because its error text is
    // logged below.
    if (loaded) return std::optional<std::filesystem::path>{};
    // Through a link the file itself is kept, and the link stays for the new one.
    std::string file = path.native();
    // If realpath fails, the path as given is renamed.
    if (char* real = ::realpath(file.c_str(), nullptr)) {
        file = real;
        std::free(real);
    }
    const std::string base = fmt::format("{}.unreadable-{}", file, local_time_text());
    for (int suffix = 0;; ++suffix) {
        const std::string kept = suffix == 0 ? base : fmt::format("{}_{}", base, suffix);
        auto renamed = rename_new(file, kept);
        if (!renamed) {
            return vuq_base::fail(std::move(renamed.error())
                                      .context(fmt::format("Cannot keep the unreadable configuration file {} as {}",
                                                           vuq_base::files::quoted(file),
                                                           vuq_base::files::quoted(kept))));
        }
        if (!*renamed) continue;
        VUQ_WARN(kLogTarget, "The configuration file {} cannot be read ({}); it is kept as {}",
                 vuq_base::files::quoted(file), loaded.error().chain().back(), vuq_base::files::quoted(kept));
        return std::optional<std::filesystem::path>(kept);
    }
}

vuq_base::Result<void> save_default(const Configuration::Document& document) {
    const auto path = Configuration::default_config_file();
    // The unreadable file is moved aside before the new document is written. If moving it fails,
    // nothing is written.
    if (auto kept = keep_unreadable(path); !kept) return vuq_base::fail(std::move(kept.error()));
    return document.save(path, vuq_base::files::Target::RegularFile);
}

} // namespace vuq_roraravu_service_lib::configuration::cnf
