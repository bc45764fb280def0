#pragma once
// The service's own view of the recording configuration: always the current version, read from
// the user's configuration file (or one named on the command line) and upgraded in memory.

#include "roraravu_common/configuration/cnf.hpp"
#include "roraravu_common/configuration/version4/records.hpp"
#include "vuq_base/error.hpp"

#include <filesystem>
#include <optional>

namespace vuq_roraravu_service_lib::configuration::cnf {

class Configuration {
public:
    using Data = roraravu_common::configuration::version4::cnf::ConfigurationData;
    using Document = roraravu_common::configuration::cnf::Configuration;

    // <configuration folder>/vuq_roraravu_service.json
    static std::filesystem::path default_config_file();

    // Brings a document of any version to the current one; never fails.
    static vuq_base::Result<Configuration> new_(Document document);

    // None when the file is missing (its metadata cannot be read); else the document upgraded.
    static vuq_base::Result<std::optional<Configuration>> load(const std::filesystem::path& path);

    // Writes the data as a "version4" document to the default configuration file (see
    // save_default).
    vuq_base::Result<void> save() const;

    const Data& data() const { return data_; }

private:
    explicit Configuration(Data data) : data_(std::move(data)) {}
    Data data_;
};

// Whether the path counts as present: its metadata can be read.
bool path_exists(const std::filesystem::path& path);

// Writes a document, in its own version, to the default configuration file, which is only ever
// a regular file. A file there that cannot be read as a configuration is never replaced and lost:
// it is first renamed to "<name>.unreadable-<date>_<time>" beside itself (logged at warning level).
vuq_base::Result<void> save_default(const Configuration::Document& document);

// When `path` is a regular file (or a link to one) that cannot be read as a configuration,
// renames that file to "<name>.unreadable-<date>_<time>" in its folder ("_1", "_2", ... added when
// that name is taken) and returns the new path; none when there is nothing to keep.
vuq_base::Result<std::optional<std::filesystem::path>> keep_unreadable(const std::filesystem::path& path);

} // namespace vuq_roraravu_service_lib::configuration::cnf
