/*
 * Runs protocol commands against a Roraravu and turns their results into replies. dispatch_command
 * is a GLib source callback: it locks the Roraravu's mutex, then either answers BadCommand for a
 * line that did not parse or hands the command to handle_command. handle_command's Handler visitor
 * descends through the command groups and returns the matching reply variant. Errors become reply
 * text through the reply_from_result overloads; the ones given the Roraravu let a pending pipeline
 * bus error take the place of the command's own failure.
 */
#include "roraravu/dispatcher.hpp"

#include "vuq_base/logging.hpp"
#include "vuq_base/panic.hpp"
#include "vuq_investigator/misc.hpp"

#include "gst_helper/pipeline.hpp"


namespace vuq_roraravu_service_lib::roraravu {

namespace {

namespace command = roraravu_common::protocol::command;
namespace reply = roraravu_common::protocol::reply;
using vuq_base::Result;

template <class T>
reply::Result<T> reply_from_result(Result<T> result) {
    if (result) {
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return std::move(*result);
        }
    }
    return std::unexpected(result.error().full_text());
}

// For the commands whose failure may stem from the recording pipeline: a pending pipeline error
// takes the place of the failure.
template <class T>
reply::Result<T> reply_from_result(Roraravu& roraravu, Result<T> result) {
    // A successful command keeps its value, and only a failure looks at the bus.
    if (result) return reply_from_result(std::move(result));
    vuq_base::Error error = std::move(result.error());
    if (auto pending = roraravu.take_bus_error()) error = std::move(*pending);
    std::string text = error.full_text();
    VUQ_WARN(kLogTarget, "Got error: {}", text);
    return std::unexpected(std::move(text));
}

// Stop and Exit end a recording: an error of that recording still pending (it ended by itself
// with the error, or the error came while it drained) is their answer even when the command's
// own work went well, so that no failed recording is reported as a success.
reply::Result<void> reply_with_recording_error(Roraravu& roraravu, Result<void> result) {
    if (result) {
        // Example: stop_recording succeeds, but the pipeline had posted a write failure, so the
        // reply is that failure, logged by the overload below.
        if (auto pending = roraravu.take_bus_error()) result = vuq_base::fail(std::move(*pending));
    }
    return reply_from_result(roraravu, std::move(result));
}

vuq_base::logging::LogLevelFilter map_level(roraravu_common::protocol::log_level::LevelFilter level) {
    using In = roraravu_common::protocol::log_level::LevelFilter;
    using Out = vuq_base::logging::LogLevelFilter;
    // Each protocol level maps to one log filter; only Warning changes its name, becoming Warn.
    switch (level) {
    case In::Off: return Out::Off;
    case In::Error: return Out::Error;
    case In::Warning: return Out::Warn;
    case In::Info: return Out::Info;
    case In::Debug: return Out::Debug;
    case In::Trace: return Out::Trace;
    }
    // Reached only for a value outside the enumerators, which then logs everything.
    return Out::Trace;
}

// Visitor over every command type; each group overload visits the nested variant with *this, so
// one object serves all levels.
struct Handler {
    Roraravu& roraravu;

    reply::Core operator()(const command::Core::GetProtocolVersion&) const {
        return {reply::Core::GetProtocolVersion{kProtocolVersion}};
    }
    reply::Core operator()(const command::Core::Exit&) const {
        // exit runs first; a recording error still pending afterwards becomes the Exit reply.
        return {reply::Core::Exit{reply_with_recording_error(roraravu, roraravu.exit())}};
    }
    reply::Core operator()(const command::Core::SetLogging& c) const {
        vuq_base::logging::set_log_level(map_level(c.level));
        return {reply::Core::SetLogging{}};
    }
    reply::Core operator()(const command::Core::GetLogFile&) const {
        return {reply::Core::GetLogFile{vuq_base::logging::current_log_file().native()}};
    }
    reply::Core operator()(const command::Misc& m) const {
        return {reply::Misc{std::visit(*this, m.value)}};
    }
    reply::Core operator()(const command::Recording& r) const {
        return {reply::Recording{std::visit(*this, r.value)}};
    }
    reply::Core operator()(const command::Probe& p) const {
        return {reply::Probe{std::visit(*this, p.value)}};
    }
    reply::Core operator()(const command::AutoStart& a) const {
        return {reply::AutoStart{std::visit(*this, a.value)}};
    }

    // Misc
    decltype(reply::Misc::value) operator()(const command::Misc::QueryElementsByNames& c) const {
        return reply::Misc::QueryElementsByName{reply_from_result(roraravu.query_elements_by_names(c.names))};
    }
    decltype(reply::Misc::value) operator()(const command::Misc::QueryElements& c) const {
        return reply::Misc::QueryElements{reply_from_result(roraravu.query_elements(c.media_type))};
    }
    decltype(reply::Misc::value) operator()(const command::Misc::QueryDevices& c) const {
        return reply::Misc::QueryDevices{reply_from_result(roraravu.query_devices(c.filter, c.show_all))};
    }
    decltype(reply::Misc::value) operator()(const command::Misc::LoadConfiguration&) const {
        // Load and save go through Roraravu's static functions, whatever the recording state.
        return reply::Misc::LoadConfiguration{reply_from_result(Roraravu::load_default_configuration())};
    }
    decltype(reply::Misc::value) operator()(const command::Misc::SaveConfiguration& c) const {
        return reply::Misc::SaveConfiguration{
            reply_from_result(Roraravu::save_default_configuration(*c.configuration))};
    }
    decltype(reply::Misc::value) operator()(const command::Misc::DumpSysinfo&) const {
        vuq_investigator::misc::create_sysinfo_dump();
        return reply::Misc::DumpSysinfo{};
    }
    decltype(reply::Misc::value) operator()(const command::Misc::DumpPluginRegister&) const {
        vuq_investigator::misc::dump_plugin_register(kLogTarget);
        return reply::Misc::DumpPluginRegister{};
    }

    // Recording
    decltype(reply::Recording::value) operator()(const command::Recording::Start& c) const {
        Result<void> result;
        // A recording already running is not restarted, and the reply carries the untouched
        // default result.
        if (roraravu.state() != RoraravuState::Ready) {
            VUQ_INFO(kLogTarget, "Recording already started");
        } else {
            {
                // The previous recording's paths are dropped under the list's mutex before the new
                // one starts, so GetCreatedLocations reports the new recording's files.
                std::lock_guard lock(roraravu.created_locations()->mutex);
                roraravu.created_locations()->paths.clear();
            }
            // The received configuration is passed through cnf::upgrade before the recording
            // starts.
            result = roraravu.start_recording(roraravu_common::configuration::cnf::upgrade(*c.configuration));
        }
        return reply::Recording::Start{reply_from_result(roraravu, std::move(result))};
    }
    decltype(reply::Recording::value) operator()(const command::Recording::Stop&) const {
        Result<void> result;
        // Stop while Ready does no work, yet still goes through reply_with_recording_error, so a
        // recording that already ended with an error reports it here.
        if (roraravu.state() == RoraravuState::Ready) {
            VUQ_INFO(kLogTarget, "Recording not started");
        } else {
            result = roraravu.stop_recording();
        }
        return reply::Recording::Stop{reply_with_recording_error(roraravu, std::move(result))};
    }
    decltype(reply::Recording::value) operator()(const command::Recording::IsRecording&) const {
        // Every state other than Ready counts as recording.
        return reply::Recording::IsRecording{roraravu.state() != RoraravuState::Ready};
    }
    decltype(reply::Recording::value) operator()(const command::Recording::GetCreatedLocations&) const {
        std::lock_guard lock(roraravu.created_locations()->mutex);
        // The paths are copied into the reply while the lock is held.
        return reply::Recording::GetCreatedLocations{roraravu.created_locations()->paths};
    }
    decltype(reply::Recording::value) operator()(const command::Recording::CreateDotFile&) const {
        if (roraravu.state() == RoraravuState::Ready) {
            VUQ_INFO(kLogTarget, "Recording not started");
        } else if (GstElement* pipeline = roraravu.pipeline()) {
            gst_helper::bin_create_dot_file(GST_BIN(pipeline), "recording");
        }
        return reply::Recording::CreateDotFile{};
    }

    // Probe
    decltype(reply::Probe::value) operator()(const command::Probe::Source& c) const {
        // Probes use the overload that prefers a pending pipeline error.
        return reply::Probe::Source{reply_from_result(roraravu, roraravu.probe_source(c.source))};
    }
    decltype(reply::Probe::value) operator()(const command::Probe::SourcePad& c) const {
        return reply::Probe::SourcePad{reply_from_result(roraravu, roraravu.probe_source_pad(c.source, c.pad))};
    }
    decltype(reply::Probe::value) operator()(const command::Probe::SourceFull& c) const {
        return reply::Probe::SourceFull{reply_from_result(roraravu, roraravu.probe_source_full(c.source))};
    }
    decltype(reply::Probe::value) operator()(const command::Probe::Reencode& c) const {
        return reply::Probe::Reencode{
            reply_from_result(roraravu, roraravu.probe_reencode(c.input, c.encoder, c.output))};
    }

    // AutoStart
    decltype(reply::AutoStart::value) operator()(const command::AutoStart::IsEnabled&) const {
        return reply::AutoStart::IsEnabled{reply_from_result(roraravu.auto_start_is_enabled())};
    }
    decltype(reply::AutoStart::value) operator()(const command::AutoStart::SetEnabled& c) const {
        return reply::AutoStart::SetEnabled{reply_from_result(roraravu.set_auto_start(c.enabled))};
    }
};

} // namespace

reply::Core handle_command(Roraravu& roraravu, const command::Core& command) {
    // Dispatches on the top-level Core variant; the groups are resolved inside Handler.
    return std::visit(Handler{roraravu}, command.value);
}

// Returning G_SOURCE_REMOVE on every path makes the callback run once per posted command.
gboolean dispatch_command(gpointer data) {
    vuq_base::PanicAbortGuard guard;
    auto* posted = static_cast<PostedCommand*>(data);
    // The Roraravu is held weakly; once it is gone, the command is dropped without a reply.
    auto roraravu = posted->roraravu.lock();
    if (!roraravu) return G_SOURCE_REMOVE;
    // The instance's mutex is held for the whole command and for sending its reply.
    std::lock_guard lock(roraravu->mutex());
    if (!posted->command) {
        // A line that did not parse is sent back in BadCommand without its trailing whitespace.
        send_reply(reply::Core{reply::Core::BadCommand{std::string(trim_trailing_whitespace(posted->line))}});
    } else {
        send_reply(handle_command(*roraravu, *posted->command));
    }
    return G_SOURCE_REMOVE;
}

} // namespace vuq_roraravu_service_lib::roraravu
