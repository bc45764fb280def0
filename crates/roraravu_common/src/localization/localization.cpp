/*
 * Owns the process-wide localization catalogue and gives callers its language loader.
 */
#include "roraravu_common/localization/localization.hpp"

#include "localization/catalogue.hpp"

namespace roraravu_common::localization {

vuq_base::localization::Catalogue& catalogue() {
    // constinit forces constant initialisation, so the cell exists before any dynamic initialiser
    // could call catalogue().
    static constinit vuq_base::localization::Catalogue instance{"roraravu-common", Localizations,
                                                               "roraravu_common::localization"};
    return instance;
}

const vuq_base::localization::LanguageLoader& language_loader() { return catalogue().loader(); }

}  // namespace roraravu_common::localization
