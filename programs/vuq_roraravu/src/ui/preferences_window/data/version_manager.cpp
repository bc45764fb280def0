/*
 * Finds, loads, saves and applies the preferences file, joining the parse and upgrade steps of the
 * preferences data to file access and the shared service. load_file reads the text, parses it,
 * upgrades it into the caller's record and only then applies it. save_file serializes the record,
 * makes the folder and replaces the file. apply, fed by debug_settings_of, is the one link to the
 * running service children.
 */
#include "ui/preferences_window/data/version_manager.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <sys/stat.h>

#include "roraravuservice/roraravuservice.hpp"
#include "vuq_base/files.hpp"
#include "vuq_base/misc.hpp"

namespace vuq_roraravu::ui::preferences_window::data::version_manager {

using vuq_base::Error;
using vuq_base::Result;

namespace {

// Paths may hold bytes that are not UTF-8; lossy_utf8 turns them into text that can go into an
// error message.
std::string path_text(const std::filesystem::path& path) { return vuq_base::lossy_utf8(path.native()); }

}  // namespace

std::filesystem::path preferences_file() {
    return vuq_base::misc::project_dirs().config_folder / "vuq_roraravu.json";
}

Result<void> load(PreferencesData& preferences) { return load_file(preferences_file(), preferences); }

Result<void> load_file(const std::filesystem::path& path, PreferencesData& preferences) {
    struct stat st {};
    // Only a missing file or a missing folder on the way counts as no file; any other stat failure
    // falls through, and reading the file then reports the error.
    if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        apply(preferences);
        return {};
    }
    auto text = vuq_base::files::read_utf8_file(path);
    if (!text) {
        return vuq_base::fail(
            std::move(text.error()).context(fmt::format("Cannot read preferences file '{}'", path_text(path))));
    }
    auto parsed = parse_preferences(*text);
    if (!parsed) {
        // The parse error is rebuilt as a vuq_base Error from its text so it can take the same
        // kind of context as a read error.
        return vuq_base::fail(Error(parsed.error().text())
                                  .context(fmt::format("Cannot parse preferences file '{}'", path_text(path))));
    }
    // Assigned only after a successful parse, so every error above leaves the caller's record
    // untouched and unapplied.
    preferences = upgrade(std::move(*parsed));
    apply(preferences);
    return {};
}

Result<void> save(PreferencesData preferences) { return save_file(preferences_file(), preferences); }

Result<void> save_file(const std::filesystem::path& path, const PreferencesData& preferences) {
    // The in-memory writer cannot fail, so there is nothing to report as "Cannot serialize preferences".
    std::string bytes = to_file_text(preferences);
    // The parent folder and its missing parents are made first, since the file cannot be written
    // into a folder that does not exist.
    if (auto created = vuq_base::files::create_dir_all(vuq_base::files::directory_of(path.native())); !created) {
        return created;
    }
    if (auto written = vuq_base::files::replace_file(path, bytes); !written) {
        return vuq_base::fail(
            std::move(written.error()).context(fmt::format("Cannot write preferences file '{}'", path_text(path))));
    }
    return {};
}

misc::ServiceDebugSettings debug_settings_of(const PreferencesData& preferences) {
    // The three strings are passed by position, in the order gst_debug, g_debug, g_debug_message.
    return {preferences.gst_debug, preferences.g_debug, preferences.g_debug_message};
}

bool apply(const PreferencesData& preferences) {
    // A token out with a task fails at its next request and is dropped when it comes back; the next
    // take starts a child with the new environment.
    return roraravuservice::shared_service().apply_debug_settings(debug_settings_of(preferences));
}

}  // namespace vuq_roraravu::ui::preferences_window::data::version_manager
