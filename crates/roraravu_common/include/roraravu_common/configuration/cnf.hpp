#pragma once
// The recording configuration as one file: the data of exactly one file version, under one
// top-level key naming that version:
//
//   {
//     "version4": {
//       "sources": [],
//       "record_file_properties": {}
//     }
//   }
//
// `load` gives the document as the file holds it, of whatever version; `upgrade` turns any document
// into the current (version 4) data; `save` writes the version the document holds, unconverted.
//
//   roraravu_common::misc::init();   // before any load or save: failures are catalogue messages
//   auto loaded = Configuration::load(path);
//   if (!loaded) return fail(std::move(loaded.error()));
//   auto data = upgrade(std::move(*loaded));

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "roraravu_common/configuration/version0/records.hpp"
#include "roraravu_common/configuration/version1/records.hpp"
#include "roraravu_common/configuration/version2/records.hpp"
#include "roraravu_common/configuration/version3/records.hpp"
#include "roraravu_common/configuration/version4/records.hpp"
#include "vuq_base/error.hpp"
#include "vuq_base/files.hpp"
#include "vuq_base/json.hpp"

namespace roraravu_common::configuration::cnf {

class Configuration {
public:
    // The alternatives in their order; the index is the version number.
    using Value = std::variant<version0::cnf::ConfigurationData, version1::cnf::ConfigurationData,
                               version2::cnf::ConfigurationData, version3::cnf::ConfigurationData,
                               version4::cnf::ConfigurationData>;

    // The default document: version 4 with no sources and no record-file properties.
    Configuration() : value_(std::in_place_index<4>) {}
    template <class Data>
        requires std::is_constructible_v<Value, Data&&>
    explicit Configuration(Data&& data) : value_(std::forward<Data>(data)) {}

    // 0 to 4.
    std::size_t version() const { return value_.index(); }
    const Value& value() const { return value_; }
    Value& value() { return value_; }

    // Reads the file as it is, without upgrading: tagged first, then as bare version 0 data. The
    // errors are the catalogue's "Cannot read/parse configuration file" over the cause.
    static vuq_base::Result<Configuration> load(const std::filesystem::path& path);

    // Writes the document to `path` in the version it holds, creating missing folders. The file is
    // written beside the target under a temporary name and renamed over it, so a failed save leaves
    // the previous file untouched. An export (Target::AnyFile) also goes into a FIFO, a terminal
    // or a device; a file the program keeps (Target::RegularFile) is only ever a regular file.
    vuq_base::Result<void> save(const std::filesystem::path& path,
                                vuq_base::files::Target target = vuq_base::files::Target::AnyFile) const;

    // The file text: the pretty layout with a two-space indent, no final line feed.
    std::string to_json() const;

    friend bool operator==(const Configuration&, const Configuration&) = default;

private:
    Value value_;
};

// The document reader: an object with one version key, name to that version's data.
vuq_base::json::Read<Configuration> read_configuration(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, const Configuration& configuration);

// Whole-text parses, only whitespace allowed after the value.
vuq_base::json::Read<Configuration> parse_tagged(std::string_view text);
vuq_base::json::Read<version0::cnf::ConfigurationData> parse_bare_version0(std::string_view text);

// Brings a document of any version to the current data, one version step at a time.
version4::cnf::ConfigurationData upgrade(Configuration configuration);

}  // namespace roraravu_common::configuration::cnf
