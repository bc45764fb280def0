#pragma once
// The per-user auto-start entry: a desktop entry file in ~/.config/autostart that starts the
// service as a stand-alone recording when the user logs in.
//
//   AutoStartEntry entry{"VUQ Roraravu Service", "/opt/x.AppImage", {"--exec-roraravu-service"}};
//   entry.enable();  entry.is_enabled();  entry.disable();

#include "vuq_base/error.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace vuq_roraravu_service_lib::roraravu {

struct AutoStartEntry {
    std::string app_name;
    std::string program_path;
    std::vector<std::string> arguments;

    // $HOME (when set and not empty, else the user database's home) / .config / autostart
    static std::filesystem::path autostart_folder();
    // <autostart folder>/<app name>.desktop
    std::filesystem::path entry_file() const;
    // The file content: eight lines, no line feed after the last one.
    std::string content() const;

    bool is_enabled() const;
    vuq_base::Result<void> enable() const;
    vuq_base::Result<void> disable() const;
};

// One Exec argument as desktop entry files require: quoted when it holds a reserved character,
// then escaped for the string value type, and "%" doubled so it is no field code.
std::string desktop_exec_argument(const std::string& argument);

} // namespace vuq_roraravu_service_lib::roraravu
