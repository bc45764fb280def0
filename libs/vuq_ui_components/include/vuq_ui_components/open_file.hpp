#pragma once
// Opening a file or a folder with the desktop's default application for it.
//
//   if (auto opened = vuq_ui_components::open_file(log_file); !opened) VUQ_WARN(..., opened.error().full_text());
//   vuq_ui_components::open_file("/home/u/");   // a folder opens in the file manager

#include <filesystem>

#include "vuq_base/error.hpp"

namespace vuq_ui_components {

// A failure comes with the context "Cannot open file <path>" over the opener's own message.
vuq_base::Result<void> open_file(const std::filesystem::path& path);

}  // namespace vuq_ui_components
