#pragma once
// The run-record library's message catalogue (texts of the report dialogs).
//
//   const auto& loader = vuq_investigator::localization::language_loader();
//   loader.get_attr("problem-report-dialog", "success-description",
//                   {{"file_name", path}, {"support_mail", link}});
//
// Loaded by vuq_investigator::misc::init; language_loader() before that panics with
// "Localization is not initialized".

#include "vuq_base/localization.hpp"

namespace vuq_investigator::localization {

// en/vuq_investigator.ftl, embedded at build time.
extern const vuq_base::localization::EmbeddedFiles Localizations;

// Loads the catalogue once (English, with the user's languages over it where offered).
void init();

const vuq_base::localization::LanguageLoader& language_loader();

} // namespace vuq_investigator::localization
