#pragma once
// The licence notice files of the libraries the programs ship with: JSON files in the licences
// folder beside the programs, one or more, merged into one list.
//
//   {"root_name": "vuq_roraravu",
//    "third_party_libraries": [{"package_name": "libz", "package_version": "1:1.2.13.dfsg-1",
//                               "license": "Zlib", "licenses": [{"license": "Zlib", "text": "..."}]}]}
//
//   auto folder = helper::licenses_directory();
//   auto libraries = folder ? helper::read_third_party_licenses(*folder) : ...;
//
// Every key listed above is required, once, with that JSON type; other keys are ignored. Only
// entries whose name ends in ".json" are read. A file that cannot be read or parsed is left out
// with a warning (target vuq_ui_components::third_party_licenses_dialog::helper): one broken file
// never hides the others.

#include <filesystem>
#include <string>
#include <vector>

#include "vuq_base/error.hpp"

namespace vuq_ui_components::third_party_licenses_dialog::helper {

struct License {
    std::string license;  // the licence's name
    std::string text;     // its full text

    friend bool operator==(const License&, const License&) = default;
};

struct ThirdPartyLibrary {
    std::string package_name;
    std::string package_version;
    std::string license;  // the licence name or expression shown with the package
    std::vector<License> licenses;

    friend bool operator==(const ThirdPartyLibrary&, const ThirdPartyLibrary&) = default;
};

struct ThirdPartyLicenses {
    std::string root_name;
    std::vector<ThirdPartyLibrary> third_party_libraries;
};

// One notice file's text; the error names the first fault with its position.
vuq_base::Result<ThirdPartyLicenses> parse_third_party_licenses(std::string_view text);

// The folder of the notice files: the value of VUQ_THIRD_PARTY_LICENSES_PATH when it is set (and
// valid UTF-8), taken unchanged; else <folder of the running executable>/../share/licenses/vuq_roraravu,
// the project's own folder (never the system-wide share/licenses). Errors: "Failed to get current
// executable", "Failed to get parent directory of executable".
vuq_base::Result<std::filesystem::path> licenses_directory();

// The libraries of every readable notice file of `directory`, files in listing order, libraries in
// file order, each library once (the first of equal records stays; records that differ in any field
// are all kept). Errors: "Cannot read third party licenses from directory '<dir>'" when the folder
// cannot be listed, "Cannot read third party licenses entry from directory '<dir>'" when the listing
// breaks off.
vuq_base::Result<std::vector<ThirdPartyLibrary>> read_third_party_licenses(const std::filesystem::path& directory);

}  // namespace vuq_ui_components::third_party_licenses_dialog::helper
