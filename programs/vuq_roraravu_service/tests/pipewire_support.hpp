#pragma once
// A private PipeWire daemon for tests: the daemon, its session manager and, when asked, its
// PulseAudio server (pipewire-pulse), each a program of the test's own in a folder of the test's.
//
//   pipewire_test::PrivatePipeWire pipewire(dir, "", true);   // on a D-Bus bus of its own
//   box.set_env("PULSE_SERVER", pipewire.pulse_server());
//   pipewire.pulse().signal(SIGSTOP);                        // the sound server stops answering

#include <vuq_gst_test/session_bus.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pipewire_test {

using namespace std::chrono_literals;

// A program of the test's own, ended (by its id) when the object goes or the test dies. Its
// standard input is a pipe the test writes to.
class Spawned {
public:
    Spawned(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            const std::filesystem::path& output) {
        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(input[0], 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            std::vector<char*> argv;
            for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(input[0]);
        input_ = input[1];
    }
    ~Spawned() {
        ::close(input_);
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::kill(pid_, SIGCONT);  // a stopped program gets its SIGTERM once it runs again
        int status = 0;
        for (int i = 0; i < 300 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    // Sends `sig` (SIGSTOP, SIGCONT) to the program.
    void signal(int sig) const {
        if (pid_ > 0) ::kill(pid_, sig);
    }

    void write_input(const std::string& text) { ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size())); }

private:
    pid_t pid_ = -1;
    int input_ = -1;
};

inline bool on_path(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The id of the PipeWire node named `name`, once the daemon lists it.
inline std::optional<std::string> node_id(const std::filesystem::path& runtime, const std::string& name) {
    const std::string command = "XDG_RUNTIME_DIR='" + runtime.string() + "' pw-cli ls Node 2>/dev/null";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string text;
        char buffer[4096];
        while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
        if (pipe != nullptr) ::pclose(pipe);
        // Each object is a line "id N, type ..." followed by its properties.
        std::istringstream lines(text);
        std::string line;
        std::string id;
        const std::regex object("^\\s*id (\\d+), type PipeWire:Interface:Node");
        while (std::getline(lines, line)) {
            std::smatch match;
            if (std::regex_search(line, match, object)) {
                id = match[1].str();
            } else if (line.find("node.name = \"" + name + "\"") != std::string::npos && !id.empty()) {
                return id;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

// Waits until `path` exists, for at most a minute: a daemon starting on a loaded machine takes seconds.
inline bool wait_for_path(const std::filesystem::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    return std::filesystem::exists(path);
}

// A PipeWire daemon with its session manager, and its PulseAudio server when `with_pulse`, all in
// `dir`, on the D-Bus session bus at `bus_address` (the session manager needs one), or on a bus of
// its own when that is empty.
class PrivatePipeWire {
public:
    PrivatePipeWire(const std::filesystem::path& dir, const std::string& bus_address, bool with_pulse = false)
        : dir_(dir), runtime_(dir_ / "runtime"),
          env_{{"XDG_RUNTIME_DIR", runtime_.string()}, {"HOME", dir_.string()},
               {"XDG_CONFIG_HOME", (dir_ / "config").string()}, {"XDG_STATE_HOME", (dir_ / "state").string()}} {
        std::filesystem::create_directories(runtime_);
        std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
        std::string address = bus_address;
        if (address.empty()) {
            bus_ = vuq_gst_test::SessionBus::start();
            if (!bus_) return;
            address = bus_->address();
        }
        env_["DBUS_SESSION_BUS_ADDRESS"] = address;
        daemon_.emplace(std::vector<std::string>{"pipewire"}, env_, dir_ / "pipewire.log");
        if (!wait_for_path(socket())) return;
        session_manager_.emplace(std::vector<std::string>{"wireplumber"}, env_, dir_ / "wireplumber.log");
        if (with_pulse) {
            pulse_.emplace(std::vector<std::string>{"pipewire-pulse"}, env_, dir_ / "pipewire-pulse.log");
            wait_for_path(pulse_socket());
        }
    }

    static bool installed() { return on_path("pipewire") && on_path("wireplumber") && on_path("pw-cli"); }
    static bool pulse_installed() { return installed() && on_path("pipewire-pulse") && on_path("dbus-daemon"); }
    bool running() const { return std::filesystem::exists(socket()); }
    std::filesystem::path socket() const { return runtime_ / "pipewire-0"; }
    std::filesystem::path pulse_socket() const { return runtime_ / "pulse" / "native"; }
    // The server address a PulseAudio client takes from PULSE_SERVER.
    std::string pulse_server() const { return "unix:" + pulse_socket().string(); }
    // The PulseAudio server; only with `with_pulse`.
    Spawned& pulse() { return *pulse_; }
    const std::map<std::string, std::string>& env() const { return env_; }
    std::filesystem::path log(const std::string& name) const { return dir_ / (name + ".log"); }
    // The id of the node named `name`, once the daemon lists it.
    std::optional<std::string> node(const std::string& name) const { return node_id(runtime_, name); }

private:
    std::filesystem::path dir_;
    std::filesystem::path runtime_;
    std::map<std::string, std::string> env_;
    // Ended in the reverse order: the PulseAudio server first, the bus last.
    std::optional<vuq_gst_test::SessionBus> bus_;
    std::optional<Spawned> daemon_;
    std::optional<Spawned> session_manager_;
    std::optional<Spawned> pulse_;
};

} // namespace pipewire_test
