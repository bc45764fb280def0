#pragma once
// Start-up of the base library and the program's per-user folders.
//
//   int main() {
//       vuq_base::misc::init("com", "Tarvelo", "VUQ Roraravu Service", "vuq_roraravu_service", "3.2.1");
//       const auto& dirs = vuq_base::misc::project_dirs();
//       dirs.config_folder / "vuq_roraravu_service.json";
//   }
//
// The folders are only computed, never created: whoever writes into one creates it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vuq_base::misc {

// Stores the identity (vuq_base::about) and loads the base library's message catalogue. Call it
// first of all, on the main thread. A second call panics with "Already initialized".
void init(std::string qualifier, std::string organization, std::string app_name,
          std::string binary_name, std::string version);

struct ProjectDirectories {
    std::string folder_name;                // app_name without white space, in lower case
    std::filesystem::path cache_folder;      // $XDG_CACHE_HOME or ~/.cache, plus folder_name
    std::filesystem::path config_folder;     // $XDG_CONFIG_HOME or ~/.config, plus folder_name
    std::filesystem::path data_local_folder; // $XDG_DATA_HOME or ~/.local/share, plus folder_name
};

// Computed on the first call and fixed for the life of the process. Panics with "Initialize
// first" before init and with "Cannot determine project directories" without a home directory.
const ProjectDirectories& project_dirs();

// The folders of another application of the maker, read afresh from the environment on every
// call; none when no home directory can be determined. Needs no init.
std::optional<ProjectDirectories> project_dirs_for(std::string_view app_name);

// The folder name for an application name: split at every run of Unicode white space, each piece
// in lower case, the pieces joined with nothing between them.
std::string folder_name_for(std::string_view app_name);

} // namespace vuq_base::misc
