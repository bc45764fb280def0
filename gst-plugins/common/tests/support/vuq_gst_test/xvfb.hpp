#pragma once
// A private Xvfb server for tests that need an X display, killed when the object goes; other X
// servers that take -displayfd (Xorg) start through it too.

#include "vuq_gst_test/announcing_child.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vuq_gst_test {

using namespace std::chrono_literals;

// A private Xvfb server, killed when the object goes.
class Xvfb {
public:
    // Starts Xvfb with the given screens ("640x480x24", ...). Without `number` the server takes
    // the first free display number; either way the call returns once it accepts clients.
    // The server never resets: a bare server resets itself whenever its last client leaves and
    // drops connections that arrive meanwhile, which a desktop with its clients never does.
    static std::optional<Xvfb> start(const std::vector<std::string>& screens = {"640x480x24"},
                                     std::optional<int> number = std::nullopt,
                                     const std::vector<std::string>& extra = {"-nolisten", "tcp"}) {
        std::vector<std::string> args{"Xvfb"};
        if (number) {
            args.push_back(":" + std::to_string(*number));
        }
        for (std::size_t i = 0; i < screens.size(); ++i) {
            args.insert(args.end(), {"-screen", std::to_string(i), screens[i]});
        }
        args.push_back("-noreset");
        args.insert(args.end(), extra.begin(), extra.end());
        return start_server(std::move(args));
    }

    // Starts any X server that tells its display number through -displayfd (Xvfb, Xorg): `args`
    // are the program and its arguments but that one. Returns once the server accepts clients,
    // or nothing when it has not within `limit`.
    static std::optional<Xvfb> start_server(std::vector<std::string> args,
                                            std::chrono::milliseconds limit = 60s) {
        const int child_fd = 3;
        args.insert(args.end(), {"-displayfd", std::to_string(child_fd)});
        auto started = start_announcing(std::move(args), child_fd, limit);
        if (started.pid < 0) {
            return std::nullopt;
        }
        Xvfb server(started.pid);
        if (!started.line) {
            return std::nullopt;
        }
        server.number_ = std::atoi(started.line->c_str());
        return server;
    }

    // A server on a display number from `lowest` to `highest`, tried from a number drawn from
    // the process id, so that parallel tests and servers that take the first free number
    // rarely meet it.
    static std::optional<Xvfb> start_in(int lowest, int highest,
                                        const std::vector<std::string>& screens) {
        const int span = highest - lowest + 1;
        const int offset = static_cast<int>(getpid() % span);
        for (int i = 0; i < span; ++i) {
            if (auto server = start(screens, lowest + (offset + i) % span)) {
                return server;
            }
        }
        return std::nullopt;
    }

    Xvfb(Xvfb&& other) noexcept : pid_(std::exchange(other.pid_, -1)), number_(other.number_) {}
    Xvfb& operator=(Xvfb&& other) noexcept {
        std::swap(pid_, other.pid_);
        std::swap(number_, other.number_);
        return *this;
    }
    ~Xvfb() { stop(); }

    int number() const { return number_; }
    std::string display() const { return ":" + std::to_string(number_); }

    // The server stops answering (SIGSTOP) as a remote display behind a dead network does, and
    // answers again (SIGCONT).
    void pause() {
        if (pid_ > 0) kill(pid_, SIGSTOP);
    }
    void resume() {
        if (pid_ > 0) kill(pid_, SIGCONT);
    }

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            kill(pid_, SIGCONT);  // a paused server gets its SIGTERM once it runs again
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    explicit Xvfb(pid_t pid) : pid_(pid) {}
    pid_t pid_ = -1;
    int number_ = -1;
};

}  // namespace vuq_gst_test
