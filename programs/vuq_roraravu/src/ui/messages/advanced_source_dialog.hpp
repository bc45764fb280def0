#pragma once
// Messages of the advanced source dialog: the source element's properties.

#include "ui/messages/properties_preferences_group.hpp"

namespace vuq_roraravu::ui::advanced_source_dialog {

struct AdvancedSourceDialogPrivateMsg {
    struct EditPropertiesPageMsg {
        properties_preferences_group::PropertiesPreferencesGroupOutput output;
        VUQ_VARIANT_FIELDS(EditPropertiesPageMsg, output)
    };
    // Also sent by the Escape key.
    VUQ_UNIT_VARIANT(Hide);
    VUQ_MESSAGE_TYPE(AdvancedSourceDialogPrivateMsg, EditPropertiesPageMsg, Hide)
};

struct AdvancedSourceDialogMsg {
    // Shows the dialog for this element with these values.
    struct Show {
        ElementDescription description;
        Properties properties;
        VUQ_VARIANT_FIELDS(Show, description, properties)
    };
    VUQ_PRIVATE_MESSAGE(AdvancedSourceDialogPrivateMsg);
    VUQ_MESSAGE_TYPE(AdvancedSourceDialogMsg, Show, PrivateMessage)
};

struct AdvancedSourceDialogOutput {
    struct PropertiesChanged {
        Properties properties;
        VUQ_VARIANT_FIELDS(PropertiesChanged, properties)
    };
    VUQ_MESSAGE_TYPE(AdvancedSourceDialogOutput, PropertiesChanged)
};

}  // namespace vuq_roraravu::ui::advanced_source_dialog
