#pragma once
// A private D-Bus session bus for tests, ended when the object goes or the test process dies.
// It runs with the tests' own configuration (session_bus.conf beside this file): the machine's
// session configuration would activate whatever the machine has installed, a desktop portal for
// instance, so a test would talk to services it never started. On this bus there is only what the
// test itself puts there.
//
//   auto bus = vuq_gst_test::SessionBus::start();
//   ASSERT_TRUE(bus);
//   ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);

#include "vuq_gst_test/announcing_child.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vuq_gst_test {

using namespace std::chrono_literals;

class SessionBus {
public:
    // Starts a bus and returns once it accepts clients. Nothing when it has not within `limit`, or
    // when it could start a service of the machine's (then the reason is on standard error).
    static std::optional<SessionBus> start(std::chrono::milliseconds limit = 60s) {
        const int child_fd = 3;
        auto started = start_announcing({"dbus-daemon", "--config-file=" VUQ_TEST_SESSION_BUS_CONFIG, "--nofork",
                                         "--nopidfile", "--print-address=" + std::to_string(child_fd)},
                                        child_fd, limit);
        if (started.pid < 0) {
            return std::nullopt;
        }
        SessionBus bus(started.pid);
        if (!started.line) {
            std::fprintf(stderr, "The test's session bus did not start\n");
            return std::nullopt;
        }
        bus.address_ = *started.line;
        // The bus's own name is all it may offer: anything more is a service of the machine's.
        const auto names = bus.activatable_names();
        if (names != std::vector<std::string>{"org.freedesktop.DBus"}) {
            std::string listed;
            for (const auto& name : names) {
                listed += " " + name;
            }
            std::fprintf(stderr, "The test's session bus offers more than its own name to start:%s\n", listed.c_str());
            return std::nullopt;
        }
        return bus;
    }

    SessionBus(SessionBus&& other) noexcept
        : pid_(std::exchange(other.pid_, -1)), address_(std::move(other.address_)) {}
    SessionBus& operator=(SessionBus&& other) noexcept {
        std::swap(pid_, other.pid_);
        std::swap(address_, other.address_);
        return *this;
    }
    ~SessionBus() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    // The address for DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }

    // The names the bus would start a program for (ListActivatableNames), as the bus lists them.
    std::vector<std::string> activatable_names() const {
        const std::string command = "timeout 60 dbus-send --bus='" + address_ +
                                    "' --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                    "org.freedesktop.DBus.ListActivatableNames 2>&1";
        std::string reply;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) reply += buffer;
            ::pclose(pipe);
        }
        // "array [ name name ... ]", or the error that came instead.
        std::istringstream words(reply);
        std::vector<std::string> names;
        std::string word;
        words >> word;
        if (word != "array") return {reply};
        while (words >> word && word != "]") {
            if (word != "[") names.push_back(word);
        }
        return names;
    }

private:
    explicit SessionBus(pid_t pid) : pid_(pid) {}
    pid_t pid_ = -1;
    std::string address_;
};

}  // namespace vuq_gst_test
