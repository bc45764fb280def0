/*
 * The portal client over GDBus. Every asynchronous operation starts with the client's private main
 * context pushed as thread default, so its completion is dispatched only when wait() iterates that
 * context. Each operation's result lands in a state object held by shared_ptr. The callback owns
 * its own boxed reference, so a wait that gives up leaves that state alive for a late completion.
 * request() subscribes to the Response signal of the predicted request path before calling;
 * Session and create_screen_cast_session build on request(), call() and send(). The bounds are
 * process-wide and read when each operation starts.
 */
#include <gstvuqxdgdesktopportal/portal/client.hpp>

#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fmt/format.h>

namespace gstvuqxdgdesktopportal::portal {
namespace {

using namespace std::chrono_literals;
using vuq_base::Error;
using vuq_base::Result;

// Atomics, so that set_bounds on one thread and bounds() on another do not race; the defaults are
// 10 s and 5 min in milliseconds.
std::atomic<std::int64_t> call_bound_ms{10'000};
std::atomic<std::int64_t> choice_bound_ms{300'000};

// Completions that GDBus reports late (after a wait gave up) must still find their state.
constexpr auto completion_margin = 1s;

gint timeout_msec(std::chrono::milliseconds bound) {
    // GDBus and GLib timers take a gint of milliseconds, so larger bounds are clamped to G_MAXINT
    // instead of wrapping.
    return static_cast<gint>(std::min<std::int64_t>(bound.count(), G_MAXINT));
}

std::string seconds_text(std::chrono::milliseconds bound) {
    // Whole seconds print as seconds, anything else in milliseconds: 10000 gives "10 s", 1500
    // gives "1500 ms".
    if (bound.count() % 1000 == 0) {
        return fmt::format("{} s", bound.count() / 1000);
    }
    return fmt::format("{} ms", bound.count());
}

Error no_answer(std::chrono::milliseconds bound) {
    return Error(fmt::format("No answer from the desktop portal within {}", seconds_text(bound)));
}

// Takes the error; a timeout of GDBus itself gets the same text as our own bounds.
Error from_gerror(GError* error, std::chrono::milliseconds bound, bool* timed_out) {
    *timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    // The GError is owned from here on and freed. Callers hand it over with std::exchange, so the
    // state's destructor does not free it a second time.
    Error result = *timed_out ? no_answer(bound) : Error(error->message);
    g_error_free(error);
    return result;
}

// While it lives, asynchronous operations started on this thread report to `context`.
class ContextScope {
public:
    // Push and pop must pair on the same thread; tying them to a scope keeps that pairing even on
    // early returns.
    explicit ContextScope(GMainContext* context) : context_(context) {
        g_main_context_push_thread_default(context_);
    }
    ~ContextScope() { g_main_context_pop_thread_default(context_); }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    GMainContext* context_;
};

// The session bus address, without ever starting a bus.
Result<std::string> session_bus_address() {
    // An empty variable counts as unset, just like a missing one.
    if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
        return std::string(address);
    }
    if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        const std::string socket = std::string(runtime) + "/bus";
        struct stat st {};
        // Only an existing socket is used. Otherwise the lookup fails instead of handing GDBus an
        // address that could start a bus.
        if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            // The path is escaped because a D-Bus address reserves characters such as ',' and ';'.
            gchar* escaped = g_dbus_address_escape_value(socket.c_str());
            std::string address = std::string("unix:path=") + escaped;
            g_free(escaped);
            return address;
        }
    }
    return vuq_base::fail("No session bus: DBUS_SESSION_BUS_ADDRESS is not set and XDG_RUNTIME_DIR holds no bus");
}

// State shared between a wait and the callback that completes it; the callback holds its own
// reference, so a wait that gives up leaves nothing dangling.
template <class State>
std::shared_ptr<State>* box(const std::shared_ptr<State>& state) {
    // Each box is a heap copy of the shared_ptr. Exactly one of the completion callback or the
    // subscription's destroy notify deletes it through free_box.
    return new std::shared_ptr<State>(state);
}

template <class State>
std::shared_ptr<State>& unbox(gpointer data) {
    return *static_cast<std::shared_ptr<State>*>(data);
}

template <class State>
void free_box(gpointer data) {
    delete static_cast<std::shared_ptr<State>*>(data);
}

// Each state owns whatever GDBus handed it until a caller moves it out; the destructor releases
// whatever nobody took.
struct ConnectState {
    bool done = false;
    GDBusConnection* connection = nullptr;
    GError* error = nullptr;
    ~ConnectState() {
        if (connection != nullptr) g_object_unref(connection);
        if (error != nullptr) g_error_free(error);
    }
};

struct CallState {
    bool done = false;
    GVariant* reply = nullptr;
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    ~CallState() {
        if (reply != nullptr) g_variant_unref(reply);
        if (fds != nullptr) g_object_unref(fds);
        if (error != nullptr) g_error_free(error);
    }
};

struct ResponseState {
    bool done = false;
    bool malformed = false;
    guint32 status = 0;
    GVariant* results = nullptr;
    ~ResponseState() {
        if (results != nullptr) g_variant_unref(results);
    }
};

void on_connected(GObject*, GAsyncResult* result, gpointer data) {
    // If the wait already gave up, freeing the box may destroy the state here, and its destructor
    // then unrefs the late connection.
    auto& state = *unbox<ConnectState>(data);
    state.connection = g_dbus_connection_new_for_address_finish(result, &state.error);
    state.done = true;
    free_box<ConnectState>(data);
}

void on_call_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto& state = *unbox<CallState>(data);
    state.reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &state.fds,
                                                                  result, &state.error);
    state.done = true;
    free_box<CallState>(data);
}

// The box is not freed here because a signal can fire more than once; the subscription's destroy
// notify frees it when the subscription ends.
void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
    auto& state = *unbox<ResponseState>(data);
    // Only the first Response counts; later ones would overwrite a result the waiter may already
    // be reading.
    if (state.done) {
        return;
    }
    // A Response of any other type is still marked done so the wait ends, but it is flagged for
    // request() to report.
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
        g_variant_get(parameters, "(u@a{sv})", &state.status, &state.results);
    } else {
        state.malformed = true;
    }
    state.done = true;
}

// A subscription to the `Response` signal of one request object, ended when it goes.
class ResponseSubscription {
public:
    ResponseSubscription(GDBusConnection* connection, const std::string& path)
        : connection_(connection), state_(std::make_shared<ResponseState>()) {
        // Matching on sender, interface, member and path limits the callback to the portal's
        // Response signal for this one request object.
        id_ = g_dbus_connection_signal_subscribe(connection_, BUS_NAME, REQUEST, "Response", path.c_str(),
                                                 nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, box(state_),
                                                 free_box<ResponseState>);
    }
    // Unsubscribing lets GDBus release the boxed state through free_box; that clean-up may need
    // the context to run, which the client's destructor allows for.
    ~ResponseSubscription() { g_dbus_connection_signal_unsubscribe(connection_, id_); }
    ResponseSubscription(const ResponseSubscription&) = delete;
    ResponseSubscription& operator=(const ResponseSubscription&) = delete;

    ResponseState& state() { return *state_; }

private:
    GDBusConnection* connection_;
    std::shared_ptr<ResponseState> state_;
    guint id_ = 0;
};

} // namespace

Bounds bounds() {
    return Bounds{std::chrono::milliseconds(call_bound_ms.load()), std::chrono::milliseconds(choice_bound_ms.load())};
}

void set_bounds(Bounds bounds) {
    call_bound_ms.store(bounds.call.count());
    choice_bound_ms.store(bounds.choice.count());
}

Error response_error(guint32 status) {
    // Status 1 and 2 have fixed texts; any other value carries its number, for example 3 gives
    // "The request ended with response 3".
    switch (status) {
    case 1:
        return Error("The request was cancelled (response 1)");
    case 2:
        return Error("The request ended without success (response 2)");
    default:
        return Error(fmt::format("The request ended with response {}", status));
    }
}

std::optional<guint32> lookup_u32(GVariant* dictionary, const char* key) {
    guint32 value = 0;
    // g_variant_lookup fails both for a missing key and for a value that is not of type u, so both
    // give none, as does a null dictionary.
    if (dictionary == nullptr || !g_variant_lookup(dictionary, key, "u", &value)) {
        return std::nullopt;
    }
    return value;
}

GVariant* handle_token_options(const char* handle_token) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle_token));
    // The dictionary comes back floating, to be consumed by the call that receives it.
    return g_variant_builder_end(&options);
}

// ---- UniqueFd ----------------------------------------------------------------------------

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // A self-move is ignored; otherwise the descriptor held so far is closed before the other's is
    // taken.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
    // After this the object holds -1 and the caller must close the returned descriptor.
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// ---- Client ------------------------------------------------------------------------------

Client::Client() : context_(g_main_context_new()) {}

// Teardown order matters: flush queued messages, close the connection, let "closed" be announced,
// disconnect the handler, drop the connection, drain the context and only then unref it.
Client::~Client() {
    {
        ContextScope scope(context_);
        if (connection_ != nullptr) {
            // Messages already queued (a last Close) go out first: closing would drop them.
            auto flushed = std::make_shared<bool>(false);
            g_dbus_connection_flush(
                connection_, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), result, nullptr);
                    *unbox<bool>(data) = true;
                    free_box<bool>(data);
                },
                box(flushed));
            // Each of these waits is bounded by the margin and its result ignored, so a silent bus
            // delays the destructor by about three seconds at most.
            wait(*flushed, completion_margin);
            // The connection holds this context until it is finalised, and its end is announced
            // ("closed") from a source of this context that holds the connection. Unless both the
            // close and that announcement are run here, connection and context keep each other
            // alive for good, and with them the context's descriptor: a poll every half second
            // ran out of descriptors within minutes.
            auto close_done = std::make_shared<bool>(false);
            g_dbus_connection_close(
                connection_, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    g_dbus_connection_close_finish(G_DBUS_CONNECTION(source), result, nullptr);
                    *unbox<bool>(data) = true;
                    free_box<bool>(data);
                },
                box(close_done));
            wait(*close_done, completion_margin);
            // closed_ is set by the handler connected in connect(), which runs only while this
            // context is iterated.
            wait(closed_, completion_margin);
            // The handler holds a pointer into this client, so it is disconnected before the
            // client's memory goes.
            g_signal_handler_disconnect(connection_, closed_handler_);
            g_object_unref(connection_);
        }
        // Lets the clean-up of finished subscriptions and calls run.
        while (g_main_context_iteration(context_, FALSE)) {
        }
    }
    g_main_context_unref(context_);
}

Result<std::shared_ptr<Client>> Client::connect(bool* no_answer) {
    if (no_answer != nullptr) *no_answer = false;
    auto address = session_bus_address();
    if (!address) {
        return std::unexpected(std::move(address.error()));
    }
    // The constructor is private, so make_shared cannot reach it and the client is built with new.
    std::shared_ptr<Client> client(new Client());
    ContextScope scope(client->context_);
    const auto bound = bounds().call;
    auto state = std::make_shared<ConnectState>();
    GCancellable* cancellable = g_cancellable_new();
    g_dbus_connection_new_for_address(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, on_connected, box(state));
    // After a timeout the connect is cancelled and the callback gets a margin to run. The state is
    // shared, so a completion that is later still finds it.
    const bool answered = client->wait(state->done, bound);
    if (!answered) {
        g_cancellable_cancel(cancellable);
        client->wait(state->done, completion_margin);
    }
    g_object_unref(cancellable);
    if (!answered) {
        if (no_answer != nullptr) *no_answer = true;
        return vuq_base::fail(Error(fmt::format("No answer from the session bus within {}", seconds_text(bound))));
    }
    // A null connection means GDBus set the error; its own timeout also counts as no answer for
    // the caller's flag.
    if (state->connection == nullptr) {
        bool timed_out = false;
        Error error = from_gerror(std::exchange(state->error, nullptr), bound, &timed_out);
        if (no_answer != nullptr) *no_answer = timed_out;
        return vuq_base::fail(std::move(error));
    }
    // Taken out of the state, so that ~ConnectState does not unref the connection the client now
    // owns.
    client->connection_ = std::exchange(state->connection, nullptr);
    // Announced only while this client runs its context (the connection was made in it).
    client->closed_handler_ = g_signal_connect(
        client->connection_, "closed",
        G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) { *static_cast<bool*>(data) = true; }),
        &client->closed_);
    return client;
}

bool Client::wait(const bool& done, std::chrono::milliseconds bound) {
    // A flag that is already set returns at once, without creating a timer.
    if (done) {
        return true;
    }
    bool expired = false;
    // The timer writes to `expired` on this stack frame. Destroying the timer before returning
    // means it can never fire after the frame is gone.
    GSource* timer = g_timeout_source_new(static_cast<guint>(timeout_msec(bound)));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    g_source_attach(timer, context_);
    while (!done && !expired) {
        // A blocking iteration: the thread sleeps until the completion, the timer or another
        // source of this context is ready.
        g_main_context_iteration(context_, TRUE);
    }
    g_source_destroy(timer);
    g_source_unref(timer);
    // Returns done rather than !expired, so a completion that arrives in the same iteration as the
    // timer still counts.
    return done;
}

Result<Variant> Client::call_with_fds(const std::string& path, const char* interface, const char* method,
                                      GVariant* parameters, const GVariantType* reply_type, GUnixFDList** fds) {
    ContextScope scope(context_);
    const auto bound = bounds().call;
    auto state = std::make_shared<CallState>();
    g_dbus_connection_call_with_unix_fd_list(connection_, BUS_NAME, path.c_str(), interface, method, parameters,
                                             reply_type, G_DBUS_CALL_FLAGS_NONE, timeout_msec(bound), nullptr,
                                             nullptr, on_call_done, box(state));
    // GDBus ends the call itself at the bound; the margin only covers a late completion.
    if (!wait(state->done, bound + completion_margin)) {
        // The client is marked unresponsive, so later requests and Session::close only send
        // instead of waiting again.
        unresponsive_ = true;
        return vuq_base::fail(no_answer(bound));
    }
    if (state->reply == nullptr) {
        bool timed_out = false;
        Error error = from_gerror(std::exchange(state->error, nullptr), bound, &timed_out);
        // Only a GDBus timeout marks the client unresponsive; an error reply from the portal does
        // not.
        unresponsive_ = unresponsive_ || timed_out;
        return vuq_base::fail(std::move(error));
    }
    // The descriptor list is taken only when asked for; otherwise it stays in the state and is
    // released with it.
    if (fds != nullptr) {
        *fds = std::exchange(state->fds, nullptr);
    }
    return Variant(std::exchange(state->reply, nullptr));
}

Result<Variant> Client::call(const std::string& path, const char* interface, const char* method,
                             GVariant* parameters, const GVariantType* reply_type) {
    return call_with_fds(path, interface, method, parameters, reply_type, nullptr);
}

Result<UniqueFd> Client::call_for_fd(const std::string& path, const char* interface, const char* method,
                                     GVariant* parameters) {
    GUnixFDList* fds = nullptr;
    auto reply = call_with_fds(path, interface, method, parameters, G_VARIANT_TYPE("(h)"), &fds);
    if (!reply) {
        return std::unexpected(std::move(reply.error()));
    }
    gint32 index = -1;
    g_variant_get(reply->get(), "(h)", &index);
    GError* error = nullptr;
    // The h in the reply is an index into the received list; with no list at all, the result is
    // -1.
    const int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, &error) : -1;
    if (fds != nullptr) {
        g_object_unref(fds);
    }
    // A missing list leaves no GError, so that case gets its own text.
    if (fd < 0) {
        if (error != nullptr) {
            Error result(error->message);
            g_error_free(error);
            return vuq_base::fail(std::move(result));
        }
        return vuq_base::fail("The reply carries no file descriptor");
    }
    return UniqueFd(fd);
}

void Client::send(const std::string& path, const char* interface, const char* method, GVariant* parameters) {
    ContextScope scope(context_);
    // Without a callback GDBus asks for no reply.
    g_dbus_connection_call(connection_, BUS_NAME, path.c_str(), interface, method, parameters, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

Result<Variant> Client::properties(const char* interface) {
    auto reply = call(OBJECT_PATH, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", interface),
                      G_VARIANT_TYPE("(a{sv})"));
    if (!reply) {
        return reply;
    }
    // GetAll answers (a{sv}); the tuple is unwrapped so the caller gets the dictionary itself.
    return Variant(g_variant_get_child_value(reply->get(), 0));
}

Result<Variant> Client::property(const char* interface, const char* name) {
    auto reply = call(OBJECT_PATH, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name),
                      G_VARIANT_TYPE("(v)"));
    if (!reply) {
        return reply;
    }
    GVariant* boxed = nullptr;
    // The v format yields a new reference to the inner value, which the returned Variant then
    // owns.
    g_variant_get(reply->get(), "(v)", &boxed);
    return Variant(boxed);
}

Result<Response> Client::request(const char* interface, const char* method,
                                 const std::function<GVariant*(const char*)>& parameters,
                                 std::chrono::milliseconds response_bound, bool* accepted) {
    ContextScope scope(context_);
    if (accepted != nullptr) {
        *accepted = false;
    }
    const std::string token = new_token();
    // The path the portal's naming scheme predicts. For the unique name ":1.42" and the token
    // "vuq1234_7" it is OBJECT_PATH + "/request/1_42/vuq1234_7".
    std::string path = std::string(OBJECT_PATH) + "/request/" + sender_path_element() + "/" + token;
    // Subscribed before the call, so that an early response is not missed.
    auto subscription = std::make_unique<ResponseSubscription>(connection_, path);
    // The call itself, which only hands back the request object, is bounded by the call bound;
    // response_bound applies to the Response that follows.
    auto reply = call(OBJECT_PATH, interface, method, parameters(token.c_str()), G_VARIANT_TYPE("(o)"));
    if (!reply) {
        return std::unexpected(std::move(reply.error()));
    }
    if (accepted != nullptr) {
        *accepted = true;
    }
    const gchar* handle = nullptr;
    g_variant_get(reply->get(), "(&o)", &handle);
    if (path != handle) {
        // A portal that names its request objects otherwise.
        path = handle;
        // Replacing the subscription ends the old one, which releases its state.
        subscription = std::make_unique<ResponseSubscription>(connection_, path);
    }
    ResponseState& state = subscription->state();
    if (!wait(state.done, response_bound)) {
        unresponsive_ = true;
        // Close is only sent: the portal is no longer waited for, but the dialog left open by the
        // request is still taken away.
        send(path, REQUEST, "Close", nullptr);
        return vuq_base::fail(no_answer(response_bound));
    }
    if (state.malformed) {
        return vuq_base::fail("The portal's response cannot be read");
    }
    // Any status is returned as it came, and the caller decides what a non-zero one means.
    return Response{state.status, Variant(std::exchange(state.results, nullptr))};
}

std::string Client::new_token() {
    static std::atomic<unsigned> counter{0};
    // The pid separates processes on the same bus and the counter starts at 1; the first token of
    // process 1234 is "vuq1234_1".
    return fmt::format("vuq{}_{}", ::getpid(), counter.fetch_add(1) + 1);
}

std::string Client::sender_path_element() const {
    // ":1.42" becomes "1_42".
    std::string name = g_dbus_connection_get_unique_name(connection_);
    if (!name.empty() && name.front() == ':') {
        name.erase(0, 1);
    }
    for (char& c : name) {
        if (c == '.') c = '_';
    }
    return name;
}

std::string Client::session_path(const std::string& token) const {
    return std::string(OBJECT_PATH) + "/session/" + sender_path_element() + "/" + token;
}

// ---- Session -----------------------------------------------------------------------------

Session::~Session() { (void)close(); }

Result<void> Session::close() {
    if (!open_) {
        return {};
    }
    // Cleared first, so a close that fails is not tried again by the destructor.
    open_ = false;
    // With a portal that no longer answers, Close is only sent, so closing never waits on it
    // again.
    if (client_->unresponsive()) {
        client_->send(path_, SESSION, "Close", nullptr);
        return {};
    }
    // A null reply type accepts whatever the portal answers to Close.
    auto reply = client_->call(path_, SESSION, "Close", nullptr, nullptr);
    if (!reply) {
        return std::unexpected(std::move(reply.error()));
    }
    return {};
}

// ---- Screen-cast sessions ----------------------------------------------------------------

Result<std::unique_ptr<Session>> create_screen_cast_session(const std::shared_ptr<Client>& client) {
    // The session is known by the token chosen for it, so that even a session whose creation
    // was never confirmed can be closed again.
    const std::string session_token = Client::new_token();
    // Set by request() once the portal has answered the call with a request object, that is, once
    // it took the creation on.
    bool accepted = false;
    // CreateSession involves no dialog, so its response is bounded by the call bound rather than
    // the choice bound.
    auto created = client->request(
        SCREEN_CAST, "CreateSession",
        [&](const char* handle_token) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle_token));
            g_variant_builder_add(&options, "{sv}", "session_handle_token",
                                  g_variant_new_string(session_token.c_str()));
            // Both the options and the tuple are floating, and call() consumes them.
            return g_variant_new("(@a{sv})", g_variant_builder_end(&options));
        },
        bounds().call, &accepted);
    if (!created) {
        // In these cases a session may exist at the predicted path, so a temporary Session closes
        // it. It only sends if the portal is unresponsive, and its result is ignored.
        if (accepted || client->unresponsive()) {
            (void)Session(client, client->session_path(session_token)).close();
        }
        return std::unexpected(std::move(created.error()));
    }
    // A request that did not succeed leaves no session behind.
    if (created->status != 0) return vuq_base::fail(response_error(created->status));
    // The handle is a string; some portals send an object path.
    const gchar* handle = nullptr;
    // "&s" matches only a string, so an object-path handle falls through to the "&o" lookup; the
    // pointer stays valid while `created` holds the results.
    if (!g_variant_lookup(created->results.get(), "session_handle", "&s", &handle) &&
        !g_variant_lookup(created->results.get(), "session_handle", "&o", &handle)) {
        (void)Session(client, client->session_path(session_token)).close();
        return vuq_base::fail("The response names no session");
    }
    // The handle is copied into the Session's path before the response and its results are
    // released.
    return std::make_unique<Session>(client, handle);
}

} // namespace gstvuqxdgdesktopportal::portal
