#pragma once
// The front end's message catalogue: en/vuq_roraravu.ftl (complete) and de/vuq_roraravu.ftl,
// English as the fallback, the desktop's language where the catalogue has it. Every component
// looks its texts up here by message id and attribute:
//
//   localization::language_loader().get_attr("main", "toolbar-save-configuration");

#include "vuq_base/localization.hpp"

namespace vuq_roraravu::localization {

extern const vuq_base::localization::EmbeddedFiles Localizations;

// Builds the loader (once; later calls do nothing). A selection of the desktop's languages that
// fails is logged under "vuq_roraravu::localization" and English is used.
void init();

// Panics with "Localization is not initialized" before init.
const vuq_base::localization::LanguageLoader& language_loader();

} // namespace vuq_roraravu::localization
