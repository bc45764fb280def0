#pragma once
// Drives the built service binary as a child process: a fresh HOME and XDG folders in a temporary
// directory, pipes on its standard streams, line reads with a time limit.
//
//   shell_test::Sandbox box;                       // removed again at the end of the test
//   auto child = box.start({"stdin", box.run_dir()});
//   child.send("\"GetProtocolVersion\"");
//   EXPECT_EQ(child.read_line(), R"({"Reply":{"GetProtocolVersion":6}})");
//   child.close_stdin();
//   EXPECT_EQ(child.wait(), 1);

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "run_support_fixtures.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace shell_test {

inline const char* service_binary() { return VUQ_SERVICE_BINARY; }

using vuq_test::read_file;
using vuq_test::write_file;

// The compact protocol form of a pretty JSON text: white space outside strings removed.
inline std::string compact(const std::string& pretty) {
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < pretty.size(); ++i) {
        const char c = pretty[i];
        if (in_string) {
            out += c;
            if (c == '\\' && i + 1 < pretty.size()) {
                out += pretty[++i];
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\n') {
            out += c;
        }
    }
    return out;
}

// The entries of a folder, sorted.
inline std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The resident size of a process (VmRSS), in bytes.
inline std::size_t resident_size(pid_t pid) {
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

class Child {
public:
    Child(pid_t pid, int in, int out, int err) : pid_(pid), in_(in), out_(out), err_(err) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& o) noexcept
        : pid_(std::exchange(o.pid_, -1)), in_(std::exchange(o.in_, -1)), out_(std::exchange(o.out_, -1)),
          err_(std::exchange(o.err_, -1)), out_buffer_(std::move(o.out_buffer_)), err_text_(std::move(o.err_text_)),
          status_(o.status_) {}
    ~Child() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
        for (int fd : {in_, out_, err_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    void send(const std::string& line) {
        if (!try_write(line + "\n")) ADD_FAILURE() << "cannot write to the service";
    }
    void write_raw(const std::string& bytes) {
        if (!try_write(bytes)) ADD_FAILURE() << "cannot write to the service";
    }
    // False when the service no longer reads its input.
    bool try_write(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    void close_stdin() {
        ::close(in_);
        in_ = -1;
    }

    // The limits are generous: on a loaded 2-core machine a Start with a software encoder or a
    // system dump takes many seconds, and a test never waits for a limit to pass.
    // One line of standard output without its line feed; none at the end or after the time limit.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const auto nl = out_buffer_.find('\n'); nl != std::string::npos) {
                std::string line = out_buffer_.substr(0, nl);
                out_buffer_.erase(0, nl + 1);
                return line;
            }
            if (!fill(out_, out_buffer_, deadline)) return std::nullopt;
        }
    }

    // One whole reply: a single line, or the chunk lines a {"ReadMore":n} announces, joined.
    std::optional<std::string> read_reply(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        auto line = read_line(limit);
        if (!line || !line->starts_with(R"({"ReadMore":)")) return line;
        const int chunks = std::atoi(line->c_str() + 12);
        std::string whole;
        for (int i = 0; i < chunks; ++i) {
            auto chunk = read_line(limit);
            if (!chunk) return std::nullopt;
            whole += *chunk;
        }
        return whole;
    }

    // Everything left on standard output until it closes.
    std::string read_rest(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (fill(out_, out_buffer_, deadline)) {
        }
        return std::exchange(out_buffer_, {});
    }

    // The exit status (128 + signal for a signal); -1 after the time limit.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        if (status_) return *status_;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int st = 0;
            const pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return *status_;
            }
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Standard error until it closes (call after wait).
    std::string stderr_text() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (fill(err_, err_text_, deadline)) {
        }
        return err_text_;
    }

    void signal(int sig) { ::kill(pid_, sig); }
    pid_t pid() const { return pid_; }

private:
    static bool fill(int fd, std::string& buffer, std::chrono::steady_clock::time_point deadline) {
        if (fd < 0) return false;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r <= 0) continue;
            char chunk[65536];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
    }

    pid_t pid_;
    int in_, out_, err_;
    std::string out_buffer_;
    std::string err_text_;
    std::optional<int> status_;
};

class Sandbox {
public:
    Sandbox() {
        char pattern[] = "/tmp/vuq_shell_test_XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr) std::abort();
        root_ = made;
        // A service that has ended closes its input: writing then fails instead of ending the test.
        ::signal(SIGPIPE, SIG_IGN);
        std::filesystem::create_directories(home() / ".config");
        env_["HOME"] = home().native();
        env_["XDG_CONFIG_HOME"] = (root_ / "xdg_config").native();
        env_["XDG_DATA_HOME"] = (root_ / "xdg_data").native();
        env_["XDG_CACHE_HOME"] = (root_ / "xdg_cache").native();
        env_["PATH"] = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
        env_["LANG"] = "C.UTF-8";
        // The sanitizer build's settings (suppressions) apply to the child as to the test.
        for (const char* name : {"LSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) env_[name] = value;
        }
    }
    ~Sandbox() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::string run_dir() const { return (root_ / "run").native(); }
    std::filesystem::path config_file() const {
        return root_ / "xdg_config" / "vuqroraravuservice" / "vuq_roraravu_service.json";
    }
    std::filesystem::path autostart_file() const {
        return home() / ".config" / "autostart" / "VUQ Roraravu Service.desktop";
    }
    void set_env(const std::string& name, const std::string& value) { env_[name] = value; }

    Child start(const std::vector<std::string>& args) const {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            std::abort();
        }
        std::vector<std::string> env_text;
        for (const auto& [k, v] : env_) env_text.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_text{service_binary()};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);

        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        return Child(pid, in[1], out[0], err[0]);
    }

    // Runs a one-shot command line to its end: exit status, standard output, standard error.
    struct Ran {
        int status;
        std::string out;
        std::string err;
    };
    // Outside stdin mode the service first tells where its log is; `out` is what follows.
    Ran run(const std::vector<std::string>& args) const {
        Child child = start(args);
        child.close_stdin();
        std::string out = child.read_rest();
        if (out.starts_with("Log is written to '")) out.erase(0, out.find('\n') + 1);
        const int status = child.wait();
        return Ran{status, out, child.stderr_text()};
    }

private:
    std::filesystem::path root_;
    std::map<std::string, std::string> env_;
};

// The folder the recordings of a test write into.
inline std::filesystem::path out_folder(const Sandbox& box) {
    auto folder = box.root() / "out";
    std::filesystem::create_directories(folder);
    return folder;
}

} // namespace shell_test
