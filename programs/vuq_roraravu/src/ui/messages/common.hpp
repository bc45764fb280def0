#pragma once
// What the message types of the front end's components share: the variant machinery of the
// component layer (vuq_ui_components/message.hpp), the payload types under short names, and the
// pairing of a background task's result with the service token the task used.
//
// Every component `X` has up to four types: `XMsg` (its input), `XPrivateMsg` (what its own widgets,
// timers, subscriptions and children send it, inside `XMsg::PrivateMessage`), `XOutput` (what it
// tells its launcher) and `XCmd` (results of its background tasks). A component whose background
// tasks talk to the service gets `Reply<XCmd>` as its command output: the task takes the service,
// runs its requests and gives the service back itself (roraravuservice.hpp says how):
//
//   using CommandOutput = Reply<InitDialogCmd>;
//   sender.spawn_command([] {
//       return roraravuservice::with_shared_service(kLimit, [](RoraravuProcessIO& io, Limit limit) {
//           return InitDialogCmd{InitDialogCmd::CreateSysInfoDump{roraravuservice::dump_sysinfo(io, limit)}};
//       });
//   });

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "configuration/element_description.hpp"
#include "roraravu_common/configuration/cnf.hpp"
#include "roraravu_common/configuration/version4/description_debug_text.hpp"
#include "roraravu_common/configuration/version4/records.hpp"
#include "roraravuservice/device_description.hpp"
#include "roraravuservice/roraravuservice.hpp"
#include "vuq_base/error.hpp"
#include "vuq_ui_components/component.hpp"
#include "vuq_ui_components/message.hpp"

namespace vuq_roraravu::ui {

namespace v4 = roraravu_common::configuration::version4;

using configuration::element_description::ElementDescription;
using roraravu_common::configuration::cnf::Configuration;
using roraravuservice::DeviceDescription;
using roraravuservice::Limit;
using roraravuservice::ProcessUniqueToken;
using roraravuservice::RoraravuProcessIO;
using v4::capability::Capability;
using v4::element_spec::Key;
using v4::element_spec::MediaType;
using v4::element_spec::PadSpec;
using v4::property::Properties;
using v4::source::Source;
using vuq_ui_components::DynamicIndex;
using vuq_ui_components::Overloaded;

// What became of a background task that talked to the service, with what its requests gave.
using roraravuservice::Reply;

}  // namespace vuq_roraravu::ui
