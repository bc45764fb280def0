#include "roraravuservice/roraravuservice.hpp"

#include "misc/misc.hpp"
#include "roraravuservice/requests.hpp"

#include "vuq_base/logging.hpp"

#include <fmt/format.h>

#include <condition_variable>

namespace vuq_roraravu::roraravuservice {

namespace {

constexpr std::string_view kTarget = "vuq_roraravu::roraravuservice";

// How long each exchange of a child's start (version check, log file) may take.
constexpr auto kStartLimit = std::chrono::seconds(30);
// A start that finds the debug settings changed meanwhile starts again, this often at most.
constexpr int kStartAttempts = 3;

namespace command = roraravu_common::protocol::command;
namespace reply = roraravu_common::protocol::reply;
using roraravuprocess::RoraravuProcess;
using vuq_base::DebugNode;
using vuq_base::Result;

Result<std::uint32_t> protocol_version(RoraravuProcessIO& io) {
    auto answer = io.send_command(command::Core{command::Core::GetProtocolVersion{}}, kStartLimit);
    if (!answer) return vuq_base::fail(std::move(answer.error()));
    if (const auto* version = std::get_if<reply::Core::GetProtocolVersion>(&answer->value)) return version->version;
    return vuq_base::fail(reply_mismatch(*answer));
}

Result<std::filesystem::path> log_file(RoraravuProcessIO& io) {
    auto answer = io.send_command(command::Core{command::Core::GetLogFile{}}, kStartLimit);
    if (!answer) return vuq_base::fail(std::move(answer.error()));
    if (auto* file = std::get_if<reply::Core::GetLogFile>(&answer->value)) return std::filesystem::path(file->path);
    return vuq_base::fail(reply_mismatch(*answer));
}

}  // namespace

namespace detail {

// One client's state. Its lock is held only to look at or move these fields, never while a child
// is started, asked or waited for: whoever holds a lease does that work outside the lock.
struct ServiceState {
    ServiceState(std::string dir, bool own_group) : working_dir(std::move(dir)), own_process_group(own_group) {}

    std::mutex mutex;
    const std::string working_dir;
    const bool own_process_group;
    std::optional<ProcessUniqueToken> token;  // at home
    std::optional<RoraravuProcess> process;   // its conversation end lives in the token
    // The child a start has spawned and is still checking (protocol version, log file): ending the
    // service's child ends this one too, and the start then fails.
    std::optional<RoraravuProcess> spawned;
    // Told of each child as soon as it has been spawned (on the starting thread).
    std::function<void(std::uint32_t pid, const std::filesystem::path& log_file)> on_spawned;
    // The take that holds the right to talk to the child (or to start one), if any.
    std::optional<std::uint64_t> lease;
    std::uint64_t next_lease = 1;
    // The lease holder is starting a child.
    bool starting = false;
    // The lease holder is prepare(), whose start others wait for.
    bool preparing = false;
    std::condition_variable prepared;
    // Changes whenever the child is ended from outside (new debug settings): a start that began
    // before does not store its child.
    std::uint64_t generation = 0;

    // The child goes (kill and reap by the caller, outside the lock). A token out with a job now
    // belongs to no child: the next take starts one at once. A start under way goes on and stores
    // no child of the old generation.
    std::optional<RoraravuProcess> end_child() {
        ++generation;
        if (!starting) lease.reset();
        return std::exchange(process, std::nullopt);
    }

    // A token back from a job: it ends its lease, and stays when it belongs to the running child.
    // Otherwise it goes with its child (its pipes close once the caller lets go of it).
    std::optional<ProcessUniqueToken> give_back(ProcessUniqueToken&& token) {
        std::lock_guard lock(mutex);
        if (token.lease_ != 0 && lease == token.lease_) lease.reset();
        token.lease_ = 0;
        token.home_.reset();
        if (process && process->pid() == token.process_io.pid() && !this->token) {
            this->token.emplace(std::move(token));
            return std::nullopt;
        }
        return std::optional<ProcessUniqueToken>(std::move(token));
    }
};

}  // namespace detail

ProcessUniqueToken::ProcessUniqueToken(RoraravuProcessIO process_io, std::filesystem::path log_file)
    : process_io(std::move(process_io)), log_file(std::move(log_file)) {}

ProcessUniqueToken& ProcessUniqueToken::operator=(ProcessUniqueToken&& other) noexcept {
    if (this != &other) {
        go_home();
        process_io = std::move(other.process_io);
        log_file = std::move(other.log_file);
        home_ = std::move(other.home_);
        lease_ = std::exchange(other.lease_, 0);
    }
    return *this;
}

ProcessUniqueToken::~ProcessUniqueToken() { go_home(); }

void ProcessUniqueToken::go_home() {
    if (auto home = std::exchange(home_, {}).lock()) {
        // What the client does not keep is dropped here, outside its lock.
        std::optional<ProcessUniqueToken> dropped = home->give_back(std::move(*this));
    }
}

DebugNode debug_node(const ProcessUniqueToken& token) {
    return DebugNode::record("ProcessUniqueToken", {{"process_io", roraravuprocess::debug_node(token.process_io)},
                                                    {"log_file", DebugNode::quoted(token.log_file.native())}});
}

RoraravuService::RoraravuService(std::string working_dir, bool own_process_group)
    : state_(std::make_shared<detail::ServiceState>(std::move(working_dir), own_process_group)) {}

RoraravuService& RoraravuService::operator=(RoraravuService&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

RoraravuService::~RoraravuService() { release(); }

void RoraravuService::release() {
    if (!state_) return;
    std::optional<ProcessUniqueToken> token;
    std::optional<RoraravuProcess> process;
    {
        std::lock_guard lock(state_->mutex);
        token = std::exchange(state_->token, std::nullopt);
        process = std::exchange(state_->process, std::nullopt);
    }
    // The conversation end first, so that the service may end by itself; then kill and reap.
    token.reset();
    process.reset();
}

const std::string& RoraravuService::working_dir() const { return state_->working_dir; }

std::optional<std::uint32_t> RoraravuService::child_pid() const {
    std::lock_guard lock(state_->mutex);
    if (state_->process) return state_->process->pid();
    if (state_->spawned) return state_->spawned->pid();
    return std::nullopt;
}

Result<ProcessUniqueToken> RoraravuService::start(std::uint64_t lease) {
    detail::ServiceState& s = *state_;
    for (int attempt = 1;; ++attempt) {
        std::uint64_t generation = 0;
        misc::ServiceDebugSettings settings;
        {
            // The settings are read under the client's lock, the order in which their writer
            // (apply_debug_settings) takes the two locks.
            std::lock_guard lock(s.mutex);
            generation = s.generation;
            settings = misc::service_debug_settings();
        }
        auto dir = misc::make_working_dir(s.working_dir);
        if (!dir) return vuq_base::fail(std::move(dir.error()));
        auto started = misc::start_roraravu_service(*dir, settings, s.own_process_group);
        if (!started) return vuq_base::fail(std::move(started.error()));
        std::optional<RoraravuProcessIO> io = started->take_process_io();
        const std::uint32_t pid = started->pid();
        std::function<void(std::uint32_t, const std::filesystem::path&)> on_spawned;
        {
            // From here on the child can be ended from outside while its start waits for it.
            std::lock_guard lock(s.mutex);
            s.spawned.emplace(std::move(*started));
            on_spawned = s.on_spawned;
        }
        // The service logs into its working directory from its first moment on (the file named
        // after its executable): the log of a start that hangs can be read already.
        if (on_spawned) on_spawned(pid, *dir / (std::string(roraravuprocess::kServiceName) + ".log"));
        // The spawned child again, unless it was ended from outside meanwhile.
        auto take_spawned = [&] {
            std::lock_guard lock(s.mutex);
            return std::exchange(s.spawned, std::nullopt);
        };
        auto ended_meanwhile = [] {
            return vuq_base::fail(
                fmt::format("Subprocess {} was ended while it started", roraravuprocess::kServiceName));
        };

        auto checked = [&]() -> Result<std::filesystem::path> {
            auto version = protocol_version(*io);
            if (!version) return vuq_base::fail(std::move(version.error()));
            if (*version != PROTOCOL_VERSION) {
                return vuq_base::fail(
                    fmt::format("Protocol version inconsistency, got {} expect {}", *version, PROTOCOL_VERSION));
            }
            return log_file(*io);
        }();
        if (!checked) {
            // The conversation end first, so the service may end by itself; then kill and reap.
            io.reset();
            std::optional<RoraravuProcess> process = take_spawned();
            if (!process) return ended_meanwhile();
            return vuq_base::fail(std::move(checked.error()));
        }
        ProcessUniqueToken token(std::move(*io), std::move(*checked));
        token.lease_ = lease;
        std::optional<RoraravuProcess> process;
        {
            std::lock_guard lock(s.mutex);
            process = std::exchange(s.spawned, std::nullopt);
            if (!process) return ended_meanwhile();
            if (s.generation == generation || attempt == kStartAttempts) {
                std::optional<RoraravuProcess> replaced = std::exchange(s.process, std::move(process));
                std::optional<ProcessUniqueToken> stale = std::exchange(s.token, std::nullopt);
                // Nothing of an earlier child can be left here; if it were, it goes outside the lock.
                process = std::move(replaced);
                if (stale) {
                    VUQ_DEBUG(kTarget, "A token of an earlier child was still at home: dropped");
                }
                return token;
            }
        }
        VUQ_DEBUG(kTarget, "The debug settings changed while a child started: starting another one");
    }
}

Result<std::optional<ProcessUniqueToken>> RoraravuService::take_process_io() {
    detail::ServiceState& s = *state_;
    std::uint64_t lease = 0;
    std::optional<ProcessUniqueToken> token;
    bool running = false;
    {
        std::unique_lock lock(s.mutex);
        // A child started ahead of the first request is nearly there: worth the wait.
        s.prepared.wait_for(lock, 2 * kStartLimit, [&] { return !s.preparing; });
        if (s.lease) return std::optional<ProcessUniqueToken>();
        lease = s.next_lease++;
        s.lease = lease;
        token = std::exchange(s.token, std::nullopt);
        running = s.process.has_value();
    }
    if (token && running) {
        // A child that has exited has closed its pipes; one that is slow to answer has not.
        if (token->process_io.connected()) {
            token->lease_ = lease;
            token->home_ = state_;
            return std::optional<ProcessUniqueToken>(std::move(token));
        }
        VUQ_DEBUG(kTarget, "Roraravu service subprocess is not alive - restart");
    }
    std::optional<RoraravuProcess> gone;
    {
        std::lock_guard lock(s.mutex);
        gone = std::exchange(s.process, std::nullopt);
        s.starting = true;
    }
    // The old conversation end first, then the old child is killed and reaped.
    token.reset();
    gone.reset();
    auto started = start(lease);
    std::lock_guard lock(s.mutex);
    s.starting = false;
    if (!started) {
        if (s.lease == lease) s.lease.reset();
        return vuq_base::fail(std::move(started.error()));
    }
    started->home_ = state_;
    return std::optional<ProcessUniqueToken>(std::move(*started));
}

void RoraravuService::prepare(std::function<void(RoraravuProcessIO&)> ahead) {
    detail::ServiceState& s = *state_;
    std::uint64_t lease = 0;
    {
        std::lock_guard lock(s.mutex);
        if (s.lease || s.process) return;
        lease = s.next_lease++;
        s.lease = lease;
        s.starting = true;
        s.preparing = true;
    }
    auto started = start(lease);
    if (started && ahead) ahead(started->process_io);
    {
        std::lock_guard lock(s.mutex);
        s.starting = false;
        s.preparing = false;
        if (s.lease == lease) s.lease.reset();
        if (started && !s.token && s.process && s.process->pid() == started->process_io.pid()) {
            started->lease_ = 0;
            s.token.emplace(std::move(*started));
        }
    }
    s.prepared.notify_all();
    if (!started) VUQ_DEBUG(kTarget, "The service could not be started ahead: {}", started.error().full_text());
}

void RoraravuService::return_process_io(ProcessUniqueToken token) {
    // What the client does not keep goes with its child, which this instance no longer runs.
    std::optional<ProcessUniqueToken> dropped = state_->give_back(std::move(token));
}

void RoraravuService::drop_process() {
    std::optional<RoraravuProcess> gone;
    std::optional<RoraravuProcess> spawned;
    {
        std::lock_guard lock(state_->mutex);
        gone = state_->end_child();
        // A child still being started goes too: its start learns of the end from the pipes.
        spawned = std::exchange(state_->spawned, std::nullopt);
    }
}

void RoraravuService::on_child_spawned(std::function<void(std::uint32_t pid, const std::filesystem::path& log_file)> tell) {
    std::lock_guard lock(state_->mutex);
    state_->on_spawned = std::move(tell);
}

bool RoraravuService::apply_debug_settings(misc::ServiceDebugSettings settings) {
    std::optional<RoraravuProcess> gone;
    bool changed = false;
    {
        // The client's lock first, then the settings' own: a start reads them under the same
        // order. Setting and comparing happen under one write lock, so two callers cannot both
        // miss a change.
        std::lock_guard lock(state_->mutex);
        changed = misc::set_service_debug_settings(std::move(settings));
        if (changed) gone = state_->end_child();
    }
    return changed;
}

Result<std::optional<roraravuprocess::ExitStatus>> RoraravuService::wait_process(std::chrono::milliseconds limit) {
    std::optional<RoraravuProcess> process;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(state_->mutex);
        process = std::exchange(state_->process, std::nullopt);
        generation = state_->generation;
    }
    if (!process) return vuq_base::fail("No subprocess " + std::string(roraravuprocess::kServiceName) + " to wait for");
    auto ended = process->wait_for(limit);
    if (ended && *ended) return ended;
    // Still running: it stays, unless another child took its place meanwhile.
    std::lock_guard lock(state_->mutex);
    if (!state_->process && state_->generation == generation) state_->process = std::move(process);
    return ended;
}

void RoraravuService::shutdown(std::chrono::milliseconds limit) {
    std::optional<ProcessUniqueToken> token;
    std::optional<RoraravuProcess> process;
    {
        std::unique_lock lock(state_->mutex);
        // A child being started ahead (a very short run) is ended too, once it is there.
        state_->prepared.wait_for(lock, limit, [&] { return !state_->preparing; });
        token = std::exchange(state_->token, std::nullopt);
        process = std::exchange(state_->process, std::nullopt);
    }
    if (!process) return;
    if (token) {
        if (auto said = token->process_io.send_command(command::Core{command::Core::Exit{}}, limit); !said) {
            VUQ_DEBUG(kTarget, "Exit of subprocess {} failed: {}", roraravuprocess::kServiceName, said.error().message());
        }
        token.reset();
        auto ended = process->wait_for(limit);
        if (ended && !*ended) {
            VUQ_WARN(kTarget, "Subprocess {} pid={} did not end within {} ms: killed", roraravuprocess::kServiceName,
                     process->pid(), limit.count());
        }
    } else {
        // A job still holds the token and talks to the child: it learns of the end from its pipes.
        VUQ_DEBUG(kTarget, "Subprocess {} pid={} is busy at the end of the run: killed", roraravuprocess::kServiceName,
                  process->pid());
    }
}

RoraravuService& shared_service() {
    // Left to the end of the process: the run's end shuts the child down explicitly, and a child
    // still there then sees its input close when the process goes.
    static RoraravuService* instance = new RoraravuService("background_service");
    return *instance;
}

} // namespace vuq_roraravu::roraravuservice
