#pragma once
// Messages of the capability editor group, the caps filter page of the capabilities and advanced
// encoder dialogs.

#include "ui/messages/common.hpp"

namespace vuq_roraravu::ui::capabilities_preferences_group {

struct CapabilitiesPreferencesGroupPrivateMsg {
    // The advanced-mode check button's state after a toggle.
    struct AdvacedToggled {
        bool active;
        VUQ_VARIANT_FIELDS(AdvacedToggled, active)
    };
    VUQ_MESSAGE_TYPE(CapabilitiesPreferencesGroupPrivateMsg, AdvacedToggled)
};

struct CapabilitiesPreferencesGroupMsg {
    // The caps the pad allows and the current filter.
    struct CreateModel {
        v4::capability_spec::Spec spec;
        Capability capability;
        VUQ_VARIANT_FIELDS(CreateModel, spec, capability)
    };
    VUQ_PRIVATE_MESSAGE(CapabilitiesPreferencesGroupPrivateMsg);
    VUQ_MESSAGE_TYPE(CapabilitiesPreferencesGroupMsg, CreateModel, PrivateMessage)
};

struct CapabilitiesPreferencesGroupOutput {
    // The page is built.
    VUQ_UNIT_VARIANT(CapabilitiesChanged);
    VUQ_MESSAGE_TYPE(CapabilitiesPreferencesGroupOutput, CapabilitiesChanged)
};

}  // namespace vuq_roraravu::ui::capabilities_preferences_group
