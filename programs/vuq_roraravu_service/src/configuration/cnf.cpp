#include "configuration/cnf.hpp"

#include "vuq_base/misc.hpp"

#include <sys/stat.h>

namespace vuq_roraravu_service_lib::configuration::cnf {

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
    if (!path_exists(path)) return std::optional<Configuration>{};
    auto loaded = Document::load(path);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    auto made = new_(std::move(*loaded));
    if (!made) return std::unexpected(std::move(made.error()));
    return std::optional<Configuration>(std::move(*made));
}

vuq_base::Result<void> Configuration::save() const {
    return Document(data_).save(default_config_file());
}

} // namespace vuq_roraravu_service_lib::configuration::cnf
