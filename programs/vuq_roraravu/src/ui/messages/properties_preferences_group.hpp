#pragma once
// Messages of the property editor group, the properties page of the advanced dialogs.

#include "ui/messages/common.hpp"

namespace vuq_roraravu::ui::properties_preferences_group {

struct PropertiesPreferencesGroupMsg {
    // One editor row per property of the element, showing these values.
    struct CreateModel {
        ElementDescription description;
        Properties properties;
        VUQ_VARIANT_FIELDS(CreateModel, description, properties)
    };
    // Shows these values in the rows of the same property names.
    struct ChangeProperties {
        Properties properties;
        VUQ_VARIANT_FIELDS(ChangeProperties, properties)
    };
    VUQ_UNIT_VARIANT(Clear);
    VUQ_MESSAGE_TYPE(PropertiesPreferencesGroupMsg, CreateModel, ChangeProperties, Clear)
};

struct PropertiesPreferencesGroupOutput {
    // The rows are built.
    VUQ_UNIT_VARIANT(Created);
    VUQ_MESSAGE_TYPE(PropertiesPreferencesGroupOutput, Created)
};

}  // namespace vuq_roraravu::ui::properties_preferences_group
