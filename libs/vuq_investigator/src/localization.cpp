/*
 * Holds this library's one message catalogue and passes start-up and language-loader requests on
 * to it.
 */
#include "vuq_investigator/localization.hpp"

namespace vuq_investigator::localization {

namespace {

vuq_base::localization::Catalogue& catalogue() {
    // constinit makes this static constant-initialized, so calling init() or language_loader()
    // runs no construction code and needs no first-use guard.
    static constinit vuq_base::localization::Catalogue cell{"vuq_investigator", Localizations,
                                                            "vuq_investigator::localization"};
    return cell;
}

} // namespace

void init() { catalogue().init(); }

const vuq_base::localization::LanguageLoader& language_loader() { return catalogue().loader(); }

} // namespace vuq_investigator::localization
