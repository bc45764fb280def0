#pragma once
// Messages of the advanced encoder dialog: the encoder's properties and the stream's caps filter.

#include "ui/messages/capabilities_preferences_group.hpp"
#include "ui/messages/properties_preferences_group.hpp"

namespace vuq_roraravu::ui::advanced_encoder_dialog {

struct AdvancedEncoderDialogPrivateMsg {
    struct EditPropertiesPageMsg {
        properties_preferences_group::PropertiesPreferencesGroupOutput output;
        VUQ_VARIANT_FIELDS(EditPropertiesPageMsg, output)
    };
    struct EditCapabilitiesPageMsg {
        capabilities_preferences_group::CapabilitiesPreferencesGroupOutput output;
        VUQ_VARIANT_FIELDS(EditCapabilitiesPageMsg, output)
    };
    // Also sent by the Escape key.
    VUQ_UNIT_VARIANT(Hide);
    VUQ_MESSAGE_TYPE(AdvancedEncoderDialogPrivateMsg, EditPropertiesPageMsg, EditCapabilitiesPageMsg, Hide)
};

struct AdvancedEncoderDialogMsg {
    VUQ_PRIVATE_MESSAGE(AdvancedEncoderDialogPrivateMsg);
    // The encoder's description and values, and the stream's caps filter.
    struct Show {
        ElementDescription description;
        Properties properties;
        Capability capability;
        VUQ_VARIANT_FIELDS(Show, description, properties, capability)
    };
    // New values for the properties page.
    struct Change {
        Properties properties;
        VUQ_VARIANT_FIELDS(Change, properties)
    };
    VUQ_MESSAGE_TYPE(AdvancedEncoderDialogMsg, PrivateMessage, Show, Change)
};

struct AdvancedEncoderDialogOutput {
    struct EncoderChanged {
        Properties properties;
        Capability capability;
        VUQ_VARIANT_FIELDS(EncoderChanged, properties, capability)
    };
    VUQ_MESSAGE_TYPE(AdvancedEncoderDialogOutput, EncoderChanged)
};

}  // namespace vuq_roraravu::ui::advanced_encoder_dialog
