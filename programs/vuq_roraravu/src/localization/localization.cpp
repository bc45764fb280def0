/*
 * Keeps the front end's single catalogue in a function-local static, and exposes its one-time init
 * and its loader.
 */
#include "localization/localization.hpp"

namespace vuq_roraravu::localization {

namespace {

vuq_base::localization::Catalogue& catalogue() {
    // constinit requires constant initialization, so the catalogue exists before any code runs;
    // only init() builds the loader.
    static constinit vuq_base::localization::Catalogue cell{"vuq_roraravu", Localizations,
                                                            "vuq_roraravu::localization"};
    return cell;
}

} // namespace

void init() { catalogue().init(); }

const vuq_base::localization::LanguageLoader& language_loader() { return catalogue().loader(); }

} // namespace vuq_roraravu::localization
