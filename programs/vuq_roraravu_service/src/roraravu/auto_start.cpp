/*
 * Writes, checks and removes the user's desktop auto-start entry. content builds the Exec line
 * from program_path and arguments, passing each through desktop_exec_argument. enable creates any
 * missing folders and then writes that content to entry_file. is_enabled and disable look only at
 * whether that file exists.
 */
#include "roraravu/auto_start.hpp"

#include "configuration/cnf.hpp"

#include "vuq_base/panic.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "vuq_base/files.hpp"

namespace vuq_roraravu_service_lib::roraravu {

namespace {

std::filesystem::path home_directory() {
    const char* home = std::getenv("HOME");
    // HOME wins when it is set and non-empty; otherwise the user database entry of the real user
    // is used, and with neither the process panics.
    if (home != nullptr && *home != '\0') return home;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    vuq_base::panic("Cannot determine home directory");
}

} // namespace

std::string desktop_exec_argument(const std::string& argument) {
    // Characters that force quoting of an Exec argument.
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string arg;
    // An empty argument is quoted too, so it still shows up as a pair of quotes in the Exec line.
    if (argument.empty() || argument.find_first_of(reserved) != std::string::npos) {
        arg = "\"";
        for (char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
            arg += c;
        }
        arg += '"';
    } else {
        arg = argument;
    }
    // The Exec key is a string value: its own escapes apply before the quoting rules.
    std::string out;
    // Example: C:\x is first quoted as "C:\\x" and then written as "C:\\\\x"; 50% needs no quotes
    // and becomes 50%%.
    for (char c : arg) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '%': out += "%%"; break;
        default: out += c;
        }
    }
    return out;
}

std::filesystem::path AutoStartEntry::autostart_folder() { return home_directory() / ".config" / "autostart"; }

std::filesystem::path AutoStartEntry::entry_file() const { return autostart_folder() / (app_name + ".desktop"); }

std::string AutoStartEntry::content() const {
    std::string exec = desktop_exec_argument(program_path) + " ";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) exec += " ";
        exec += desktop_exec_argument(arguments[i]);
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" + app_name + "\n"
           "Comment=" + app_name + "startup script\n"
           "Exec=" + exec + "\n"
           "StartupNotify=false\n"
           "Terminal=false";
}

// Only the file's existence counts; its content is not checked.
bool AutoStartEntry::is_enabled() const { return configuration::cnf::path_exists(entry_file()); }

vuq_base::Result<void> AutoStartEntry::enable() const {
    auto failed = [](vuq_base::Error e) { return vuq_base::fail(std::move(e).context("Cannot enable auto start")); };
    const auto folder = autostart_folder();
    if (!configuration::cnf::path_exists(folder)) {
        // A new account may have no configuration folder yet: missing parents are made private,
        // as configuration folders are, the auto-start folder itself with the usual permissions.
        std::filesystem::path made;
        // Each ancestor is created in turn, starting from the root; one that another process made
        // in the meantime (EEXIST) is not an error.
        for (const auto& part : folder.parent_path()) {
            made /= part;
            if (!configuration::cnf::path_exists(made) && ::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
                return failed(vuq_base::Error::last_os_error());
            }
        }
        // The requested mode is reduced by the process umask as usual.
        if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return failed(vuq_base::Error::last_os_error());
    }
    // The desktop reads a regular file only; a FIFO put there is never waited for.
    auto opened = vuq_base::files::open_for_writing(entry_file(), O_CREAT | O_TRUNC, 0666,
                                                    vuq_base::files::Target::RegularFile);
    if (!opened) return failed(std::move(opened.error()));
    const int fd = *opened;
    auto written = vuq_base::files::write_all(fd, content());
    ::close(fd);
    // The descriptor is closed before the write result is checked, so a failed write does not
    // leave it open.
    if (!written) return failed(std::move(written.error()));
    return {};
}

vuq_base::Result<void> AutoStartEntry::disable() const {
    const auto file = entry_file();
    // A missing entry already means disabled, so the call succeeds without touching anything.
    if (!configuration::cnf::path_exists(file)) return {};
    if (::unlink(file.c_str()) != 0) {
        return vuq_base::fail(vuq_base::Error::last_os_error().context("Cannot disable auto start"));
    }
    return {};
}

} // namespace vuq_roraravu_service_lib::roraravu
