#pragma once
// One function per service operation the front end uses. Each sends exactly one command over a
// conversation end, checks that the reply is the one that belongs to it and turns it into a value
// or an error: the service's own error text unchanged, "Send invalid command <line> to roraravu"
// when the service did not understand the line, "Unexpected reply" for any other reply. They block
// on the child's pipes: call them inside the requests of a job (roraravuservice.hpp), never on the
// GUI thread.
//
//   sender.spawn_command([document = std::move(document)]() mutable {
//       return roraravuservice::with_shared_service(kLimit, [&](RoraravuProcessIO& io, Limit limit) {
//           return roraravuservice::save_configuration(io, std::move(document), limit);
//       });
//   });   // the component gets a roraravuservice::Reply<vuq_base::Result<void>>
//
// With a limit, a service that has not answered by then fails the request ("No reply from
// subprocess vuq_roraravu_service within N ms") and the conversation end is closed: the child is
// not in step any more, so the next take of the token starts a new one.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "roraravu_common/configuration/cnf.hpp"
#include "roraravu_common/configuration/version4/element_spec.hpp"
#include "roraravu_common/configuration/version4/records.hpp"
#include "roraravu_common/protocol/reply.hpp"
#include "roraravuprocess/roraravuprocess.hpp"
#include "roraravuservice/device_description.hpp"
#include "roraravuservice/roraravuservice.hpp"
#include "vuq_base/error.hpp"

namespace vuq_roraravu::roraravuservice {

using roraravu_common::configuration::cnf::Configuration;
using roraravu_common::configuration::version4::element_spec::Spec;
using roraravu_common::configuration::version4::source::Pad;
using roraravu_common::configuration::version4::source::Source;
using roraravuprocess::RoraravuProcessIO;

// The error for a reply that is not the one asked for.
vuq_base::Error reply_mismatch(const roraravu_common::protocol::reply::Core& reply);

vuq_base::Result<void> exit(RoraravuProcessIO& io, Limit limit = std::nullopt);
// Asks with every media type (0x3FFFF); the descriptions in the order of the reply.
vuq_base::Result<std::vector<Spec>> query_elements(RoraravuProcessIO& io, Limit limit = std::nullopt);
vuq_base::Result<std::vector<DeviceDescription>> query_devices(RoraravuProcessIO& io,
                                                               std::optional<std::string> filter, bool show_all,
                                                               Limit limit = std::nullopt);
// The document as the service sent it, of whatever version.
vuq_base::Result<Configuration> load_configuration(RoraravuProcessIO& io, Limit limit = std::nullopt);
vuq_base::Result<void> save_configuration(RoraravuProcessIO& io, Configuration configuration,
                                          Limit limit = std::nullopt);
vuq_base::Result<void> dump_sysinfo(RoraravuProcessIO& io, Limit limit = std::nullopt);
vuq_base::Result<void> dump_plugin_register(RoraravuProcessIO& io, Limit limit = std::nullopt);
vuq_base::Result<void> start_recording(RoraravuProcessIO& io, Configuration configuration,
                                       Limit limit = std::nullopt);
vuq_base::Result<void> stop_recording(RoraravuProcessIO& io, Limit limit = std::nullopt);
vuq_base::Result<bool> is_recording(RoraravuProcessIO& io, Limit limit = std::nullopt);
vuq_base::Result<std::vector<std::string>> get_created_locations(RoraravuProcessIO& io,
                                                                 Limit limit = std::nullopt);
vuq_base::Result<void> create_dot_file(RoraravuProcessIO& io, Limit limit = std::nullopt);
vuq_base::Result<void> probe_source(RoraravuProcessIO& io, Source source, Limit limit = std::nullopt);
// The probe's report text.
vuq_base::Result<std::string> probe_source_pad(RoraravuProcessIO& io, Source source, Pad pad,
                                               Limit limit = std::nullopt);
vuq_base::Result<void> probe_source_full(RoraravuProcessIO& io, Source source, Limit limit = std::nullopt);
vuq_base::Result<bool> auto_start_is_enabled(RoraravuProcessIO& io, Limit limit = std::nullopt);
vuq_base::Result<void> set_auto_start(RoraravuProcessIO& io, bool enabled, Limit limit = std::nullopt);

} // namespace vuq_roraravu::roraravuservice
