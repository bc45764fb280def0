/*
 * Gives StackTransition its debug form by using the enum's number as an index into a name table,
 * and checks at compile time that those numbers match GTK's transition types.
 */
#include "ui/messages/ui_model.hpp"

#include <gtk/gtk.h>

#include <array>
#include <string_view>

namespace vuq_roraravu::ui::model {

namespace {

// The order must follow the enum exactly, since a value's number is its index; an enum entry added
// without a name here prints as unknown.
constexpr std::array<std::string_view, 23> kTransitionNames = {
    "None",       "Crossfade",  "SlideRight",    "SlideLeft",     "SlideUp",    "SlideDown",
    "SlideLeftRight", "SlideUpDown", "OverUp",   "OverDown",      "OverLeft",   "OverRight",
    "UnderUp",    "UnderDown",  "UnderLeft",     "UnderRight",    "OverUpDown", "OverDownUp",
    "OverLeftRight", "OverRightLeft", "RotateLeft", "RotateRight", "RotateLeftRight",
};

// Spot checks spread over the range: if the enum drifts from GtkStackTransitionType, the cast to
// GTK's type would pick another transition, so the build stops here.
static_assert(static_cast<int>(StackTransition::SlideRight) == GTK_STACK_TRANSITION_TYPE_SLIDE_RIGHT);
static_assert(static_cast<int>(StackTransition::OverUp) == GTK_STACK_TRANSITION_TYPE_OVER_UP);
static_assert(static_cast<int>(StackTransition::UnderRight) == GTK_STACK_TRANSITION_TYPE_UNDER_RIGHT);
static_assert(static_cast<int>(StackTransition::OverRightLeft) == GTK_STACK_TRANSITION_TYPE_OVER_RIGHT_LEFT);
static_assert(static_cast<int>(StackTransition::RotateLeftRight) == GTK_STACK_TRANSITION_TYPE_ROTATE_LEFT_RIGHT);

}  // namespace

vuq_base::DebugNode debug_node(StackTransition transition) {
    const auto index = static_cast<std::size_t>(transition);
    // Values past the table, e.g. 30 cast into the enum, print as "__Unknown(30)" rather than
    // reading beyond the array.
    if (index < kTransitionNames.size()) return vuq_base::DebugNode::atom(std::string(kTransitionNames[index]));
    return vuq_base::DebugNode::atom("__Unknown(" + std::to_string(index) + ")");
}

}  // namespace vuq_roraravu::ui::model
