#pragma once
// What the front end's components share process-wide:
//
// - ELEMENT_DESCRIPTIONS: the elements the service can use, written once by the start-up checks;
//   the source list, the source editor, its stream groups and both choosers read it and are told
//   when it changes. The shared operations look encoder keys up in it.
// - DEVICE_DESCRIPTIONS: the capture devices the service last reported, written by the device
//   worker; the source editor and the source chooser read it and are told when it changes.
// - DEVICE_QUERY_TRIGGER: whoever needs fresh devices emits on it; the device worker queries the
//   service on each emission.
//
//   ui::ELEMENT_DESCRIPTIONS.subscribe(sender.input_sender(), [](const ElementDescriptions&) {
//       return SourceFactoryMsg{SourceFactoryMsg::PrivateMessage{SourceFactoryPrivateMsg::ElementDescriptionsChanged{}}};
//   });
//   for (const auto& element : *ui::ELEMENT_DESCRIPTIONS.read()) ...

#include <vector>

#include "configuration/element_description.hpp"
#include "roraravuservice/device_description.hpp"
#include "vuq_ui_components/shared_state.hpp"

namespace vuq_roraravu::ui {

using ElementDescriptions = std::vector<configuration::element_description::ElementDescription>;
using DeviceDescriptions = std::vector<roraravuservice::DeviceDescription>;

extern vuq_ui_components::SharedState<ElementDescriptions> ELEMENT_DESCRIPTIONS;
extern vuq_ui_components::SharedState<DeviceDescriptions> DEVICE_DESCRIPTIONS;
extern vuq_ui_components::Trigger DEVICE_QUERY_TRIGGER;

}  // namespace vuq_roraravu::ui
