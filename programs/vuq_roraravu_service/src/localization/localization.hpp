#pragma once
// The service library's message catalogue (en/vuq_roraravu_service.ftl, embedded at build time).
//
//   vuq_roraravu_service_lib::localization::init();      // once, early in start-up
//   language_loader().get("report-creation-succeeded", {{"file_name", path}});

#include "vuq_base/localization.hpp"

namespace vuq_roraravu_service_lib::localization {

extern const vuq_base::localization::EmbeddedFiles Localizations;

// Loads the catalogue once (English, with the user's languages over it where offered).
void init();

// Panics with "Localization is not initialized" before init.
const vuq_base::localization::LanguageLoader& language_loader();

} // namespace vuq_roraravu_service_lib::localization
