#pragma once
// The front end's own settings, kept apart from the recording configuration: the size of the main
// window and the three debug variables handed to the service children. Stored as JSON with one
// top-level key naming the record's version; `version1` files are still read and come back as the
// current record, which is always written as `version2`:
//
//   {
//     "version2": {
//       "windowSize": {
//         "width": 1000,
//         "height": 800
//       },
//       "gstDebug": "",
//       "gDebug": "",
//       "gDebugMessage": ""
//     }
//   }
//
// Inside a record keys may come in any order, unknown keys are ignored and missing keys take their
// defaults; a `windowSize` object needs both `width` and `height`.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "vuq_base/json.hpp"

namespace vuq_roraravu::ui::preferences_window::data {

// Size of the main window in pixels, taken as stored (negative values included).
struct WindowSize {
    std::int32_t width = 1000;
    std::int32_t height = 800;

    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// The current record.
struct PreferencesData {
    std::string gst_debug;        // GST_DEBUG of the service children
    std::string g_debug;          // G_DEBUG
    std::string g_debug_message;  // G_MESSAGES_DEBUG
    WindowSize window_size;

    friend bool operator==(const PreferencesData&, const PreferencesData&) = default;
};

namespace version1 {

// The older record, read only. Its expert mode is gone.
struct PreferencesData {
    WindowSize window_size;
    bool expert_mode = false;
    std::string gst_debug;
    std::string g_debug;
    std::string g_debug_message;
};

}  // namespace version1

// The file's document: the record of one version.
using VersionedPreferences = std::variant<version1::PreferencesData, PreferencesData>;

// {"version1": record} or {"version2": record}; any other top-level key fails.
vuq_base::json::Read<VersionedPreferences> read_versioned_preferences(vuq_base::json::Reader& r);
// A whole text, only white space allowed after the document.
vuq_base::json::Read<VersionedPreferences> parse_preferences(std::string_view text);

// The current record of a document of either version.
PreferencesData upgrade(VersionedPreferences preferences);

// The `version2` document, pretty-printed with a two-space indent and no final line feed.
std::string to_file_text(const PreferencesData& preferences);

}  // namespace vuq_roraravu::ui::preferences_window::data
