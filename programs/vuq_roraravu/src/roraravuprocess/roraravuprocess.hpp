#pragma once
// One service child: where the service program is, how it is started with its three pipes, the
// thread that drains its error output, one request/response exchange, and how it is waited for
// and stopped. Which commands exist and who may talk to a child is roraravuservice's business.
//
//   auto command = RoraravuProcess::command(working_dir);
//   RoraravuProcess::set_debug_env(command, "", "3", "");
//   auto child = RoraravuProcess::spawn(command);          // Result<RoraravuProcess>
//   RoraravuProcessIO io = *child->take_process_io();
//   auto reply = io.send_command(Core{Core::GetProtocolVersion{}});   // blocks: not on the GUI thread
//
// Dropping the conversation end closes the child's standard input, which ends the service; dropping
// the RoraravuProcess kills the child and reaps it. Log target "vuq_roraravu::roraravuprocess".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "roraravu_common/protocol/command.hpp"
#include "roraravu_common/protocol/reply.hpp"
#include "vuq_base/debug_text.hpp"
#include "vuq_base/error.hpp"

namespace vuq_roraravu::roraravuprocess {

inline constexpr std::string_view kServiceName = "vuq_roraravu_service";

// The folder of the running front end joined with "vuq_roraravu_service". Panics with "Failed to
// get current executable" or "Failed to get path of current executable".
std::filesystem::path service_executable_path();

// Makes service_executable_path give `path` instead, for tests that run the front end's code in a
// test program (the built service, or a stand-in that misbehaves on purpose).
void override_service_executable_path(std::filesystem::path path);

// A program to start: its path, its arguments and the variables added to the inherited
// environment, in order.
struct ProcessCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    // The child leads a process group of its own, which holds what it starts in turn: ending the
    // child ends them all.
    bool own_process_group = false;
};
vuq_base::DebugNode debug_node(const ProcessCommand& command);

namespace detail {
struct StderrChannel;
}

// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;

    bool success() const { return code == 0; }
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};
vuq_base::DebugNode debug_node(const ExitStatus& status);

// The conversation end of one child: its standard input, its standard output read line by line,
// and the lines of its standard error. One owner at a time; moved, never copied.
class RoraravuProcessIO {
public:
    RoraravuProcessIO(RoraravuProcessIO&& other) noexcept;
    RoraravuProcessIO& operator=(RoraravuProcessIO&& other) noexcept;
    ~RoraravuProcessIO();

    std::uint32_t pid() const { return pid_; }

    // Whether the child can still be talked to: both pipes are open at both ends. A child that has
    // exited, or has closed its standard input or output, is not; one that is only slow to answer
    // is. Never waits.
    bool connected() const;

    // Writes the command as one line and reads lines until the reply: a reply announced by
    // ReadMore is joined from the chunk lines that follow (their bytes as they came, each line
    // feed removed) and checked as UTF-8 once joined. A line that does not even claim to be a
    // response is stray output and skipped; one that claims to be and cannot be read ends the
    // request with an error naming it. With `limit`, a child that has not answered by then ends
    // the request with an error (the GUI thread never waits without one) and closes both pipes:
    // every later request on this end fails at once, and the child sees its input end.
    vuq_base::Result<roraravu_common::protocol::reply::Core> send_command(
        const roraravu_common::protocol::command::Core& command,
        std::optional<std::chrono::milliseconds> limit = std::nullopt);

    // Everything the child wrote to its standard error since the last collection, as written.
    std::string collect_stderr();
    // Logs (debug level) and drops what collect_stderr would give, one record a line.
    void log_stderr();

private:
    friend class RoraravuProcess;
    friend vuq_base::DebugNode debug_node(const RoraravuProcessIO& io);
    RoraravuProcessIO(std::uint32_t pid, int stdin_fd, int stdout_fd, std::shared_ptr<detail::StderrChannel> stderr_rx);

    enum class ReadOutcome { Line, EndOfFile, Failed, TimedOut };
    void await_stderr_end();
    ReadOutcome read_line(std::string& line, int& error, std::optional<std::chrono::steady_clock::time_point> deadline);
    void close_fds();

    std::uint32_t pid_ = 0;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    std::string stdout_buffer_;  // bytes read and not yet handed out as lines
    std::shared_ptr<detail::StderrChannel> stderr_rx_;
};
vuq_base::DebugNode debug_node(const RoraravuProcessIO& io);

// The regular files that the process `pid` and the processes it started hold open for writing,
// each once, as their paths name them now (read from /proc; a file removed since is left out).
std::vector<std::filesystem::path> files_open_for_writing(std::uint32_t pid);

// One started child.
class RoraravuProcess {
public:
    // "stdin" and the working directory, for the service beside the front end.
    static ProcessCommand command(const std::filesystem::path& working_dir);
    // Adds G_DEBUG, GST_DEBUG and G_MESSAGES_DEBUG, in this order, each only when not empty.
    static void set_debug_env(ProcessCommand& command, const std::string& g_debug, const std::string& gst_debug,
                              const std::string& g_messages_debug);
    // Starts the program with its standard streams on pipes; "Cannot start subprocess
    // vuq_roraravu_service" over the system's error.
    static vuq_base::Result<RoraravuProcess> spawn(const ProcessCommand& command);

    RoraravuProcess(RoraravuProcess&& other) noexcept;
    RoraravuProcess& operator=(RoraravuProcess&& other) noexcept;
    // Kills and reaps the child (a child already reaped is left alone), with its process group
    // when it leads one. The reaping waits a few seconds at most; a child still there then is
    // logged and left.
    ~RoraravuProcess();

    std::uint32_t pid() const { return pid_; }
    // The conversation end, present until the first user takes it.
    std::optional<RoraravuProcessIO> take_process_io();

    // Waits for the child to end, reaps it and joins its error-output reader. Blocks without
    // bound: for threads of the blocking pool.
    vuq_base::Result<ExitStatus> wait();
    // The same, giving up after `limit` (none: still running).
    vuq_base::Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);

private:
    RoraravuProcess(std::uint32_t pid, std::thread stderr_thread, std::shared_ptr<detail::StderrChannel> stderr_done,
                    RoraravuProcessIO io);
    void finish_wait(bool bounded);
    void release();

    std::uint32_t pid_ = 0;
    bool reaped_ = true;
    bool own_group_ = false;
    std::thread stderr_thread_;
    std::shared_ptr<detail::StderrChannel> stderr_done_;
    std::optional<RoraravuProcessIO> process_io_;
};

} // namespace vuq_roraravu::roraravuprocess
