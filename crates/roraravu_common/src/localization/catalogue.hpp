#pragma once

#include "vuq_base/localization.hpp"

namespace roraravu_common::localization {

// The process-wide catalogue cell, loaded by misc::init.
vuq_base::localization::Catalogue& catalogue();

}  // namespace roraravu_common::localization
