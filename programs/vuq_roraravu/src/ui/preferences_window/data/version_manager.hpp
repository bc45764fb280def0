#pragma once
// Loading, saving and applying the front end's preferences file, `vuq_roraravu.json` in the
// user's configuration folder.
//
//   PreferencesData preferences;                       // the defaults
//   if (auto loaded = version_manager::load(preferences); !loaded)
//       VUQ_WARN(target, "Cannot load preferences: {}", loaded.error().full_text());
//   ...
//   version_manager::save(preferences);                // once, at shut-down
//
// The file is written under a temporary name beside it and renamed over it, so a failed save keeps
// the previous file whole.

#include <filesystem>

#include "ui/preferences_window/data/preferences.hpp"
#include "misc/service_debug_settings.hpp"
#include "vuq_base/error.hpp"

namespace vuq_roraravu::ui::preferences_window::data::version_manager {

// The configuration folder of the program's project directories joined with "vuq_roraravu.json".
std::filesystem::path preferences_file();

// Reads the preferences file into `preferences` and applies it. Without a file the preferences are
// applied unchanged and nothing is created. On an error ("Cannot read preferences file '…'",
// "Cannot parse preferences file '…'") `preferences` stay as they were and are not applied.
vuq_base::Result<void> load(PreferencesData& preferences);
vuq_base::Result<void> load_file(const std::filesystem::path& path, PreferencesData& preferences);

// Writes the preferences as a `version2` record, creating the folder with its missing parents.
// A folder that cannot be created is reported with the underlying error alone; a failed write as
// "Cannot write preferences file '…'", and the old file is left as it was.
vuq_base::Result<void> save(PreferencesData preferences);
vuq_base::Result<void> save_file(const std::filesystem::path& path, const PreferencesData& preferences);

// The debug values the preferences give the service children.
misc::ServiceDebugSettings debug_settings_of(const PreferencesData& preferences);

// Hands the debug values to the service children started from now on. When one of them really
// changed, the running shared service child is ended (under the service client's lock), so that the
// next request starts one with the new environment; returns whether that happened. Storing the same
// texts again, or another window size, changes nothing and keeps the child: typing in the
// preferences window must not end a child that a task is talking to at every keystroke.
bool apply(const PreferencesData& preferences);

}  // namespace vuq_roraravu::ui::preferences_window::data::version_manager
