#pragma once
// The front end's clients of service children, and the way every component makes a request.
//
// A component never talks to a child directly, and the GUI thread never waits for one. It asks for
// its requests as one background job; inside that job the client's token (the right to talk to the
// child) is taken, the child is started when there is none, the requests run, and the token goes
// back before the job's result reaches the component:
//
//   // The component's command output is roraravuservice::Reply<MyCmd>.
//   sender.spawn_command([] {
//       return roraravuservice::with_shared_service(kLimit, [](RoraravuProcessIO& io, Limit limit) {
//           return MyCmd{MyCmd::Loaded{roraravuservice::load_configuration(io, limit)}};
//       });
//   });
//
//   void update_cmd(roraravuservice::Reply<MyCmd> reply, const Sender& sender) {
//       using R = roraravuservice::Reply<MyCmd>;
//       reply.visit(Overloaded{
//           [&](R::Answered& answered) { ... answered.cmd; answered.log_file goes with an error ... },
//           [&](R::Busy) { ... another job talks to the service: nothing was sent; say so, or ask later ... },
//           [&](R::NotStarted& failed) { ... no child could be started: failed.error, no log file ... },
//       });
//   }
//
// `requests` may send several requests one after another (requests.hpp), each waiting at most
// `limit` for its reply. A component with results of other jobs too keeps one variant per request
// and puts the Reply inside it: `Loaded(Reply<vuq_base::Result<Configuration>>)`.
//
// Taking the token starts the child when there is none (checking protocol version 6 and asking for
// its log file) and replaces a child that has exited or closed its pipes. A child that is only slow
// to answer stays: lateness is the request's limit's business, not a reason to kill it. Taking the
// token never waits for another job: while one job holds it, the next gets Busy at once. A token
// that is dropped goes back to its client.
//
// The test dialog and the probe steps own private instances with their own working directories; a
// job that uses one must be able to reach it until it returns (move the instance into the job, or
// share it with the job). Log target "vuq_roraravu::roraravuservice".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "misc/service_debug_settings.hpp"
#include "roraravuprocess/roraravuprocess.hpp"
#include "vuq_base/debug_text.hpp"
#include "vuq_base/error.hpp"
#include "vuq_ui_components/message.hpp"

namespace vuq_roraravu::roraravuservice {

inline constexpr std::uint32_t PROTOCOL_VERSION = 6;

// How long a request may wait for its reply; none: as long as it takes.
using Limit = std::optional<std::chrono::milliseconds>;

using roraravuprocess::RoraravuProcessIO;

namespace detail {
struct ServiceState;
}

// The right to talk to one child, with that child's log file. Only its holder sends to the child.
// A token that was taken and is dropped goes back to its client by itself (as return_process_io
// would take it), so a job or a component that is gone cannot leave the service busy for good.
class ProcessUniqueToken {
public:
    ProcessUniqueToken(RoraravuProcessIO process_io, std::filesystem::path log_file);
    ProcessUniqueToken(ProcessUniqueToken&& other) noexcept = default;
    // The token that is overwritten goes back to its client first.
    ProcessUniqueToken& operator=(ProcessUniqueToken&& other) noexcept;
    ~ProcessUniqueToken();

    RoraravuProcessIO process_io;
    std::filesystem::path log_file;

private:
    friend class RoraravuService;
    friend struct detail::ServiceState;
    void go_home();
    // The client that lent it out, while it is out (a moved-from token has none).
    std::weak_ptr<detail::ServiceState> home_;
    // Which take lent it out (0: none), so that its return ends that lease.
    std::uint64_t lease_ = 0;
};
vuq_base::DebugNode debug_node(const ProcessUniqueToken& token);

class RoraravuService {
public:
    // "background_service" for the shared instance; "test_recording", "probe_source", ... for
    // private ones. Nothing starts before the first take. A child in a process group of its own
    // takes what it started along when it is ended.
    explicit RoraravuService(std::string working_dir, bool own_process_group = false);
    RoraravuService(RoraravuService&&) noexcept = default;
    RoraravuService& operator=(RoraravuService&& other) noexcept;
    // The token at home goes first (the child sees its input close), then the child is killed and
    // reaped.
    ~RoraravuService();

    // Blocks on the child: call it in a background job. An error (no child could be started), no
    // token (another job holds it: answered at once), or the token. Starts the child when there is
    // none and replaces one that has exited or closed its pipes ("Roraravu service subprocess is
    // not alive - restart"); each exchange of a start waits at most 30 s.
    vuq_base::Result<std::optional<ProcessUniqueToken>> take_process_io();
    // Blocks: call it off the GUI thread. Starts the child ahead of the first request when none
    // runs and no job holds the token, and keeps the token at home; a take meanwhile waits for the
    // start to end (at most as long as a start may take) instead of finding the service busy. A
    // child that cannot be started is logged; the next take tries again. `ahead`, when given, runs
    // on the new child before anyone else may talk to it (within that wait): a request whose answer
    // is sure to be wanted first can be asked while nothing needs the service yet. It must bound
    // its requests by the start's limit.
    void prepare(std::function<void(RoraravuProcessIO&)> ahead = nullptr);
    // Every taken token comes back here (or by being dropped); one of a child this instance no
    // longer runs is dropped. Never waits for a child.
    void return_process_io(ProcessUniqueToken token);
    // Ends the child (kill and reap), also one that is still being started: a token out with a job
    // fails at its next request, a start under way fails, and the next take starts a new child.
    void drop_process();
    // `tell` learns of every child of this instance as soon as it has been spawned, before its
    // start is checked, with its process id and the log file it writes in its working directory.
    // It runs on the thread that starts the child and must not wait.
    void on_child_spawned(std::function<void(std::uint32_t pid, const std::filesystem::path& log_file)> tell);
    // Stores the debug settings every new child gets (misc::set_service_debug_settings); when they
    // changed, ends this instance's child so that the next take starts one with them. True then.
    bool apply_debug_settings(misc::ServiceDebugSettings settings);
    // Waits at most `limit` for the child to end by itself (after Exit), reaps it and lets it go;
    // none when it is still running (it stays).
    vuq_base::Result<std::optional<roraravuprocess::ExitStatus>> wait_process(std::chrono::milliseconds limit);
    // Ends the run's child gently: Exit when the token is at home, then its input closes; a child
    // still there after `limit` is killed, and that is logged.
    void shutdown(std::chrono::milliseconds limit);

    const std::string& working_dir() const;
    // The process id of the running child, or of the one being started, if any.
    std::optional<std::uint32_t> child_pid() const;

private:
    vuq_base::Result<ProcessUniqueToken> start(std::uint64_t lease);
    void release();

    std::shared_ptr<detail::ServiceState> state_;
};

// The shared instance of the whole front end ("background_service"), made on first use and kept
// until the process ends. Safe from any thread.
RoraravuService& shared_service();

// What became of one background job that talked to a service, with what its requests gave.
template <class Cmd>
struct Reply {
    // The requests ran: `cmd` is what they gave; `log_file` is the child's log file, for errors.
    struct Answered {
        Cmd cmd;
        std::filesystem::path log_file;
        VUQ_VARIANT_FIELDS(Answered, cmd, log_file)
    };
    // Another job held the service: nothing was sent.
    VUQ_UNIT_VARIANT(Busy);
    // No child could be started: nothing was sent.
    struct NotStarted {
        vuq_base::Error error;
        VUQ_VARIANT_FIELDS(NotStarted, error)
    };
    VUQ_MESSAGE_TYPE(Reply, Answered, Busy, NotStarted)
};

// In a background job: takes the token of `service`, runs `requests(io, limit)` and gives the token
// back. `requests` gets the conversation end and the limit to pass to each request. `on_taken`,
// when given, gets the child's log file as soon as the token is taken, before the requests run
// (on the job's thread): the log of a child still at work can be offered.
template <class Requests>
auto with_service(RoraravuService& service, Limit limit, Requests&& requests,
                  const std::function<void(const std::filesystem::path& log_file)>& on_taken = {})
    -> Reply<std::invoke_result_t<Requests&, RoraravuProcessIO&, Limit>> {
    using R = Reply<std::invoke_result_t<Requests&, RoraravuProcessIO&, Limit>>;
    auto taken = service.take_process_io();
    if (!taken) return typename R::NotStarted{std::move(taken.error())};
    if (!*taken) return typename R::Busy{};
    ProcessUniqueToken token = std::move(**taken);
    if (on_taken) on_taken(token.log_file);
    auto cmd = requests(token.process_io, limit);
    std::filesystem::path log_file = token.log_file;
    service.return_process_io(std::move(token));
    return typename R::Answered{std::move(cmd), std::move(log_file)};
}

// The same with the shared service.
template <class Requests>
auto with_shared_service(Limit limit, Requests&& requests) {
    return with_service(shared_service(), limit, std::forward<Requests>(requests));
}

} // namespace vuq_roraravu::roraravuservice
