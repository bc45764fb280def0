/*
 * Loads the shared localization catalogue when the crate is initialised.
 */
#include "roraravu_common/misc/misc.hpp"

#include "localization/catalogue.hpp"

namespace roraravu_common::misc {

void init() { localization::catalogue().init(); }

}  // namespace roraravu_common::misc
