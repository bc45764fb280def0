/*
 * Turns SIGINT, SIGTERM and SIGHUP into callback runs on an ordinary thread through a pipe. The
 * signal handler writes the signal number as one byte to the pipe's non-blocking write end. A
 * detached thread reads those bytes one at a time and calls the callback with each. Installation
 * can succeed once per process, guarded by an atomic flag, and the void() overload wraps its
 * callback and forwards to the other.
 */
#include "gst_tools/interrupt.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace vuq_roraravu_service_lib::gst_tools {

namespace {

// Set by the first installation and never cleared, so every later call returns the "already
// installed" error.
std::atomic<bool> g_installed{false};
// Write end of the pipe that carries caught signals to the handler thread.
std::atomic<int> g_signal_fd{-1};

void on_caught_signal(int signal_number) {
    // The handler only loads an atomic and calls write; errno is saved and restored so the
    // interrupted code sees its own value.
    const int saved = errno;
    const int fd = g_signal_fd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal_number);
        // A full pipe already holds more wake-ups than the handler needs.
        [[maybe_unused]] ssize_t written = write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

vuq_base::Result<void> install_interrupt_handler(std::function<void()> on_signal) {
    return install_interrupt_handler([on_signal = std::move(on_signal)](int) { on_signal(); });
}

vuq_base::Result<void> install_interrupt_handler(std::function<void(int signal_number)> on_signal) {
    if (g_installed.exchange(true)) {
        return vuq_base::fail("The interrupt handler is already installed");
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return std::unexpected(vuq_base::Error::last_os_error().context("Cannot install the interrupt handler"));
    }
    // Non-blocking so the handler never stalls inside a signal when the reader lags; a failed
    // write just loses that byte.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    g_signal_fd.store(fds[1]);

    struct sigaction action {};
    action.sa_handler = on_caught_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigaction(signal_number, &action, nullptr) != 0) {
            return std::unexpected(
                vuq_base::Error::last_os_error().context("Cannot install the interrupt handler"));
        }
    }

    // Lives as long as the process: signals keep arriving until it ends.
    std::thread([read_fd = fds[0], on_signal = std::move(on_signal)] {
        while (true) {
            unsigned char byte = 0;
            const ssize_t got = read(read_fd, &byte, 1);
            // A read interrupted by a signal is retried; end of file or any other error ends the
            // thread, and from then on signals are still caught but no callback runs.
            if (got == 1) {
                on_signal(byte);
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else {
                return;
            }
        }
    }).detach();
    return {};
}

} // namespace vuq_roraravu_service_lib::gst_tools
