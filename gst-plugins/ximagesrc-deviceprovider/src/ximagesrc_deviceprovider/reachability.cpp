#include <gstximagesrcdeviceprovider/ximagesrc_deviceprovider/reachability.hpp>

#include <xcb/xcb.h>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace gstximagesrcdeviceprovider::ximagesrc_deviceprovider::imp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int x_tcp_port = 6000;
constexpr const char* x_unix_socket_base = "/tmp/.X11-unix/X";

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Socket() {
        if (fd_ >= 0) {
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until `fd` reports `events` (or an error or hang-up) or the deadline passes.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, remaining_ms(deadline));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

// Connects without blocking past the deadline. On failure errno tells why.
Socket connect_bounded(int family, const sockaddr* address, socklen_t length,
                       Clock::time_point deadline) {
    Socket socket(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid()) {
        return {};
    }
    if (::connect(socket.get(), address, length) == 0) {
        return socket;
    }
    if (errno != EINPROGRESS) {
        // A local socket whose listen queue is full reports EAGAIN: its server is not accepting.
        return {};
    }
    if (!wait_for(socket.get(), POLLOUT, deadline)) {
        errno = ETIMEDOUT;
        return {};
    }
    int error = 0;
    socklen_t error_length = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &error_length) != 0) {
        return {};
    }
    if (error != 0) {
        errno = error;
        return {};
    }
    return socket;
}

Socket connect_local(int display, bool abstract, Clock::time_point deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    char path[sizeof address.sun_path];
    const int path_length = std::snprintf(path, sizeof path, "%s%d", x_unix_socket_base, display);
    const std::size_t offset = abstract ? 1 : 0;
    if (path_length < 0 || static_cast<std::size_t>(path_length) + offset >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return {};
    }
    std::memcpy(address.sun_path + offset, path, static_cast<std::size_t>(path_length));
    // An abstract name is counted exactly; a file name ends at its terminating zero.
    const socklen_t length = static_cast<socklen_t>(
        offsetof(sockaddr_un, sun_path) + offset + static_cast<std::size_t>(path_length) +
        (abstract ? 0 : 1));
    return connect_bounded(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, deadline);
}

Socket connect_tcp(const std::string& host, const std::string& protocol, int display,
                   Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    if (protocol == "inet") {
        hints.ai_family = AF_INET;
    } else if (protocol == "inet6") {
        hints.ai_family = AF_INET6;
    } else if (!protocol.empty() && protocol != "tcp") {
        errno = EPROTONOSUPPORT;
        return {};
    }
    const std::string service = std::to_string(x_tcp_port + display);
    addrinfo* results = nullptr;
    // Name resolution has no deadline of its own here; the resolver's timeouts bound it.
    if (::getaddrinfo(host.empty() ? "localhost" : host.c_str(), service.c_str(), &hints,
                      &results) != 0) {
        errno = EHOSTUNREACH;
        return {};
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(results, &::freeaddrinfo);
    for (const addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
        Socket socket = connect_bounded(entry->ai_family, entry->ai_addr, entry->ai_addrlen,
                                        deadline);
        if (socket.valid()) {
            return socket;
        }
        if (remaining_ms(deadline) == 0) {
            break;
        }
    }
    return {};
}

// Opens a stream to the display the way libxcb chooses it: a network host by TCP; otherwise
// the abstract local socket, then the socket file, then TCP on this machine.
Socket open_display_stream(const std::string& host, const std::string& protocol,
                           bool has_protocol, int display, Clock::time_point deadline) {
    if ((!has_protocol || protocol != "unix") && !host.empty() && host != "unix") {
        return connect_tcp(host, protocol, display, deadline);
    }
    Socket socket = connect_local(display, true, deadline);
    if (socket.valid() || (errno != ENOENT && errno != ECONNREFUSED)) {
        return socket;
    }
    socket = connect_local(display, false, deadline);
    if (!socket.valid() && !has_protocol && host.empty()) {
        socket = connect_tcp(host, protocol, display, deadline);
    }
    return socket;
}

// Sends a connection set-up request and waits for the first byte of the server's answer. The
// request names protocol version 0, which every server refuses at once: had the server accepted
// this probe as a client, its leaving could make a server without other clients reset itself
// and drop the real connection that follows.
DisplayAnswer answers_setup(int fd, Clock::time_point deadline) {
    std::uint8_t request[12] = {};
    request[0] = std::endian::native == std::endian::little ? 'l' : 'B';
    if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) {
        return DisplayAnswer::Absent;
    }
    for (;;) {
        if (!wait_for(fd, POLLIN, deadline)) {
            return remaining_ms(deadline) == 0 ? DisplayAnswer::Silent : DisplayAnswer::Absent;
        }
        std::uint8_t first = 0;
        const ssize_t received = ::recv(fd, &first, 1, 0);
        if (received == 1) {
            return DisplayAnswer::Answers;
        }
        if (received == 0 || (errno != EINTR && errno != EAGAIN)) {
            return DisplayAnswer::Absent;
        }
    }
}

} // namespace

DisplayAnswer display_answer(const char* name, std::chrono::milliseconds budget) {
    if (name == nullptr) {
        return DisplayAnswer::Absent;
    }
    const auto deadline = Clock::now() + budget;
    char* host_text = nullptr;
    int display = 0;
    int screen = 0;
    if (xcb_parse_display(name, &host_text, &display, &screen) == 0) {
        return DisplayAnswer::Absent;
    }
    const std::string host = host_text != nullptr ? host_text : "";
    std::free(host_text);

    // libxcb takes what comes before the last slash as the transport ("tcp/host:0", "unix/:0").
    const char* slash = std::strrchr(name, '/');
    const bool has_protocol = slash != nullptr;
    const std::string protocol = has_protocol ? std::string(name, slash) : std::string();

    Socket socket = open_display_stream(host, protocol, has_protocol, display, deadline);
    if (!socket.valid()) {
        // A connection still being made when the budget ran out is a server that does not answer.
        return errno == ETIMEDOUT ? DisplayAnswer::Silent : DisplayAnswer::Absent;
    }
    return answers_setup(socket.get(), deadline);
}

bool display_answers(const char* name, std::chrono::milliseconds budget) {
    return display_answer(name, budget) == DisplayAnswer::Answers;
}

} // namespace gstximagesrcdeviceprovider::ximagesrc_deviceprovider::imp
