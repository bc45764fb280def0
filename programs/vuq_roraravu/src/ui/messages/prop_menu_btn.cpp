/*
 * Builds the debug view of a menu entry: a record named Entry with its quoted name and the debug
 * node of its properties.
 */
#include "ui/messages/prop_menu_btn.hpp"

namespace vuq_roraravu::ui::prop_menu_btn {

vuq_base::DebugNode debug_node(const Entry& entry) {
    return vuq_base::DebugNode::record("Entry", {{"name", vuq_base::DebugNode::quoted(entry.name)},
                                                 {"properties", v4::debug_node(entry.properties)}});
}

}  // namespace vuq_roraravu::ui::prop_menu_btn
