/*
 * Turns each service operation into one command and one expected reply. Every public function here
 * wraps its command in its group (Misc, Recording, Probe, AutoStart), or puts it straight into
 * Core, and calls request. request sends the command with the caller's limit, finds the reply
 * variant of the expected type and lets a small lambda make the caller's value from it. A failed
 * exchange passes its error through unchanged; a reply of any other kind becomes reply_mismatch's
 * error. request_done and request_result cover the two common lambdas: ignore the reply's content,
 * or unwrap the service's own result.
 */
#include "roraravuservice/requests.hpp"

#include <memory>
#include <type_traits>
#include <variant>

namespace vuq_roraravu::roraravuservice {

namespace {

namespace command = roraravu_common::protocol::command;
namespace reply = roraravu_common::protocol::reply;
using MediaType = roraravu_common::configuration::version4::element_spec::MediaType;
using vuq_base::Result;

// The reply variant `V`, directly in the reply or inside its group `G`; none for any other reply.
template <class V, class G = void>
V* find(reply::Core& core) {
    // With no group the variant sits directly in Core (as Exit does); otherwise Core must first
    // hold group G, so a Recording reply given to find<Misc::QueryDevices, Misc> yields null.
    if constexpr (std::is_void_v<G>) {
        return std::get_if<V>(&core.value);
    } else {
        auto* group = std::get_if<G>(&core.value);
        return group != nullptr ? std::get_if<V>(&group->value) : nullptr;
    }
}

// The service's result as ours: its error text unchanged.
template <class T>
Result<T> from_service(reply::Result<T>&& result) {
    // The service's error is moved across as it is, so its text reaches the caller unchanged; a
    // void result becomes an empty success.
    if (!result) return vuq_base::fail(std::move(result.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// Sends `command` and hands the matching reply variant to `take`.
template <class V, class G = void, class Take>
auto request(RoraravuProcessIO& io, command::Core command, Limit limit, Take&& take)
    -> decltype(take(std::declval<V&>())) {
    // The limit goes straight to send_command; a timeout comes back as its error, like a broken
    // pipe, and is returned before any matching is tried.
    auto reply = io.send_command(command, limit);
    if (!reply) return vuq_base::fail(std::move(reply.error()));
    // The matched variant lives inside reply, so take runs while reply is still in scope and may
    // move its fields out.
    if (V* matched = find<V, G>(*reply)) return take(*matched);
    return vuq_base::fail(reply_mismatch(*reply));
}

// For replies whose arrival is the whole answer: the variant's content is ignored.
template <class V, class G = void>
Result<void> request_done(RoraravuProcessIO& io, command::Core command, Limit limit) {
    return request<V, G>(io, std::move(command), limit, [](V&) -> Result<void> { return {}; });
}

// For replies carrying a service result with no value: its error, if any, is handed on.
template <class V, class G = void>
Result<void> request_result(RoraravuProcessIO& io, command::Core command, Limit limit) {
    return request<V, G>(io, std::move(command), limit, [](V& v) { return from_service(std::move(v.result)); });
}

// The configuration is moved, not copied, into a shared const object, the form in which the
// SaveConfiguration and Start commands hold it.
std::shared_ptr<const Configuration> shared(Configuration configuration) {
    return std::make_shared<const Configuration>(std::move(configuration));
}

} // namespace

// BadCommand carries the line the service did not understand, and that line goes into the error
// text; every other kind of reply gets the same generic message.
vuq_base::Error reply_mismatch(const reply::Core& reply) {
    if (const auto* bad = std::get_if<reply::Core::BadCommand>(&reply.value)) {
        return vuq_base::Error("Send invalid command " + bad->line + " to roraravu");
    }
    return vuq_base::Error("Unexpected reply");
}

// Exit is a Core command, not one of a group, so find looks for it without G.
Result<void> exit(RoraravuProcessIO& io, Limit limit) {
    return request_result<reply::Core::Exit>(io, command::Core{command::Core::Exit{}}, limit);
}

Result<std::vector<Spec>> query_elements(RoraravuProcessIO& io, Limit limit) {
    // MediaType::all() asks for elements of every media type.
    return request<reply::Misc::QueryElements, reply::Misc>(
        io, command::Core{command::Misc{command::Misc::QueryElements{MediaType::all()}}}, limit,
        [](reply::Misc::QueryElements& r) { return from_service(std::move(r.result)); });
}

Result<std::vector<DeviceDescription>> query_devices(RoraravuProcessIO& io, std::optional<std::string> filter,
                                                     bool show_all, Limit limit) {
    return request<reply::Misc::QueryDevices, reply::Misc>(
        io, command::Core{command::Misc{command::Misc::QueryDevices{std::move(filter), show_all}}}, limit,
        [](reply::Misc::QueryDevices& r) -> Result<std::vector<DeviceDescription>> {
            // A service error returns before any description is made; otherwise each Spec becomes
            // a shared DeviceDescription, in the reply's order.
            auto devices = from_service(std::move(r.result));
            if (!devices) return vuq_base::fail(std::move(devices.error()));
            std::vector<DeviceDescription> out;
            out.reserve(devices->size());
            for (auto& device : *devices) out.emplace_back(std::move(device));
            return out;
        });
}

Result<Configuration> load_configuration(RoraravuProcessIO& io, Limit limit) {
    return request<reply::Misc::LoadConfiguration, reply::Misc>(
        io, command::Core{command::Misc{command::Misc::LoadConfiguration{}}}, limit,
        [](reply::Misc::LoadConfiguration& r) { return from_service(std::move(r.result)); });
}

Result<void> save_configuration(RoraravuProcessIO& io, Configuration configuration, Limit limit) {
    return request_result<reply::Misc::SaveConfiguration, reply::Misc>(
        io, command::Core{command::Misc{command::Misc::SaveConfiguration{shared(std::move(configuration))}}}, limit);
}

Result<void> dump_sysinfo(RoraravuProcessIO& io, Limit limit) {
    return request_done<reply::Misc::DumpSysinfo, reply::Misc>(
        io, command::Core{command::Misc{command::Misc::DumpSysinfo{}}}, limit);
}

Result<void> dump_plugin_register(RoraravuProcessIO& io, Limit limit) {
    return request_done<reply::Misc::DumpPluginRegister, reply::Misc>(
        io, command::Core{command::Misc{command::Misc::DumpPluginRegister{}}}, limit);
}

Result<void> start_recording(RoraravuProcessIO& io, Configuration configuration, Limit limit) {
    return request_result<reply::Recording::Start, reply::Recording>(
        io, command::Core{command::Recording{command::Recording::Start{shared(std::move(configuration))}}}, limit);
}

Result<void> stop_recording(RoraravuProcessIO& io, Limit limit) {
    return request_result<reply::Recording::Stop, reply::Recording>(
        io, command::Core{command::Recording{command::Recording::Stop{}}}, limit);
}

Result<bool> is_recording(RoraravuProcessIO& io, Limit limit) {
    // IsRecording carries a plain flag, not a service result: only a failed exchange or a wrong
    // reply can fail this request.
    return request<reply::Recording::IsRecording, reply::Recording>(
        io, command::Core{command::Recording{command::Recording::IsRecording{}}}, limit,
        [](reply::Recording::IsRecording& r) -> Result<bool> { return r.recording; });
}

Result<std::vector<std::string>> get_created_locations(RoraravuProcessIO& io, Limit limit) {
    return request<reply::Recording::GetCreatedLocations, reply::Recording>(
        io, command::Core{command::Recording{command::Recording::GetCreatedLocations{}}}, limit,
        [](reply::Recording::GetCreatedLocations& r) -> Result<std::vector<std::string>> {
            // The locations are moved out of the reply; the service gives no error of its own
            // here.
            return std::move(r.locations);
        });
}

Result<void> create_dot_file(RoraravuProcessIO& io, Limit limit) {
    return request_done<reply::Recording::CreateDotFile, reply::Recording>(
        io, command::Core{command::Recording{command::Recording::CreateDotFile{}}}, limit);
}

Result<void> probe_source(RoraravuProcessIO& io, Source source, Limit limit) {
    return request_result<reply::Probe::Source, reply::Probe>(
        io, command::Core{command::Probe{command::Probe::Source{std::move(source)}}}, limit);
}

Result<std::string> probe_source_pad(RoraravuProcessIO& io, Source source, Pad pad, Limit limit) {
    return request<reply::Probe::SourcePad, reply::Probe>(
        io, command::Core{command::Probe{command::Probe::SourcePad{std::move(source), std::move(pad)}}}, limit,
        [](reply::Probe::SourcePad& r) { return from_service(std::move(r.result)); });
}

Result<void> probe_source_full(RoraravuProcessIO& io, Source source, Limit limit) {
    return request_result<reply::Probe::SourceFull, reply::Probe>(
        io, command::Core{command::Probe{command::Probe::SourceFull{std::move(source)}}}, limit);
}

// Unlike is_recording, this query can be failed by the service with its own error text.
Result<bool> auto_start_is_enabled(RoraravuProcessIO& io, Limit limit) {
    return request<reply::AutoStart::IsEnabled, reply::AutoStart>(
        io, command::Core{command::AutoStart{command::AutoStart::IsEnabled{}}}, limit,
        [](reply::AutoStart::IsEnabled& r) { return from_service(std::move(r.result)); });
}

Result<void> set_auto_start(RoraravuProcessIO& io, bool enabled, Limit limit) {
    return request_result<reply::AutoStart::SetEnabled, reply::AutoStart>(
        io, command::Core{command::AutoStart{command::AutoStart::SetEnabled{enabled}}}, limit);
}

} // namespace vuq_roraravu::roraravuservice
