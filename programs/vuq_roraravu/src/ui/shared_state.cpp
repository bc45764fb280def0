/*
 * Defines the three process-wide shared objects that the header declares, each
 * default-constructed.
 */
#include "ui/shared_state.hpp"

namespace vuq_roraravu::ui {

vuq_ui_components::SharedState<ElementDescriptions> ELEMENT_DESCRIPTIONS;
vuq_ui_components::SharedState<DeviceDescriptions> DEVICE_DESCRIPTIONS;
vuq_ui_components::Trigger DEVICE_QUERY_TRIGGER;

}  // namespace vuq_roraravu::ui
