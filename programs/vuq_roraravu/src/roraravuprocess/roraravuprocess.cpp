/*
 * Starts the service executable as a child connected by three pipes and talks to it in lines. A
 * command goes out on its standard input, and a reply comes back on its standard output; a
 * ReadMore response can announce that the reply is split over several lines. A reader thread
 * drains standard error into a StderrChannel, which the RoraravuProcessIO reads for logs and error
 * messages. RoraravuProcess owns the pid, that thread and an optional RoraravuProcessIO that
 * callers can take away; releasing it kills and reaps the child. Helpers read /proc for a child's
 * descendants and the files they have open for writing.
 */
#include "roraravuprocess/roraravuprocess.hpp"

#include "vuq_base/files.hpp"
#include "vuq_base/logging.hpp"
#include "vuq_base/panic.hpp"
#include "vuq_base/unicode.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <set>

// The parent's environment, which spawn copies into each child's environment.
extern char** environ;

namespace vuq_roraravu::roraravuprocess {

namespace {

constexpr std::string_view kTarget = "vuq_roraravu::roraravuprocess";
constexpr std::size_t kBufferSize = 8 * 1024;
// How long the reaping after SIGKILL may take before the child is logged and left.
constexpr auto kReapLimit = std::chrono::seconds(5);

using protocol_command = roraravu_common::protocol::command::Core;
using roraravu_common::protocol::reply::Core;
using roraravu_common::protocol::response::ReadMore;
using roraravu_common::protocol::response::Response;
using vuq_base::DebugNode;
using vuq_base::Error;
using vuq_base::Result;

// Path set by override_service_executable_path. Once it is set, service_executable_path returns it
// instead of looking beside the running executable. Both sides take the mutex.
std::mutex g_path_mutex;
std::optional<std::filesystem::path> g_path_override;

// For example service_text("Cannot start") gives "Cannot start subprocess " followed by
// kServiceName.
std::string service_text(std::string_view what) { return std::string(what) + " subprocess " + std::string(kServiceName); }

// Sets the descriptor to -1 after closing it, so a second call on the same variable does nothing.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Whether `text` is a response that could not be read, as opposed to stray output.
bool claims_to_be_response(std::string_view text) {
    // Skips spaces, tabs, line feeds and carriage returns, then wants an opening brace followed by
    // "Reply" or "ReadMore" in quotes. So ` { "Reply": x` counts, while `{"Other"` and plain log
    // text do not.
    std::size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    };
    skip();
    if (i >= text.size() || text[i] != '{') return false;
    ++i;
    skip();
    const std::string_view rest = text.substr(i);
    return rest.starts_with("\"Reply\"") || rest.starts_with("\"ReadMore\"");
}

// The error of a broken pipe, with what the child said on its way out.
Error with_stderr(std::string message, const std::string& stderr_text) {
    if (!stderr_text.empty()) message += "\n\nReceived messages from stderr:\n" + stderr_text;
    return Error(std::move(message));
}

// Decodes a waitpid status. A normal exit fills only the code, and death by a signal fills only
// the signal; any other status is an error.
Result<ExitStatus> to_status(int raw) {
    if (WIFEXITED(raw)) return ExitStatus{WEXITSTATUS(raw), std::nullopt};
    if (WIFSIGNALED(raw)) return ExitStatus{std::nullopt, WTERMSIG(raw)};
    return vuq_base::fail("Unexpected wait status " + std::to_string(raw));
}

}  // namespace

namespace detail {

// Lines of one child's standard error, from its reader thread to the conversation end.
struct StderrChannel {
    // Guards lines: the reader thread pushes and the conversation side takes.
    std::mutex mutex;
    std::deque<std::string> lines;
    // Set by the reader after its last push, so whoever sees it true and then calls take gets
    // every line. It is polled by await_stderr_end and finish_wait.
    std::atomic<bool> reader_done{false};

    void push(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
    std::deque<std::string> take() {
        std::lock_guard lock(mutex);
        // Hands over all queued lines and leaves the queue empty, so each line is delivered only
        // once.
        return std::exchange(lines, {});
    }
};

}  // namespace detail

namespace {

// Reads the child's standard error until it closes, so the child never blocks on a full pipe.
void stderr_reader(int fd, std::shared_ptr<detail::StderrChannel> channel) {
    // Holds the bytes after the last line feed, and each pushed line keeps its line feed. For
    // example, reading "ab\ncd" and then end of file pushes "ab\n" and later "cd". The reader owns
    // the read end of the error pipe and closes it itself.
    std::string pending;
    char buffer[kBufferSize];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            VUQ_DEBUG(kTarget, "Cannot read from stderr: {}", vuq_base::files::describe_os_error(errno));
            break;
        }
        if (n == 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            channel->push(pending.substr(0, nl + 1));
            pending.erase(0, nl + 1);
        }
    }
    if (!pending.empty()) channel->push(std::move(pending));
    ::close(fd);
    channel->reader_done = true;
}

}  // namespace

// Returns the override when one is set. Otherwise it reads /proc/self/exe and joins that file's
// directory with kServiceName, so "/a/bin/front" gives "/a/bin/" followed by that name. It panics
// when the link cannot be read.
std::filesystem::path service_executable_path() {
    {
        std::lock_guard lock(g_path_mutex);
        if (g_path_override) return *g_path_override;
    }
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || self.empty()) vuq_base::panic("Failed to get current executable");
    if (!self.has_parent_path()) vuq_base::panic("Failed to get path of current executable");
    return self.parent_path() / kServiceName;
}

void override_service_executable_path(std::filesystem::path path) {
    std::lock_guard lock(g_path_mutex);
    g_path_override = std::move(path);
}

// Renders a command for trace logs: the program, each argument quoted, and each environment entry
// as a (name, value) pair.
DebugNode debug_node(const ProcessCommand& command) {
    std::vector<DebugNode> args;
    for (const auto& arg : command.args) args.push_back(DebugNode::quoted(arg));
    std::vector<DebugNode> env;
    for (const auto& [name, value] : command.env) {
        env.push_back(DebugNode::tuple("", {DebugNode::quoted(name), DebugNode::quoted(value)}));
    }
    return DebugNode::record("Command", {{"program", DebugNode::quoted(command.program.native())},
                                         {"args", DebugNode::list(std::move(args))},
                                         {"env", DebugNode::list(std::move(env))}});
}

DebugNode debug_node(const ExitStatus& status) {
    if (status.code) return DebugNode::tuple("ExitStatus", {DebugNode::atom("exit status: " + std::to_string(*status.code))});
    return DebugNode::tuple("ExitStatus", {DebugNode::atom("signal: " + std::to_string(status.signal.value_or(0)))});
}

// --- RoraravuProcessIO ---------------------------------------------------------------------------

RoraravuProcessIO::RoraravuProcessIO(std::uint32_t pid, int stdin_fd, int stdout_fd,
                                     std::shared_ptr<detail::StderrChannel> stderr_rx)
    : pid_(pid), stdin_fd_(stdin_fd), stdout_fd_(stdout_fd), stderr_rx_(std::move(stderr_rx)) {}

// The descriptors become -1 in the source, so its destructor closes nothing. The pid is copied.
RoraravuProcessIO::RoraravuProcessIO(RoraravuProcessIO&& other) noexcept
    : pid_(other.pid_),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stdout_buffer_(std::move(other.stdout_buffer_)),
      stderr_rx_(std::move(other.stderr_rx_)) {}

RoraravuProcessIO& RoraravuProcessIO::operator=(RoraravuProcessIO&& other) noexcept {
    if (this != &other) {
        close_fds();
        pid_ = other.pid_;
        stdin_fd_ = std::exchange(other.stdin_fd_, -1);
        stdout_fd_ = std::exchange(other.stdout_fd_, -1);
        stdout_buffer_ = std::move(other.stdout_buffer_);
        stderr_rx_ = std::move(other.stderr_rx_);
    }
    return *this;
}

RoraravuProcessIO::~RoraravuProcessIO() { close_fds(); }

// Does a zero-timeout poll on both ends. It returns false when either descriptor is already closed
// here or poll fails. It also returns false when either end reports hang-up, an error or an
// invalid descriptor, as happens after the child has exited.
bool RoraravuProcessIO::connected() const {
    if (stdin_fd_ < 0 || stdout_fd_ < 0) return false;
    pollfd ends[2] = {{stdout_fd_, POLLIN, 0}, {stdin_fd_, POLLOUT, 0}};
    int ready;
    do {
        ready = ::poll(ends, 2, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return false;
    // Output still to be read does not matter: a closed write end is reported as POLLHUP with it.
    constexpr short kGone = POLLHUP | POLLERR | POLLNVAL;
    return (ends[0].revents & kGone) == 0 && (ends[1].revents & kGone) == 0;
}

void RoraravuProcessIO::close_fds() {
    close_fd(stdin_fd_);
    close_fd(stdout_fd_);
}

DebugNode debug_node(const RoraravuProcessIO& io) {
    return DebugNode::record("RoraravuProcessIO", {{"pid", DebugNode::atom(std::to_string(io.pid_))},
                                                   {"stdin", DebugNode::atom(std::to_string(io.stdin_fd_))},
                                                   {"stdout", DebugNode::atom(std::to_string(io.stdout_fd_))}});
}

// Waits at most 500 ms, in 2 ms steps, for the reader thread to finish. It returns at once when
// there is no channel or the reader is already done.
void RoraravuProcessIO::await_stderr_end() {
    // A child that is gone has closed its error pipe too; its last words are worth a moment.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (stderr_rx_ && !stderr_rx_->reader_done && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Concatenates the queued lines, which keep their line feeds, and empties the queue. The result is
// empty when there is no channel.
std::string RoraravuProcessIO::collect_stderr() {
    std::string text;
    if (!stderr_rx_) return text;
    for (auto& line : stderr_rx_->take()) text += line;
    return text;
}

// Drains the queue into debug log entries, one per line, with trailing white space trimmed.
void RoraravuProcessIO::log_stderr() {
    if (!stderr_rx_) return;
    for (const auto& line : stderr_rx_->take()) {
        VUQ_DEBUG(kTarget, "Subprocess STDERR: {}", vuq_base::unicode::trim_end(line));
    }
}

// Serves a line from stdout_buffer_ before reading more, so a buffer holding "a\nb" gives "a\n"
// and keeps "b". Without a deadline the read blocks. With one, each pass polls for at most the
// time left, and TimedOut comes once no time is left.
RoraravuProcessIO::ReadOutcome RoraravuProcessIO::read_line(
    std::string& line, int& error, std::optional<std::chrono::steady_clock::time_point> deadline) {
    char buffer[kBufferSize];
    for (;;) {
        if (const auto nl = stdout_buffer_.find('\n'); nl != std::string::npos) {
            line.assign(stdout_buffer_, 0, nl + 1);
            stdout_buffer_.erase(0, nl + 1);
            return ReadOutcome::Line;
        }
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) return ReadOutcome::TimedOut;
            pollfd entry{stdout_fd_, POLLIN, 0};
            // One poll waits at most 60 000 ms so the value fits an int. The loop then computes
            // the time left again.
            const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
            if (ready < 0 && errno != EINTR) {
                error = errno;
                return ReadOutcome::Failed;
            }
            // A poll that timed out or was interrupted goes round again, and the time left is
            // checked first on that pass.
            if (ready <= 0) continue;
        }
        const ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            return ReadOutcome::Failed;
        }
        if (n == 0) {
            if (stdout_buffer_.empty()) return ReadOutcome::EndOfFile;
            // A last line without a line feed.
            line = std::exchange(stdout_buffer_, {});
            return ReadOutcome::Line;
        }
        stdout_buffer_.append(buffer, static_cast<std::size_t>(n));
    }
}

// Writes the serialized command as one line, then reads lines until they form a Core reply. If the
// write fails, it waits briefly for the child's standard error and adds that text to the error.
Result<Core> RoraravuProcessIO::send_command(const protocol_command& command,
                                             std::optional<std::chrono::milliseconds> limit) {
    std::string buffer;
    if (auto written = command.serialize(buffer); !written) {
        return vuq_base::fail(std::move(written.error()).context("Cannot serialize command"));
    }
    VUQ_TRACE(kTarget, "send: {}", buffer);
    buffer.push_back('\n');
    if (auto sent = vuq_base::files::write_all(stdin_fd_, buffer); !sent) {
        Error cause = std::move(sent.error());
        await_stderr_end();
        return vuq_base::fail(std::move(cause).context(
            with_stderr(service_text("Cannot write to"), collect_stderr()).message()));
    }

    // The deadline is fixed once, so a reply spread over many lines shares one limit.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (limit) deadline = std::chrono::steady_clock::now() + *limit;
    // pending collects lines until expected of them have arrived. chunked is set once a ReadMore
    // has announced a split reply.
    std::vector<std::string> pending;
    std::uint64_t expected = 0;
    bool chunked = false;
    for (;;) {
        std::string line;
        int error = 0;
        switch (read_line(line, error, deadline)) {
        case ReadOutcome::Failed:
            return vuq_base::fail(Error::os(error).context(service_text("Cannot read stdout from")));
        case ReadOutcome::TimedOut:
            // A late reply would be taken for the answer to the next command: this conversation
            // is over, and its child counts as gone at the next liveness check.
            close_fds();
            return vuq_base::fail(fmt::format("No reply from subprocess {} within {} ms", kServiceName, limit->count()));
        case ReadOutcome::EndOfFile: {
            await_stderr_end();
            const std::string collected = collect_stderr();
            const std::string_view said = vuq_base::unicode::trim_end(collected);
            if (!said.empty()) VUQ_DEBUG(kTarget, "Received from subprocess on stderr: {}", said);
            return vuq_base::fail(with_stderr("Connection to subprocess " + std::string(kServiceName) + " lost",
                                              std::string(said)));
        }
        case ReadOutcome::Line: break;
        }
        // Standard error that arrived meanwhile is logged after every line read.
        log_stderr();
        pending.push_back(std::move(line));
        // After a ReadMore with count 3, the lines "ab\n", "c\n" and "d\n" are gathered and joined
        // into "abcd" below.
        if (pending.size() < expected) continue;

        std::string candidate;
        if (chunked) {
            // The service cuts long replies at byte counts: a chunk may end inside a character or
            // with white space that belongs to the text, so only the line feeds go.
            for (auto& chunk : pending) {
                if (chunk.ends_with('\n')) chunk.pop_back();
                candidate += chunk;
            }
        } else {
            // Without a ReadMore, a single line is the reply, trimmed at its end.
            candidate = std::string(vuq_base::unicode::trim_end(pending.front()));
        }
        pending.clear();
        if (!vuq_base::json::is_valid_utf8(candidate)) {
            return vuq_base::fail(Error("stream did not contain valid UTF-8").context(service_text("Cannot read stdout from")));
        }
        VUQ_TRACE(kTarget, "received: {}...", vuq_base::unicode::first_chars(candidate, 64));

        auto response = Response::parse(candidate);
        // A text that fails to parse ends the conversation only when it looks like a reply.
        // Otherwise the next line is read, still under the same deadline.
        if (!response) {
            if (!claims_to_be_response(candidate)) continue;  // stray output of the child
            // Shows at most 200 characters of the text, followed by "..." when it was cut.
            const std::string_view shown = vuq_base::unicode::first_chars(candidate, 200);
            return vuq_base::fail(Error(response.error().text())
                                      .context(fmt::format("Unreadable reply from subprocess {}: {}{}", kServiceName,
                                                           shown, shown.size() < candidate.size() ? "..." : "")));
        }
        // A ReadMore carries no reply yet. Its count says how many of the following lines make up
        // the next response.
        if (auto* more = std::get_if<ReadMore>(&response->value)) {
            expected = more->count;
            chunked = true;
            continue;
        }
        // Any parsed response that is not a ReadMore is taken as the Core reply.
        return std::get<Core>(std::move(response->value));
    }
}

// --- RoraravuProcess -----------------------------------------------------------------------------

ProcessCommand RoraravuProcess::command(const std::filesystem::path& working_dir) {
    // Runs the service executable with the arguments "stdin" and the working directory, and adds
    // no environment variables.
    return ProcessCommand{service_executable_path(), {"stdin", working_dir.native()}, {}};
}

void RoraravuProcess::set_debug_env(ProcessCommand& command, const std::string& g_debug, const std::string& gst_debug,
                                    const std::string& g_messages_debug) {
    // Only non-empty texts become variables. For an empty one, whatever the front end's own
    // environment holds is passed on.
    if (!g_debug.empty()) command.env.emplace_back("G_DEBUG", g_debug);
    if (!gst_debug.empty()) command.env.emplace_back("GST_DEBUG", gst_debug);
    if (!g_messages_debug.empty()) command.env.emplace_back("G_MESSAGES_DEBUG", g_messages_debug);
}

Result<RoraravuProcess> RoraravuProcess::spawn(const ProcessCommand& command) {
    VUQ_TRACE(kTarget, "Subprocess: {}", debug_node(command).text());
    // Writing to a child that is gone must be an error of the write, not the end of the front end.
    static std::once_flag ignore_sigpipe;
    std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });

    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    auto close_all = [&] {
        for (int* pipe : {in, out, err}) {
            close_fd(pipe[0]);
            close_fd(pipe[1]);
        }
    };
    // O_CLOEXEC keeps the pipe ends out of other programs started by exec, including other
    // children spawned meanwhile, so end of file can reach the front end. dup2 in the child clears
    // the flag on descriptors 0, 1 and 2.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        const int error = errno;
        close_all();
        return vuq_base::fail(Error::os(error).context(service_text("Cannot start")));
    }

    // argv[0] is the program path. args_text owns the strings that argv points into, so it must
    // live until posix_spawn returns.
    std::vector<std::string> args_text{command.program.native()};
    args_text.insert(args_text.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (auto& arg : args_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The child's environment is the parent's, minus every name set in command.env, followed by
    // command.env. With GST_DEBUG=1 in the parent and GST_DEBUG=3 in the command, only GST_DEBUG=3
    // is passed.
    std::set<std::string> replaced;
    for (const auto& [name, value] : command.env) replaced.insert(name);
    std::vector<std::string> env_text;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!replaced.contains(std::string(text.substr(0, text.find('='))))) env_text.emplace_back(text);
    }
    for (const auto& [name, value] : command.env) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // The child starts with the default signal handling and no blocked signals, whatever the
    // front end's threads have set up for themselves.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    // Ignored signals stay ignored across exec. Listing SIGPIPE here keeps the child from
    // inheriting the front end's ignoring of it.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (command.own_process_group) {
        // Process group 0 makes the child the leader of a new group whose id is its pid. release
        // then signals that whole group.
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = 0;
    const int started = ::posix_spawn(&pid, command.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child-side ends are closed at once, so the read ends here report end of file once the
    // child and whatever it started have closed their copies.
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    // posix_spawn returns its error number rather than setting errno.
    if (started != 0) {
        close_all();
        return vuq_base::fail(Error::os(started).context(service_text("Cannot start")));
    }
    VUQ_TRACE(kTarget, "Subprocess started pid={}", pid);

    // The channel is shared by the reader thread, the IO object and the process. The thread gets
    // the read end of the error pipe.
    auto channel = std::make_shared<detail::StderrChannel>();
    std::thread reader = vuq_base::spawn_named_thread("stderr-reader", [fd = err[0], channel] { stderr_reader(fd, channel); });
    RoraravuProcessIO io(static_cast<std::uint32_t>(pid), in[1], out[0], channel);
    RoraravuProcess process(static_cast<std::uint32_t>(pid), std::move(reader), std::move(channel), std::move(io));
    process.own_group_ = command.own_process_group;
    return process;
}

RoraravuProcess::RoraravuProcess(std::uint32_t pid, std::thread stderr_thread,
                                 std::shared_ptr<detail::StderrChannel> stderr_done, RoraravuProcessIO io)
    : pid_(pid),
      reaped_(false),
      stderr_thread_(std::move(stderr_thread)),
      stderr_done_(std::move(stderr_done)),
      process_io_(std::move(io)) {}

// The source is marked reaped and its IO emptied, so its destructor neither kills nor waits for
// the child.
RoraravuProcess::RoraravuProcess(RoraravuProcess&& other) noexcept
    : pid_(other.pid_),
      reaped_(std::exchange(other.reaped_, true)),
      own_group_(other.own_group_),
      stderr_thread_(std::move(other.stderr_thread_)),
      stderr_done_(std::move(other.stderr_done_)),
      process_io_(std::move(other.process_io_)) {
    // Moving out of an optional leaves it engaged, so reset makes it empty.
    other.process_io_.reset();
}

RoraravuProcess& RoraravuProcess::operator=(RoraravuProcess&& other) noexcept {
    if (this != &other) {
        // The process held so far is killed and reaped before the other is taken over.
        release();
        pid_ = other.pid_;
        reaped_ = std::exchange(other.reaped_, true);
        own_group_ = other.own_group_;
        stderr_thread_ = std::move(other.stderr_thread_);
        stderr_done_ = std::move(other.stderr_done_);
        process_io_ = std::move(other.process_io_);
        other.process_io_.reset();
    }
    return *this;
}

RoraravuProcess::~RoraravuProcess() { release(); }

namespace {

// The processes below `root`, read from /proc: each one's parent is the fourth field of its stat
// line, after the name in parentheses.
std::vector<pid_t> descendants_of(pid_t root) {
    // A process that ends during the scan has no readable stat line and is skipped. Errors of the
    // directory scan are ignored.
    std::vector<std::pair<pid_t, pid_t>> parents;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().native();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        // The last ')' is used because the name itself may contain parentheses or spaces.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        long parent = 0;
        if (fields >> state >> parent) parents.emplace_back(static_cast<pid_t>(std::stol(name)), static_cast<pid_t>(parent));
    }
    // Walks the (pid, parent) pairs breadth-first, and found grows while it is walked. With root
    // 10 and pairs 11→10, 12→11 and 13→5, found becomes 10, 11, 12, and the function returns 11
    // and 12.
    std::vector<pid_t> found{root};
    for (std::size_t at = 0; at < found.size(); ++at) {
        for (const auto& [pid, parent] : parents) {
            if (parent == found[at]) found.push_back(pid);
        }
    }
    found.erase(found.begin());
    return found;
}

}  // namespace

// Scans the process and all its descendants, one /proc fd directory each. It returns the regular
// files open in any mode other than read-only, each path once, in the order they are found.
std::vector<std::filesystem::path> files_open_for_writing(std::uint32_t pid) {
    std::vector<pid_t> processes{static_cast<pid_t>(pid)};
    for (const pid_t started : descendants_of(static_cast<pid_t>(pid))) processes.push_back(started);
    std::vector<std::filesystem::path> found;
    for (const pid_t process : processes) {
        const std::filesystem::path proc = "/proc/" + std::to_string(process);
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(proc / "fd", ignored)) {
            // The access mode is the last octal digits of the "flags:" line.
            std::ifstream info(proc / "fdinfo" / entry.path().filename());
            std::string line;
            int flags = -1;
            while (std::getline(info, line)) {
                if (line.starts_with("flags:")) flags = static_cast<int>(std::strtol(line.c_str() + 6, nullptr, 8));
            }
            // When there is no flags line, as for a descriptor closed meanwhile, flags stays -1
            // and the entry is skipped.
            if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) continue;
            struct stat opened {};
            // stat follows the fd link to the open file itself, whose device and inode are
            // compared below.
            if (::stat(entry.path().c_str(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
            std::error_code error;
            const std::filesystem::path path = std::filesystem::read_symlink(entry.path(), error);
            // Only a file that its path still names: not one removed since, nor memory that only
            // looks like a file.
            struct stat named {};
            if (error || !path.is_absolute() || ::lstat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
                named.st_ino != opened.st_ino) {
                continue;
            }
            if (std::find(found.begin(), found.end(), path) == found.end()) found.push_back(path);
        }
    }
    return found;
}

// Unless the child is already reaped: when it leads its own group, its descendants are listed
// first. SIGKILL then goes to the group, or to the single pid, with "no such process" treated as
// gone, and then to each listed descendant. After that it waits up to kReapLimit, and any other
// kill or wait error panics.
void RoraravuProcess::release() {
    if (!reaped_) {
        // A group leader takes what it started along, also the commands it runs in groups of
        // their own (a dump's gst-inspect-1.0): they are found before the kill, while they are
        // still its descendants. One that has ended already is simply not there.
        const std::vector<pid_t> started = own_group_ ? descendants_of(static_cast<pid_t>(pid_)) : std::vector<pid_t>{};
        // A negative pid makes kill signal every process in that group.
        const pid_t target = own_group_ ? -static_cast<pid_t>(pid_) : static_cast<pid_t>(pid_);
        if (::kill(target, SIGKILL) != 0 && errno != ESRCH) {
            vuq_base::panic("Cannot kill subprocess vuq_roraravu_service on cleanup");
        }
        for (const pid_t pid : started) ::kill(pid, SIGKILL);
        // wait_for marks the process reaped when it collects the child. A time-out leaves reaped_
        // false until it is set below.
        auto waited = wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kReapLimit));
        if (!waited) vuq_base::panic("Cannot wait for subprocess vuq_roraravu_service on cleanup");
        if (!*waited) {
            VUQ_WARN(kTarget, "Subprocess {} pid={} did not end within {} s of SIGKILL; left behind", kServiceName, pid_,
                     kReapLimit.count());
        }
    }
    // The reader ends by itself once the dead child's error pipe closes.
    if (stderr_thread_.joinable()) stderr_thread_.detach();
    process_io_.reset();
    reaped_ = true;
}

// Hands the IO out once; later calls get an empty optional. The process still owns the pid and
// kills the child on release.
std::optional<RoraravuProcessIO> RoraravuProcess::take_process_io() { return std::exchange(process_io_, std::nullopt); }

// Marks the child reaped, then ends the reader thread. An unbounded wait joins the thread, which
// lasts until the error pipe closes. A bounded wait waits up to 1 s in 2 ms steps, joins only if
// the reader has finished, and otherwise detaches it.
void RoraravuProcess::finish_wait(bool bounded) {
    reaped_ = true;
    if (!stderr_thread_.joinable()) return;
    // A program the child started may still hold its error pipe open; a bounded wait does not
    // wait for that.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (bounded && !stderr_done_->reader_done && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!bounded || stderr_done_->reader_done) {
        stderr_thread_.join();
    } else {
        stderr_thread_.detach();
    }
}

// A blocking waitpid, retried on EINTR. A process that is already reaped gives ECHILD without
// calling waitpid.
Result<ExitStatus> RoraravuProcess::wait() {
    if (reaped_) return vuq_base::fail(Error::os(ECHILD).context(service_text("Cannot wait for")));
    int raw = 0;
    pid_t got;
    do {
        got = ::waitpid(static_cast<pid_t>(pid_), &raw, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return vuq_base::fail(Error::last_os_error().context(service_text("Cannot wait for")));
    finish_wait(false);
    return to_status(raw);
}

// Checks with WNOHANG every 5 ms until limit has passed. An empty optional means the child is
// still running and can be waited for again. A zero limit still checks once before giving up.
Result<std::optional<ExitStatus>> RoraravuProcess::wait_for(std::chrono::milliseconds limit) {
    if (reaped_) return vuq_base::fail(Error::os(ECHILD).context(service_text("Cannot wait for")));
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int raw = 0;
        const pid_t got = ::waitpid(static_cast<pid_t>(pid_), &raw, WNOHANG);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return vuq_base::fail(Error::last_os_error().context(service_text("Cannot wait for")));
        if (got == static_cast<pid_t>(pid_)) {
            finish_wait(true);
            auto status = to_status(raw);
            if (!status) return vuq_base::fail(std::move(status.error()));
            return std::optional<ExitStatus>(*status);
        }
        if (std::chrono::steady_clock::now() >= end) return std::optional<ExitStatus>();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace vuq_roraravu::roraravuprocess
