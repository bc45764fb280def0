/*
 * Reads third party licence notices from the JSON files of a folder. Each file is a document with
 * a root name and a list of libraries, and each library has a name, version, licence and its
 * licence texts. licenses_directory picks the folder from an environment variable or from beside
 * the running executable. read_third_party_licenses reads every .json entry there through
 * read_file and parse_third_party_licenses, then merges the libraries of all files and drops exact
 * duplicates. A file that cannot be read or parsed is logged and skipped; only a folder that
 * cannot be listed fails the call.
 */
#include "vuq_ui_components/third_party_licenses_dialog/helper.hpp"

#include "vuq_base/files.hpp"
#include "vuq_base/json.hpp"
#include "vuq_base/logging.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace vuq_ui_components::third_party_licenses_dialog::helper {

namespace {

namespace fs = std::filesystem;
namespace json = vuq_base::json;
using json::Member;
using json::Presence;
using json::Read;
using vuq_base::Error;
using vuq_base::fail;
using vuq_base::Result;

// Log target of this file's debug, trace and warning messages.
constexpr std::string_view kTarget = "vuq_ui_components::third_party_licenses_dialog::helper";
// Beside the programs' folder, as the build tree and an installation lay it out.
constexpr std::string_view kRelativeDirectory = "../share/licenses/vuq_roraravu";

// The record callback gets the index into members of the field it meets. The optionals are
// dereferenced after success, which relies on record failing when a Required field is absent.
Read<License> read_license(json::Reader& r) {
    static constexpr Member members[] = {{"license", Presence::Required}, {"text", Presence::Required}};
    std::optional<std::string> license, text;
    auto done = r.record("struct License", members, [&](std::size_t i) -> Read<void> {
        return i == 0 ? json::fill(license, r.string()) : json::fill(text, r.string());
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return License{std::move(*license), std::move(*text)};
}

Read<ThirdPartyLibrary> read_library(json::Reader& r) {
    static constexpr Member members[] = {{"package_name", Presence::Required},
                                         {"package_version", Presence::Required},
                                         {"license", Presence::Required},
                                         {"licenses", Presence::Required}};
    std::optional<std::string> name, version, license;
    std::optional<std::vector<License>> licenses;
    // Indexes 0 to 2 are the string fields, and any later index is licenses, read as a list of
    // License records.
    auto done = r.record("struct ThirdPartyLibrary", members, [&](std::size_t i) -> Read<void> {
        switch (i) {
        case 0: return json::fill(name, r.string());
        case 1: return json::fill(version, r.string());
        case 2: return json::fill(license, r.string());
        default: return json::fill(licenses, r.list([&] { return read_license(r); }));
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return ThirdPartyLibrary{std::move(*name), std::move(*version), std::move(*license), std::move(*licenses)};
}

Read<ThirdPartyLicenses> read_document(json::Reader& r) {
    static constexpr Member members[] = {{"root_name", Presence::Required},
                                         {"third_party_libraries", Presence::Required}};
    std::optional<std::string> root;
    std::optional<std::vector<ThirdPartyLibrary>> libraries;
    // Index 0 is root_name; any other index is third_party_libraries.
    auto done = r.record("struct ThirdPartyLicenses", members, [&](std::size_t i) -> Read<void> {
        if (i == 0) return json::fill(root, r.string());
        return json::fill(libraries, r.list([&] { return read_library(r); }));
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return ThirdPartyLicenses{std::move(*root), std::move(*libraries)};
}

// A path inside a message: its text when it is UTF-8, else "empty".
std::string shown(const fs::path& path) {
    return json::is_valid_utf8(path.native()) ? path.native() : std::string("empty");
}

// Either failure gets context naming the file, shown through shown(); a successful parse is
// returned as it is.
Result<ThirdPartyLicenses> read_file(const fs::path& path) {
    auto text = vuq_base::files::read_utf8_file(path);
    if (!text) {
        return fail(std::move(text.error()).context(fmt::format("Cannot read third party licenses from file {}", shown(path))));
    }
    auto parsed = parse_third_party_licenses(*text);
    if (!parsed) {
        return fail(
            std::move(parsed.error()).context(fmt::format("Cannot parse third party licenses from file {}", shown(path))));
    }
    return parsed;
}

}  // namespace

// On failure only the reader's error text is kept, turned into a plain error message.
Result<ThirdPartyLicenses> parse_third_party_licenses(std::string_view text) {
    auto parsed = json::parse(text, read_document);
    if (!parsed) return fail(parsed.error().text());
    return std::move(*parsed);
}

// The variable is used only when it is set and is valid UTF-8. Otherwise the path comes from
// /proc/self/exe, so that lookup works on Linux only. Example: /opt/app/bin/vuq gives
// /opt/app/bin/../share/licenses/vuq_roraravu, and the ".." is not normalized.
Result<fs::path> licenses_directory() {
    if (const char* value = std::getenv("VUQ_THIRD_PARTY_LICENSES_PATH");
        value != nullptr && json::is_valid_utf8(value)) {
        return fs::path(value);
    }
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error || executable.empty()) return fail(Error::os(error.value()).context("Failed to get current executable"));
    if (!executable.has_parent_path()) return fail("Failed to get parent directory of executable");
    return executable.parent_path() / kRelativeDirectory;
}

// Only the folder's own entries are listed, not subfolders. An entry is kept when its extension is
// "json", and entries with no extension are skipped without a log line.
Result<std::vector<ThirdPartyLibrary>> read_third_party_licenses(const fs::path& directory) {
    const std::string dir_text = vuq_base::lossy_utf8(directory.native());
    std::error_code error;
    fs::directory_iterator it(directory, error);
    if (error) {
        return fail(Error::os(error.value())
                        .context(fmt::format("Cannot read third party licenses from directory '{}'", dir_text)));
    }
    std::vector<fs::path> kept;
    // increment with an error_code sets error instead of throwing. The loop stops at the first
    // failed step, and the whole call then fails even if some files were already kept.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::path& path = it->path();
        const fs::path file_name = path.filename();
        const auto extension = vuq_base::files::extension(file_name.native());
        if (!extension) continue;
        if (*extension == "json") {
            VUQ_DEBUG(kTarget, "Add license file {}", vuq_base::lossy_utf8(path.native()));
            kept.push_back(path);
        } else {
            VUQ_TRACE(kTarget, "Ignore directory entry {}", vuq_base::lossy_utf8(path.native()));
        }
    }
    if (error) {
        return fail(Error::os(error.value())
                        .context(fmt::format("Cannot read third party licenses entry from directory '{}'", dir_text)));
    }

    // Files are read in the order the directory listing gives; the caller sorts the result
    // afterwards.
    std::vector<ThirdPartyLibrary> merged;
    for (const fs::path& path : kept) {
        auto file = read_file(path);
        if (!file) {
            // The other files still say what they say.
            VUQ_WARN(kTarget, "{}", file.error().full_text());
            continue;
        }
        for (auto& library : file->third_party_libraries) {
            // A library equal by operator== to one already merged is dropped, so the copy from the
            // first file read stays. The linear find makes the merge quadratic in the number of
            // libraries.
            if (std::find(merged.begin(), merged.end(), library) == merged.end()) merged.push_back(std::move(library));
        }
    }
    return merged;
}

}  // namespace vuq_ui_components::third_party_licenses_dialog::helper
