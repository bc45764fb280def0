#pragma once
// Messages of the property menu button: a menu of named property sets.

#include "ui/messages/common.hpp"

namespace vuq_roraravu::ui::prop_menu_btn {

// One menu entry: its label and the property values it stands for.
struct Entry {
    std::string name;
    Properties properties;

    friend bool operator==(const Entry&, const Entry&) = default;
};
// Entry { name: "High", properties: Properties({...}) }
vuq_base::DebugNode debug_node(const Entry& entry);

struct PropMenuBtnPrivateMsg {
    // The parameter of the activated menu item: its entry's position, in decimal digits.
    struct ActionActivated {
        std::string parameter;
        VUQ_VARIANT_FIELDS(ActionActivated, parameter)
    };
    VUQ_MESSAGE_TYPE(PropMenuBtnPrivateMsg, ActionActivated)
};

struct PropMenuBtnMsg {
    VUQ_PRIVATE_MESSAGE(PropMenuBtnPrivateMsg);
    // Replaces the menu's entries.
    struct Set {
        std::vector<Entry> entries;
        VUQ_VARIANT_FIELDS(Set, entries)
    };
    VUQ_MESSAGE_TYPE(PropMenuBtnMsg, PrivateMessage, Set)
};

struct PropMenuBtnOutput {
    // A copy of the chosen entry's properties.
    struct Activated {
        Properties properties;
        VUQ_VARIANT_FIELDS(Activated, properties)
    };
    VUQ_UNIT_VARIANT(Changed);
    VUQ_MESSAGE_TYPE(PropMenuBtnOutput, Activated, Changed)
};

}  // namespace vuq_roraravu::ui::prop_menu_btn
