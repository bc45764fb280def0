#pragma once
// Messages of the capabilities dialog: one stream's caps filter.

#include "ui/messages/capabilities_preferences_group.hpp"

namespace vuq_roraravu::ui::capabilities_dialog {

struct CapabilitiesDialogPrivateMsg {
    struct CapabilitiesPageMsg {
        capabilities_preferences_group::CapabilitiesPreferencesGroupOutput output;
        VUQ_VARIANT_FIELDS(CapabilitiesPageMsg, output)
    };
    // Also sent by the Escape key.
    VUQ_UNIT_VARIANT(Hide);
    VUQ_MESSAGE_TYPE(CapabilitiesDialogPrivateMsg, CapabilitiesPageMsg, Hide)
};

struct CapabilitiesDialogMsg {
    // The caps the pad allows and the current filter.
    struct Show {
        v4::capability_spec::Spec spec;
        Capability capability;
        VUQ_VARIANT_FIELDS(Show, spec, capability)
    };
    VUQ_PRIVATE_MESSAGE(CapabilitiesDialogPrivateMsg);
    VUQ_MESSAGE_TYPE(CapabilitiesDialogMsg, Show, PrivateMessage)
};

struct CapabilitiesDialogOutput {
    struct CapabilitiesChanged {
        Capability capability;
        VUQ_VARIANT_FIELDS(CapabilitiesChanged, capability)
    };
    VUQ_MESSAGE_TYPE(CapabilitiesDialogOutput, CapabilitiesChanged)
};

}  // namespace vuq_roraravu::ui::capabilities_dialog
