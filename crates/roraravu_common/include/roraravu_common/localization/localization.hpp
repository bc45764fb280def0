#pragma once
// The configuration library's message catalogue (domain "roraravu-common", English fallback),
// carried in the program as en/roraravu-common.ftl.

#include "vuq_base/localization.hpp"

namespace roraravu_common::localization {

// The embedded catalogue files: exactly "en/roraravu-common.ftl".
extern const vuq_base::localization::EmbeddedFiles Localizations;

// The loader; stops the program with "Localization is not initialized" before misc::init.
const vuq_base::localization::LanguageLoader& language_loader();

}  // namespace roraravu_common::localization
