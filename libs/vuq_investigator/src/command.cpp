// External commands whose output a support report carries, and the service's two dumps.

#include "vuq_base/files.hpp"
#include "vuq_base/logging.hpp"
#include "vuq_investigator/misc.hpp"
#include "vuq_investigator/proc_dir.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process environment, read by child_environment when the child inherits it.
extern char** environ;

namespace vuq_investigator::misc {

using vuq_base::Error;
using vuq_base::Result;
using vuq_base::fail;
namespace files = vuq_base::files;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "vuq_investigator::misc";

// Lossy conversion leaves the text unchanged only when it is already valid UTF-8.
bool is_utf8(std::string_view text) { return vuq_base::lossy_utf8(text) == text; }

// The character right after the name must be '=', so "PATHX=..." does not match PATH; the first
// matching entry wins.
std::optional<std::string> env_value(const std::vector<std::string>& environment, std::string_view name) {
    for (const std::string& entry : environment) {
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

// The program as the child's PATH finds it (a name with a slash is taken as it is).
Result<std::string> find_program(const std::string& program, const std::vector<std::string>& environment) {
    if (program.find('/') != std::string::npos) return program;
    std::optional<std::string> search = env_value(environment, "PATH");
    if (!search) {
        // Without PATH, the system default from confstr is used. Its size includes the terminating
        // NUL, which the resize removes. A size of 0 yields an empty string, so only "./program"
        // is tried.
        size_t size = confstr(_CS_PATH, nullptr, 0);
        std::string fallback(size, '\0');
        confstr(_CS_PATH, fallback.data(), size);
        fallback.resize(size > 0 ? size - 1 : 0);
        search = fallback;
    }
    int error = ENOENT;
    size_t start = 0;
    // A trailing ':' leaves one more empty component, which is tried as "."; start then passes the
    // end and the loop stops.
    while (start <= search->size()) {
        size_t end = search->find(':', start);
        if (end == std::string::npos) end = search->size();
        std::string dir = search->substr(start, end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
            error = EACCES;
        }
        start = end + 1;
    }
    return fail(Error::os(error));
}

// Opens a dump file for appending and writes the header line into it.
Result<int> open_dump(const fs::path& path, std::string_view header) {
    // O_NONBLOCK: a FIFO in the file's place fails at once instead of holding the open.
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return fail(Error::last_os_error());
    // The descriptor is closed on failure; on success the caller owns it.
    if (auto written = vuq_base::files::write_all(fd, header); !written) {
        close(fd);
        return fail(std::move(written.error()));
    }
    return fd;
}

// The program is looked up with the child's environment, so a PATH set through env() is used. The
// exit status is not inspected: a command that ends counts as success, and only a timeout or a
// failure to start or wait fails.
Result<void> run_into(const Command& command, int out, int err) {
    const std::string start_error = fmt::format("Cannot start {}", files::quoted(command.program()));
    std::vector<std::string> environment = command.child_environment();
    auto executable = find_program(command.program(), environment);
    if (!executable) return fail(std::move(executable.error()).context(start_error));

    std::vector<char*> argv;
    // The strings live in args_ and `environment`, which outlive posix_spawn.
    for (const std::string& a : command.args()) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child writes its standard output and error into the dump files; the parent's copies are
    // closed by exec_and_dump.
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    if (command.directory()) posix_spawn_file_actions_addchdir_np(&actions, command.directory()->c_str());
    // The child starts with no blocked signals and default SIGPIPE, whatever this thread has.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A group of its own, so that a command that overruns its limit goes with what it started.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = 0;
    int spawned = posix_spawn(&pid, executable->c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error number instead of setting errno.
    if (spawned != 0) return fail(Error::os(spawned).context(start_error));

    const auto deadline = std::chrono::steady_clock::now() + command.limit();
    // The poll interval goes 1, 2, 4, ... 32 ms, then stays at 50 ms.
    auto pause = std::chrono::milliseconds(1);
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) return {};
        if (ended < 0 && errno != EINTR) {
            return fail(
                Error::last_os_error().context(fmt::format("Cannot wait for {}", files::quoted(command.program()))));
        }
        // The deadline is checked only after waitpid, so a child that ends right at the limit
        // still counts as finished.
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    // Kills the whole group, then waits without WNOHANG so the child is reaped, retrying on EINTR.
    kill(-pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // For a 30 s limit the message reads "... did not end within 30 s and was stopped".
    const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(command.limit()).count();
    return fail(fmt::format("{} did not end within {} s and was stopped", files::quoted(command.program()), seconds));
}

// For program "/usr/bin/nvidia-smi" the dumps are nvidia-smi_stdout.txt and nvidia-smi_stderr.txt.
// Both files are appended to and start with the command's text line.
Result<void> exec_and_dump(const Command& command) {
    const fs::path& dir = proc_dir::proc_dir();
    // Only the last component names the files, so that they stay in the run directory.
    const std::string name = fs::path(command.program()).filename().native();
    const std::string header = command.to_text() + "\n";
    auto out = open_dump(dir / (name + "_stdout.txt"), header);
    if (!out) return fail(std::move(out.error()));
    auto err = open_dump(dir / (name + "_stderr.txt"), header);
    if (!err) {
        close(*out);
        return fail(std::move(err.error()));
    }
    Result<void> ran = run_into(command, *out, *err);
    close(*out);
    close(*err);
    return ran;
}

} // namespace

// The program is also args_[0], the child's argv[0].
Command::Command(std::string program) : program_(std::move(program)) { args_.push_back(program_); }

Command& Command::arg(std::string value) {
    args_.push_back(std::move(value));
    return *this;
}

Command& Command::env(std::string name, std::string value) {
    env_[std::move(name)] = std::move(value);
    return *this;
}

// After env_clear the child starts with an empty environment, so a removal only drops any
// override. Otherwise a nullopt entry keeps the inherited variable out, and child_environment adds
// nothing for it.
Command& Command::env_remove(std::string name) {
    if (clear_) {
        env_.erase(name);
    } else {
        env_[std::move(name)] = std::nullopt;
    }
    return *this;
}

// Earlier env() settings are dropped too; later ones fill the empty environment.
Command& Command::env_clear() {
    clear_ = true;
    env_.clear();
    return *this;
}

Command& Command::current_dir(fs::path directory) {
    directory_ = std::move(directory);
    return *this;
}

Command& Command::time_limit(std::chrono::milliseconds limit) {
    limit_ = limit;
    return *this;
}

// Builds shell-like text in this order: an optional "cd ... &&" prefix, "env -i" or one "env" with
// "-u NAME" for each removal, NAME=value assignments, the program in brackets when it differs from
// argv[0], then the quoted arguments.
std::string Command::to_text() const {
    std::string text;
    if (directory_) text += fmt::format("cd {} && ", files::quoted(directory_->native()));
    if (clear_) {
        text += "env -i ";
    } else {
        bool removes = false;
        for (const auto& [name, value] : env_) {
            if (value) continue;
            if (!removes) text += "env ";
            removes = true;
            text += fmt::format("-u {} ", name);
        }
    }
    for (const auto& [name, value] : env_) {
        if (value) text += fmt::format("{}={} ", name, files::quoted(*value));
    }
    if (program_ != args_.front()) text += fmt::format("[{}] ", files::quoted(program_));
    for (size_t i = 0; i < args_.size(); ++i) {
        if (i > 0) text += ' ';
        text += files::quoted(args_[i]);
    }
    return text;
}

// Inherited entries are kept unless env_ names them, whether set or removed; then every set value
// is appended. An inherited entry without '=' is matched by its whole text.
std::vector<std::string> Command::child_environment() const {
    std::vector<std::string> environment;
    if (!clear_) {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            std::string_view text = *entry;
            size_t eq = text.find('=');
            std::string name(text.substr(0, eq));
            if (env_.contains(name)) continue;
            environment.emplace_back(text);
        }
    }
    for (const auto& [name, value] : env_) {
        if (value) environment.push_back(name + "=" + *value);
    }
    return environment;
}

// Failures end as warnings only; the caller learns nothing.
void exec_cmd_and_dump_pipes(Command command) {
    if (auto done = exec_and_dump(command); !done) {
        VUQ_WARN(kTarget, "Cannot execute command: {}", done.error().full_text());
    }
}

// GST_PLUGIN_SCANNER is used when it is set and valid UTF-8, otherwise GST_PLUGIN_SCANNER_1_0. The
// scanner's directory is put in front of PATH.
void dump_plugin_register(std::string_view log_target) {
    const fs::path registry = proc_dir::proc_dir() / "registry.bin";
    Command command("gst-inspect-1.0");

    // gst-inspect comes with the plug-in scanner (in a bundle, beside it): look there first.
    const char* scanner = std::getenv("GST_PLUGIN_SCANNER");
    if (scanner == nullptr || !is_utf8(scanner)) scanner = std::getenv("GST_PLUGIN_SCANNER_1_0");
    if (scanner != nullptr && !is_utf8(scanner)) scanner = nullptr;
    std::optional<std::string> scanner_dir;
    if (scanner != nullptr && *scanner != '\0') {
        fs::path parent = fs::path(scanner).parent_path();
        // A bare file name has no parent, so no directory is added and the warning is logged.
        if (!parent.empty()) scanner_dir = vuq_base::lossy_utf8(parent.native()) + "/";
    }
    if (!scanner_dir) {
        VUQ_WARN(log_target, "Cannot determine path to gst-inspect");
    } else {
        const char* path = std::getenv("PATH");
        if (path != nullptr && is_utf8(path)) {
            command.env("PATH", *scanner_dir + ":" + path);
        } else {
            command.env("PATH", *scanner_dir);
        }
    }
    command.env("GST_DEBUG", "3").env("GST_REGISTRY", registry.native()).arg("-a");

    // The registry file is removed before the run so gst-inspect builds a fresh one, and after it
    // so no registry is left in the run directory.
    unlink(registry.c_str());
    exec_cmd_and_dump_pipes(std::move(command));
    unlink(registry.c_str());
}

// A function that fits ArchiveHook; nvidia-smi is stopped after 30 s.
void dump_report_files() {
    create_sysinfo_dump();
    exec_cmd_and_dump_pipes(Command("nvidia-smi").arg("--query").time_limit(std::chrono::seconds(30)));
}

} // namespace vuq_investigator::misc
