#pragma once
// Test support: the desktop-portal stand-in on a private session bus of its own (with nothing of
// the machine's on it), answering as a scenario text says.
//
//   auto portal = portal_test::Standin::start("start=status:1\n");
//   portal->use_bus();                     // DBUS_SESSION_BUS_ADDRESS of this process
//   ...
//   EXPECT_EQ(portal->calls("ScreenCast.CreateSession").size(), 1u);
//
// The bus and the stand-in end with the object, or with the test process at the latest.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <vuq_gst_test/session_bus.hpp>

#include "run_support_fixtures.hpp"

namespace portal_test {

using vuq_test::read_file;

inline void write_file_atomically(const std::filesystem::path& path, const std::string& text) {
    const auto temporary = path.string() + ".tmp";
    std::ofstream(temporary, std::ios::binary) << text;
    std::filesystem::rename(temporary, path);
}

// A folder of the test's own under /tmp, removed when it goes.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/vuq_portal_test_XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr) std::abort();
        path_ = made;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class Standin {
public:
    // Starts a private bus with the stand-in on it; with `own_name` false the bus has no
    // portal at all. Nothing when the bus does not come up or the stand-in is not on it within a
    // minute.
    static std::unique_ptr<Standin> start(const std::string& scenario, bool own_name = true) {
        std::unique_ptr<Standin> standin(new Standin());
        standin->set_scenario(scenario);
        standin->bus_ = vuq_gst_test::SessionBus::start();
        if (!standin->bus_) return nullptr;
        std::vector<std::string> env_text{"DBUS_SESSION_BUS_ADDRESS=" + standin->bus_->address()};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (!std::string_view(*entry).starts_with("DBUS_SESSION_BUS_ADDRESS=")) env_text.push_back(*entry);
        }
        std::vector<char*> envp;
        for (auto& entry : env_text) envp.push_back(entry.data());
        envp.push_back(nullptr);
        int lifeline[2];
        if (::pipe2(lifeline, O_CLOEXEC) != 0) return nullptr;
        const std::string scenario_path = standin->scenario_path().string();
        const std::string log_path = standin->log_path().string();
        const std::string ready_path = standin->ready_path().string();
        const std::string output_path = (standin->dir_.path() / "standin.log").string();
        const pid_t pid = ::fork();
        if (pid < 0) return nullptr;
        if (pid == 0) {
            // The stand-in watches descriptor 3 and ends when the test's end of it closes.
            if (lifeline[0] == 3) {
                ::fcntl(3, F_SETFD, 0);
            } else {
                ::dup2(lifeline[0], 3);
            }
            const int output = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(output, 1);
            ::dup2(output, 2);
            std::vector<std::string> args{VUQ_PORTAL_STANDIN, "--scenario", scenario_path, "--log", log_path,
                                          "--ready", ready_path, "--lifeline", "3"};
            if (!own_name) args.push_back("--no-name");
            std::vector<char*> argv;
            for (auto& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(lifeline[0]);
        standin->pid_ = pid;
        standin->lifeline_ = lifeline[1];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(standin->ready_path())) {
            if (std::chrono::steady_clock::now() > deadline) return nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::string address = read_file(standin->ready_path());
        while (!address.empty() && address.back() == '\n') address.pop_back();
        standin->address_ = address;
        return standin;
    }

    ~Standin() {
        restore_bus();
        if (lifeline_ >= 0) ::close(lifeline_);
        if (pid_ > 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            int status = 0;
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    Standin(const Standin&) = delete;
    Standin& operator=(const Standin&) = delete;

    const std::string& address() const { return address_; }
    const std::filesystem::path& dir() const { return dir_.path(); }

    // Makes this process use the private bus (until the object goes).
    void use_bus() {
        if (!saved_) {
            const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
            old_address_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
            saved_ = true;
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }

    // Replaces the scenario; the next call to the stand-in reads it.
    void set_scenario(const std::string& scenario) { write_file_atomically(scenario_path(), scenario); }

    // Forgets the calls seen so far.
    void clear_log() { std::ofstream(log_path(), std::ios::trunc); }

    // Every call the stand-in saw, one line each, oldest first.
    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        std::istringstream in(read_file(log_path()));
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }

    // The calls whose line starts with `prefix` (such as "ScreenCast.SelectSources").
    std::vector<std::string> calls(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& line : log()) {
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        }
        return found;
    }

    // Waits up to `limit` for a call starting with `prefix`.
    bool wait_for_call(const std::string& prefix, std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (calls(prefix).empty()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    Standin() = default;

    void restore_bus() {
        if (!saved_) return;
        if (old_address_) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", old_address_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        saved_ = false;
    }

    std::filesystem::path scenario_path() const { return dir_.path() / "scenario"; }
    std::filesystem::path log_path() const { return dir_.path() / "calls.log"; }
    std::filesystem::path ready_path() const { return dir_.path() / "ready"; }

    TempDir dir_;
    std::optional<vuq_gst_test::SessionBus> bus_;
    pid_t pid_ = -1;
    int lifeline_ = -1;
    std::string address_;
    bool saved_ = false;
    std::optional<std::string> old_address_;
};

} // namespace portal_test
