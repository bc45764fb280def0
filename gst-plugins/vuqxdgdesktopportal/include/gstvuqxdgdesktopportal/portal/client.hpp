#pragma once
// The D-Bus side of the desktop portal: a connection of its own to the session bus, method
// calls and property reads on the portal, the portal's request pattern (a call answered later
// by the `Response` signal of a request object) and portal sessions.
//
// Every wait has a bound: a portal that does not answer ends the operation with an error
// instead of holding the caller. Waits run a private main context on the calling thread, so
// they neither need nor disturb the caller's main loop; one client is used by one thread at a
// time.
//
//   auto client = portal::Client::connect();
//   auto modes = client.value()->properties(portal::SCREEN_CAST);
//   auto created = client.value()->request(portal::SCREEN_CAST, "CreateSession",
//       [](const char* token) { return g_variant_new(...); }, portal::bounds().call);

#include <vuq_base/error.hpp>

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace gstvuqxdgdesktopportal::portal {

inline constexpr const char* BUS_NAME = "org.freedesktop.portal.Desktop";
inline constexpr const char* OBJECT_PATH = "/org/freedesktop/portal/desktop";
inline constexpr const char* SCREEN_CAST = "org.freedesktop.portal.ScreenCast";
inline constexpr const char* CAMERA = "org.freedesktop.portal.Camera";
inline constexpr const char* SESSION = "org.freedesktop.portal.Session";
inline constexpr const char* REQUEST = "org.freedesktop.portal.Request";

// How long the portal may take to answer.
struct Bounds {
    // Connecting, each method call, each property read and each response that needs no user.
    std::chrono::milliseconds call;
    // A response that waits for the user's answer in one of the portal's dialogs.
    std::chrono::milliseconds choice;
};

// The bounds in force: 10 s for calls, 5 min for the user's choice.
Bounds bounds();
// Replaces the bounds for the rest of the process (tests shorten them).
void set_bounds(Bounds bounds);

struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// An owned file descriptor, closed when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    // Gives up ownership.
    int release();

private:
    int fd_ = -1;
};

// The answer of a request: its status (0 success, 1 cancelled by the user, 2 other end) and
// its results (a{sv}).
struct Response {
    guint32 status = 0;
    Variant results;
};

// The text of a response status other than success.
vuq_base::Error response_error(guint32 status);

// The unsigned 32-bit value under `key` of a dictionary (a{sv}); none when it is missing or of
// another type.
std::optional<guint32> lookup_u32(GVariant* dictionary, const char* key);

// A dictionary (a{sv}) holding just the handle token.
GVariant* handle_token_options(const char* handle_token);

class Client {
public:
    // Connects to the session bus named by DBUS_SESSION_BUS_ADDRESS, or the bus socket in
    // XDG_RUNTIME_DIR. A bus is never started for the purpose. `no_answer`, when given, tells
    // whether a failure was a bus that did not answer in time.
    static vuq_base::Result<std::shared_ptr<Client>> connect(bool* no_answer = nullptr);

    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // True once a wait of this client ran out: the portal no longer answers, so nothing more
    // is waited for.
    bool unresponsive() const { return unresponsive_; }

    // All properties of a portal interface (a{sv}).
    vuq_base::Result<Variant> properties(const char* interface);
    // One property of a portal interface, unboxed.
    vuq_base::Result<Variant> property(const char* interface, const char* name);

    // A method call on a portal object (`parameters` may be floating and is consumed); the
    // reply has `reply_type`.
    vuq_base::Result<Variant> call(const std::string& path, const char* interface,
                                   const char* method, GVariant* parameters,
                                   const GVariantType* reply_type);
    // A method call whose reply is one file descriptor (h): the descriptor, owned.
    vuq_base::Result<UniqueFd> call_for_fd(const std::string& path, const char* interface,
                                           const char* method, GVariant* parameters);
    // A call whose answer is not waited for.
    void send(const std::string& path, const char* interface, const char* method,
              GVariant* parameters);

    // A request on the portal object: `parameters` builds the call's parameters with the given
    // handle token in its options. Waits `response_bound` for the response; a request left
    // unanswered is closed, which takes its dialog away. `accepted`, when given, tells whether
    // the portal took the call on (answered it with its request object).
    vuq_base::Result<Response> request(const char* interface, const char* method,
                                       const std::function<GVariant*(const char* handle_token)>& parameters,
                                       std::chrono::milliseconds response_bound, bool* accepted = nullptr);

    // A new token for a request or a session, unique within the process.
    static std::string new_token();
    // The object path the portal gives a session created with `token` by this client.
    std::string session_path(const std::string& token) const;

private:
    Client();

    // Runs the private context until `done` is set or `bound` has passed; false on the latter.
    bool wait(const bool& done, std::chrono::milliseconds bound);
    vuq_base::Result<Variant> call_with_fds(const std::string& path, const char* interface,
                                            const char* method, GVariant* parameters,
                                            const GVariantType* reply_type, GUnixFDList** fds);
    std::string sender_path_element() const;

    GMainContext* context_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    // Set once the connection has announced its end (in this client's context).
    bool closed_ = false;
    gulong closed_handler_ = 0;
    bool unresponsive_ = false;
};

// A portal session that this client opened. It is closed at the portal by close() or, failing
// that, when it goes.
class Session {
public:
    Session(std::shared_ptr<Client> client, std::string path)
        : client_(std::move(client)), path_(std::move(path)) {}
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::string& path() const { return path_; }
    Client& client() const { return *client_; }

    // Closes the session: waits for the portal's answer while the portal answers, else only
    // sends the request. A second call does nothing.
    vuq_base::Result<void> close();

private:
    std::shared_ptr<Client> client_;
    std::string path_;
    bool open_ = true;
};

// Opens a screen-cast session (CreateSession and its response). The error is the portal's, or
// the response's status; a creation the portal took on but never confirmed is closed again.
vuq_base::Result<std::unique_ptr<Session>> create_screen_cast_session(const std::shared_ptr<Client>& client);

} // namespace gstvuqxdgdesktopportal::portal
