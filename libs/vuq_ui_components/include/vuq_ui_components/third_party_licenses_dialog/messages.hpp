#pragma once
// Messages of the licence notices dialog and of its rows, one per library.

#include <cstdint>

#include "vuq_ui_components/message.hpp"

namespace vuq_ui_components::third_party_licenses_dialog {

struct ThirdPartyLicensesComponentMsg {
    // The row at this index was selected.
    struct Activate {
        std::uint64_t index;
        VUQ_VARIANT_FIELDS(Activate, index)
    };
    // Show the library of this row.
    struct Switch {
        DynamicIndex index;
        VUQ_VARIANT_FIELDS(Switch, index)
    };
    VUQ_MESSAGE_TYPE(ThirdPartyLicensesComponentMsg, Activate, Switch)
};

// To one library row.
struct ThirdPartyLicensePackageMsg {
    VUQ_UNIT_VARIANT(Activate);
    VUQ_UNIT_VARIANT(Deactivate);
    VUQ_MESSAGE_TYPE(ThirdPartyLicensePackageMsg, Activate, Deactivate)
};

}  // namespace vuq_ui_components::third_party_licenses_dialog
