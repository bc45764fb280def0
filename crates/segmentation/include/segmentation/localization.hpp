#pragma once
// The library's message catalogue (domain "segmentation", English fallback).

#include "vuq_base/localization.hpp"

namespace segmentation::localization {

// The embedded catalogue files ("en/segmentation.ftl"), looked up by path.
extern const vuq_base::localization::EmbeddedFiles Localizations;

// Creates the language loader on the first call; concurrent callers wait for it, later calls
// return at once.
void init_language_loader();

// The loader; panics before init_language_loader.
const vuq_base::localization::LanguageLoader& language_loader();

} // namespace segmentation::localization
