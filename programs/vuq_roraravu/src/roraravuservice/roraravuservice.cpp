#include "roraravuservice/roraravuservice.hpp"

#include "misc/misc.hpp"
#include "roraravuservice/requests.hpp"

#include "vuq_base/logging.hpp"

#include <fmt/format.h>

namespace vuq_roraravu::roraravuservice {

namespace {

constexpr std::string_view kTarget = "vuq_roraravu::roraravuservice";

// The exchanges of a take run on the caller's thread, often the GUI thread: a child that does not
// answer in time counts as broken instead of freezing the window.
constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kLivenessLimit = std::chrono::seconds(20);

namespace command = roraravu_common::protocol::command;
namespace reply = roraravu_common::protocol::reply;
using vuq_base::DebugNode;
using vuq_base::Result;

Result<std::uint32_t> protocol_version(roraravuprocess::RoraravuProcessIO& io) {
    auto answer = io.send_command(command::Core{command::Core::GetProtocolVersion{}}, kStartLimit);
    if (!answer) return vuq_base::fail(std::move(answer.error()));
    if (const auto* version = std::get_if<reply::Core::GetProtocolVersion>(&answer->value)) return version->version;
    return vuq_base::fail(reply_mismatch(*answer));
}

Result<std::filesystem::path> log_file(roraravuprocess::RoraravuProcessIO& io) {
    auto answer = io.send_command(command::Core{command::Core::GetLogFile{}}, kStartLimit);
    if (!answer) return vuq_base::fail(std::move(answer.error()));
    if (auto* file = std::get_if<reply::Core::GetLogFile>(&answer->value)) return std::filesystem::path(file->path);
    return vuq_base::fail(reply_mismatch(*answer));
}

struct Shared {
    std::mutex mutex;
    RoraravuService service{"background_service"};
};

Shared& shared() {
    // Left to the end of the process: the run's end shuts the child down explicitly, and a child
    // still there then sees its input close when the process goes.
    static Shared* instance = new Shared();
    return *instance;
}

}  // namespace

DebugNode debug_node(const ProcessUniqueToken& token) {
    return DebugNode::record("ProcessUniqueToken", {{"process_io", roraravuprocess::debug_node(token.process_io)},
                                                    {"log_file", DebugNode::quoted(token.log_file.native())}});
}

RoraravuService::RoraravuService(std::string working_dir) : working_dir_(std::move(working_dir)) {}

RoraravuService::~RoraravuService() {
    token_.reset();
    process_.reset();
}

std::optional<std::uint32_t> RoraravuService::child_pid() const {
    if (!process_) return std::nullopt;
    return process_->pid();
}

Result<void> RoraravuService::start_if_needed() {
    if (process_) return {};
    auto dir = misc::make_working_dir(working_dir_);
    if (!dir) return vuq_base::fail(std::move(dir.error()));
    auto started = misc::start_roraravu_service(*dir, misc::service_debug_settings());
    if (!started) return vuq_base::fail(std::move(started.error()));
    roraravuprocess::RoraravuProcess process = std::move(*started);
    std::optional<roraravuprocess::RoraravuProcessIO> io = process.take_process_io();

    auto checked = [&]() -> Result<std::filesystem::path> {
        auto version = protocol_version(*io);
        if (!version) return vuq_base::fail(std::move(version.error()));
        if (*version != PROTOCOL_VERSION) {
            return vuq_base::fail(fmt::format("Protocol version inconsistency, got {} expect {}", *version, PROTOCOL_VERSION));
        }
        return log_file(*io);
    }();
    if (!checked) {
        // The conversation end first, so the service may end by itself; then kill and reap.
        io.reset();
        return vuq_base::fail(std::move(checked.error()));
    }
    token_.emplace(ProcessUniqueToken{std::move(*io), std::move(*checked)});
    process_.emplace(std::move(process));
    return {};
}

Result<std::optional<ProcessUniqueToken>> RoraravuService::take_process_io() {
    if (auto started = start_if_needed(); !started) return vuq_base::fail(std::move(started.error()));
    if (!token_) return std::optional<ProcessUniqueToken>();
    ProcessUniqueToken token = std::move(*token_);
    token_.reset();
    // Any answer at all means the child is alive.
    if (token.process_io.send_command(command::Core{command::Core::GetProtocolVersion{}}, kLivenessLimit)) {
        return std::optional<ProcessUniqueToken>(std::move(token));
    }
    VUQ_DEBUG(kTarget, "Roraravu service subprocess is not alive - restart");
    process_.reset();
    auto restarted = start_if_needed();
    if (!restarted) return vuq_base::fail(std::move(restarted.error()));
    ProcessUniqueToken fresh = std::move(*token_);
    token_.reset();
    return std::optional<ProcessUniqueToken>(std::move(fresh));
}

void RoraravuService::return_process_io(ProcessUniqueToken token) {
    if (!process_ || process_->pid() != token.process_io.pid()) return;  // the token goes with its child
    token_.emplace(std::move(token));
}

void RoraravuService::drop_process() { process_.reset(); }

Result<std::optional<roraravuprocess::ExitStatus>> RoraravuService::wait_process(std::chrono::milliseconds limit) {
    if (!process_) return vuq_base::fail("No subprocess " + std::string(roraravuprocess::kServiceName) + " to wait for");
    auto ended = process_->wait_for(limit);
    if (ended && *ended) process_.reset();
    return ended;
}

void RoraravuService::shutdown(std::chrono::milliseconds limit) {
    if (!process_) return;
    if (token_) {
        if (auto said = token_->process_io.send_command(command::Core{command::Core::Exit{}}, limit); !said) {
            VUQ_DEBUG(kTarget, "Exit of subprocess {} failed: {}", roraravuprocess::kServiceName, said.error().message());
        }
        token_.reset();
        auto ended = process_->wait_for(limit);
        if (ended && !*ended) {
            VUQ_WARN(kTarget, "Subprocess {} pid={} did not end within {} ms: killed", roraravuprocess::kServiceName,
                     process_->pid(), limit.count());
        }
    } else {
        // A job still holds the token and talks to the child: it learns of the end from its pipes.
        VUQ_DEBUG(kTarget, "Subprocess {} pid={} is busy at the end of the run: killed", roraravuprocess::kServiceName,
                  process_->pid());
    }
    process_.reset();
}

SharedServiceLock lock_shared_service() {
    Shared& instance = shared();
    return SharedServiceLock(std::unique_lock(instance.mutex), &instance.service);
}

std::optional<SharedServiceLock> try_lock_shared_service() {
    Shared& instance = shared();
    std::unique_lock lock(instance.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return SharedServiceLock(std::move(lock), &instance.service);
}

} // namespace vuq_roraravu::roraravuservice
