#pragma once
// A server program for tests that tells, on a descriptor it is given, the first line a client
// needs (Xvfb its display number through -displayfd, dbus-daemon its address through
// --print-address): started with that descriptor as `child_fd`, its standard streams on
// /dev/null, killed when the test process dies.
//
//   auto child = vuq_gst_test::start_announcing({"Xvfb", "-displayfd", "3"}, 3, 15s);
//   Server server(child.pid);              // owns the process even when no line came
//   if (!child.line) return std::nullopt;

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vuq_gst_test {

struct AnnouncingChild {
    pid_t pid = -1;                   // -1 when it could not be started
    std::optional<std::string> line;  // its first line, without the line break; none within the limit
};

inline AnnouncingChild start_announcing(std::vector<std::string> args, int child_fd, std::chrono::milliseconds limit) {
    AnnouncingChild started;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return started;
    }
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return started;
    }
    if (pid == 0) {
        // Only async-signal-safe calls here: the test process has threads.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);
        }
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        dup2(fds[1], child_fd);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    started.pid = pid;
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{fds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[256];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (const auto end = text.find('\n'); end != std::string::npos) {
        started.line = text.substr(0, end);
    }
    return started;
}

}  // namespace vuq_gst_test
