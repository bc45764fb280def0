/*
 * One catalogue object, constant-initialised in a function-local static, backs both public
 * functions, so init_language_loader and language_loader always reach the same instance.
 */
#include "segmentation/localization.hpp"

namespace segmentation::localization {

namespace {

vuq_base::localization::Catalogue& catalogue() {
    static constinit vuq_base::localization::Catalogue cell{"segmentation", Localizations,
                                                            "segmentation::localization"};
    return cell;
}

} // namespace

void init_language_loader() { catalogue().init(); }

const vuq_base::localization::LanguageLoader& language_loader() { return catalogue().loader(); }

} // namespace segmentation::localization
