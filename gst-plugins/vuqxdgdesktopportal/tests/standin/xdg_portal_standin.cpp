// A stand-in for the XDG desktop portal on a private session bus, for tests. It owns
// org.freedesktop.portal.Desktop and offers the ScreenCast and Camera interfaces with their
// request and session objects, answering as a scenario file says. The file is read again for
// every call, so a test can change the portal's answers while it runs.
//
//   xdg_portal_standin --scenario FILE --log FILE --ready FILE --lifeline FD [--no-name]
//
// Scenario lines are `key=value`:
//   version=4                   ScreenCast interface version
//   cursor_modes=7 | absent     AvailableCursorModes
//   source_types=7 | absent     AvailableSourceTypes
//   create_session, select_sources, start, access_camera:
//       ok | status:N | error | no-reply | no-response
//   open_pipewire_remote, session_close: ok | error | no-reply
//   streams=42                  node ids of the Start response, comma-separated; empty: none
//   restore_token=T             returned by Start for sessions that asked to persist
//   camera_present=true | false | error
//   pipewire_socket=PATH        OpenPipeWireRemote hands out a connection to this socket
//                               (otherwise /dev/null)
//   stuck=true                  no call is answered at all
// Each call is appended to the log as one line: the method, the object path where it matters
// and the arguments as GVariant text. Once the name is owned the bus address is written to the
// ready file. The stand-in ends when the lifeline descriptor closes (its test has ended).

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Parsed into node_info, which supplies the interface description for every object registration;
// GDBus answers property reads only for the properties declared here.
const char* const introspection = R"XML(
<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="OpenPipeWireRemote">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Camera">
    <method name="AccessCamera">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="OpenPipeWireRemote">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
    <property name="IsCameraPresent" type="b" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
    <signal name="Response">
      <arg type="u" name="response"/>
      <arg type="a{sv}" name="results"/>
    </signal>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed">
      <arg type="a{sv}" name="details"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
)XML";

// Filled from the command line. lifeline stays -1 unless it is given, in which case nothing
// watches for the test's end; --no-name clears own_name.
struct Options {
    std::string scenario;
    std::string log;
    std::string ready;
    int lifeline = -1;
    bool own_name = true;
};

Options options;
GDBusNodeInfo* node_info = nullptr;
GDBusConnection* bus = nullptr;
GMainLoop* loop = nullptr;
// Persist mode asked for by SelectSources, per session path.
std::map<std::string, guint32> persist_modes;
// GDBus registration ids of request and session objects, keyed by object path, so each path is
// registered at most once and can later be unregistered.
std::map<std::string, guint> registrations;

// Rereads the whole file on each call, and a missing file yields an empty map so every setting
// falls back. Lines without '=' are skipped, only the first '=' splits, and a repeated key keeps
// its last value.
std::map<std::string, std::string> scenario() {
    std::map<std::string, std::string> values;
    std::ifstream in(options.scenario);
    std::string line;
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// Costs one file read per lookup, which is what lets an edit made by a test apply to the very next
// call.
std::string setting(const std::string& key, const std::string& fallback) {
    const auto values = scenario();
    const auto found = values.find(key);
    return found == values.end() ? fallback : found->second;
}

// Opens and closes the log for every line, so each line is on disk by the time the call is
// answered.
void log_line(const std::string& line) {
    std::ofstream out(options.log, std::ios::app);
    out << line << '\n';
}

// Type annotations are on, so a uint32 shows as "uint32 7" rather than a bare 7.
std::string text_of(GVariant* value) {
    gchar* text = g_variant_print(value, TRUE);
    std::string result = text;
    g_free(text);
    return result;
}

// Yields "" if the key is missing or its value is not a string; "&s" borrows the text, which is
// copied while the dictionary is still alive.
std::string lookup_string(GVariant* dictionary, const char* key) {
    const gchar* value = nullptr;
    return g_variant_lookup(dictionary, key, "&s", &value) ? value : "";
}

// "/org/freedesktop/portal/desktop/request/1_42/token" for the caller ":1.42".
std::string object_path(const char* kind, const char* sender, const std::string& token) {
    // A name without a leading ':' is kept as it is, apart from the dots.
    std::string name = sender[0] == ':' ? sender + 1 : sender;
    for (char& c : name) {
        if (c == '.') c = '_';
    }
    return std::string("/org/freedesktop/portal/desktop/") + kind + "/" + name + "/" + token;
}

// Declared ahead so object_vtable can refer to it.
void handle_object_call(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                        const gchar*, GVariant*, GDBusMethodInvocation* invocation, gpointer);

// Request and session objects get a method handler only.
const GDBusInterfaceVTable object_vtable = {handle_object_call, nullptr, nullptr, {}};

// A path that is already registered keeps its registration; if registration fails, the error is
// printed and the path stays unrecorded.
void register_object(const std::string& path, const char* interface) {
    if (registrations.count(path) != 0) return;
    GError* error = nullptr;
    const guint id = g_dbus_connection_register_object(
        bus, path.c_str(), g_dbus_node_info_lookup_interface(node_info, interface), &object_vtable, nullptr,
        nullptr, &error);
    if (id == 0) {
        g_printerr("register %s: %s\n", path.c_str(), error->message);
        g_error_free(error);
        return;
    }
    registrations[path] = id;
}

// Unknown paths are ignored, so a second Close, or a Response after Close, does nothing here.
void unregister_object(const std::string& path) {
    const auto found = registrations.find(path);
    if (found == registrations.end()) return;
    g_dbus_connection_unregister_object(bus, found->second);
    registrations.erase(found);
}

void handle_object_call(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                        const gchar* method, GVariant*, GDBusMethodInvocation* invocation, gpointer) {
    const bool session = std::strcmp(interface, "org.freedesktop.portal.Session") == 0;
    log_line(std::string(session ? "Session." : "Request.") + method + " " + path);
    if (session) {
        const std::string mode = setting("session_close", "ok");
        if (mode == "no-reply") {
            // The invocation is released without a reply, so the caller waits until its own
            // timeout.
            g_object_unref(invocation);
            return;
        }
        if (mode == "error") {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                                       "Session close failed");
            return;
        }
        // Forgets the persist mode, so a later session reusing this path starts from 0.
        persist_modes.erase(path);
    }
    // The path is copied before replying because returning a value consumes the invocation's
    // reference.
    const std::string target = path;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    unregister_object(target);
}

// A Response waiting for the idle callback: the request path, its status (0 on success), and the
// results it holds.
struct Pending {
    std::string path;
    guint32 status = 0;
    GVariant* results = nullptr;
};

// Emits Response on the request object and then unregisters it, so the request ends with its
// response; G_SOURCE_REMOVE makes it run only once.
gboolean emit_response(gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    g_dbus_connection_emit_signal(bus, nullptr, pending->path.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", pending->status, pending->results), nullptr);
    unregister_object(pending->path);
    delete pending;
    return G_SOURCE_REMOVE;
}

// Returns a new floating, empty a{sv}.
GVariant* empty_results() {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    return g_variant_builder_end(&builder);
}

// Answers a request-style call as the scenario says; `results` is used for a successful response.
void answer_request(GDBusMethodInvocation* invocation, const std::string& mode, const std::string& request_path,
                    GVariant* results) {
    // Sinks a floating results value so every branch can release it with a single unref.
    g_variant_ref_sink(results);
    if (mode == "no-reply") {
        // Kept unanswered for the life of the process.
        g_variant_unref(results);
        return;
    }
    // The caller gets a D-Bus error, and no request object is registered.
    if (mode == "error") {
        g_variant_unref(results);
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                                   "The stand-in refuses");
        return;
    }
    // Registered before the reply, so the object already exists when the caller receives its
    // handle.
    register_object(request_path, "org.freedesktop.portal.Request");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request_path.c_str()));
    // The caller gets its handle, but no Response ever follows.
    if (mode == "no-response") {
        g_variant_unref(results);
        return;
    }
    auto* pending = new Pending{request_path, 0, nullptr};
    // For example, "status:2" sends status 2 with empty results and drops the results passed in;
    // substr(7) skips "status:".
    if (mode.rfind("status:", 0) == 0) {
        pending->status = static_cast<guint32>(std::stoul(mode.substr(7)));
        pending->results = g_variant_ref_sink(empty_results());
        g_variant_unref(results);
    } else {
        // "ok", and any mode not matched above, answers status 0 with the given results.
        pending->results = results;
    }
    // After the reply, as the real portal does.
    g_idle_add(emit_response, pending);
}

// Serves OpenPipeWireRemote for both interfaces; in "no-reply" mode the call is left unanswered.
void return_fd(GDBusMethodInvocation* invocation) {
    const std::string mode = setting("open_pipewire_remote", "ok");
    if (mode == "no-reply") {
        return;
    }
    if (mode == "error") {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                                   "No PipeWire remote");
        return;
    }
    int fd = -1;
    const std::string socket_path = setting("pipewire_socket", "");
    if (!socket_path.empty()) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and at most size-1 bytes are copied, so sun_path stays
        // terminated, and longer paths are cut short.
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
        }
    } else {
        fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    }
    if (fd < 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                                   "Cannot reach PipeWire");
        return;
    }
    // The list takes the descriptor over; the 0 in "(h)" is its index in that list.
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), fds);
    g_object_unref(fds);
}

void handle_portal_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar* interface,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    // Only AccessCamera is checked against the interface, so OpenPipeWireRemote of either
    // interface reaches return_fd.
    const bool camera = std::strcmp(interface, "org.freedesktop.portal.Camera") == 0;
    log_line(std::string(camera ? "Camera." : "ScreenCast.") + method + " " + text_of(parameters));
    const std::string name = method;

    if (camera && name == "AccessCamera") {
        GVariant* options_arg = g_variant_get_child_value(parameters, 0);
        // The request path comes from the caller's unique name and its handle_token option.
        const std::string request = object_path("request", sender, lookup_string(options_arg, "handle_token"));
        g_variant_unref(options_arg);
        answer_request(invocation, setting("access_camera", "ok"), request, empty_results());
        return;
    }
    if (name == "OpenPipeWireRemote") {
        return_fd(invocation);
        return;
    }
    if (name == "CreateSession") {
        GVariant* options_arg = g_variant_get_child_value(parameters, 0);
        const std::string request = object_path("request", sender, lookup_string(options_arg, "handle_token"));
        const std::string session =
            object_path("session", sender, lookup_string(options_arg, "session_handle_token"));
        g_variant_unref(options_arg);
        const std::string mode = setting("create_session", "ok");
        // The portal has the session from here on, whether it answers or not.
        if (mode == "ok" || mode == "no-reply" || mode == "no-response") {
            // With "error" or "status:N", no session object is registered, so Closing that session
            // later finds no object.
            register_object(session, "org.freedesktop.portal.Session");
        }
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
        // session_handle is sent as a string, not an object path.
        answer_request(invocation, mode, request, g_variant_builder_end(&results));
        return;
    }
    const gchar* session_path = nullptr;
    GVariant* options_arg = nullptr;
    if (name == "SelectSources") {
        g_variant_get(parameters, "(&o@a{sv})", &session_path, &options_arg);
        guint32 persist = 0;
        // Stays 0 if persist_mode is absent or is not a uint32; it is stored even when
        // select_sources answers with an error.
        g_variant_lookup(options_arg, "persist_mode", "u", &persist);
        persist_modes[session_path] = persist;
        const std::string request = object_path("request", sender, lookup_string(options_arg, "handle_token"));
        g_variant_unref(options_arg);
        answer_request(invocation, setting("select_sources", "ok"), request, empty_results());
        return;
    }
    if (name == "Start") {
        const gchar* parent = nullptr;
        g_variant_get(parameters, "(&o&s@a{sv})", &session_path, &parent, &options_arg);
        const std::string request = object_path("request", sender, lookup_string(options_arg, "handle_token"));
        g_variant_unref(options_arg);
        GVariantBuilder streams;
        g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
        // The default "42" gives one stream when the key is missing, and "streams=" gives an empty
        // list; "42,,43" gives 42 and 43, since empty pieces are skipped.
        std::stringstream nodes(setting("streams", "42"));
        std::string node;
        while (std::getline(nodes, node, ',')) {
            if (node.empty()) continue;
            GVariantBuilder stream_properties;
            g_variant_builder_init(&stream_properties, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&stream_properties, "{sv}", "source_type", g_variant_new_uint32(1));
            g_variant_builder_add(&streams, "(u@a{sv})", static_cast<guint32>(std::stoul(node)),
                                  g_variant_builder_end(&stream_properties));
        }
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "streams", g_variant_builder_end(&streams));
        const std::string token = setting("restore_token", "");
        // operator[] yields 0 for a session never seen by SelectSources, so the token goes only to
        // sessions that asked to persist.
        if (!token.empty() && persist_modes[session_path] != 0) {
            g_variant_builder_add(&results, "{sv}", "restore_token", g_variant_new_string(token.c_str()));
        }
        answer_request(invocation, setting("start", "ok"), request, g_variant_builder_end(&results));
        return;
    }
    // Any other method name gets UnknownMethod, with the name as the message.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

// Camera's version is fixed at 1. Its other property reads camera_present, where "true" gives
// true, "error" fails the read, and anything else gives false.
GVariant* get_portal_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                              const gchar* property, GError** error, gpointer) {
    const std::string name = property;
    if (std::strcmp(interface, "org.freedesktop.portal.Camera") == 0) {
        if (name == "version") return g_variant_new_uint32(1);
        const std::string present = setting("camera_present", "true");
        if (present == "error") {
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "Camera presence unknown");
            return nullptr;
        }
        return g_variant_new_boolean(present == "true");
    }
    // ScreenCast properties other than version and AvailableCursorModes read source_types.
    // "absent" fails the read as an unknown property; any other value is parsed as an unsigned
    // number.
    std::string value;
    if (name == "version") {
        value = setting("version", "4");
    } else if (name == "AvailableCursorModes") {
        value = setting("cursor_modes", "7");
    } else {
        value = setting("source_types", "7");
    }
    if (value == "absent") {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
        return nullptr;
    }
    return g_variant_new_uint32(static_cast<guint32>(std::stoul(value)));
}

// Has no setter, since every property is read-only.
const GDBusInterfaceVTable portal_vtable = {handle_portal_call, get_portal_property, nullptr, {}};

// A stuck portal: every call to the stand-in is dropped unanswered.
GDBusMessage* drop_when_stuck(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    // Runs in GDBus's worker thread and checks incoming method calls only; replies, signals and
    // calls on the org.freedesktop.DBus interface pass through unchanged.
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
        g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.DBus") != 0 &&
        setting("stuck", "false") == "true") {
        log_line(std::string("Dropped ") + (g_dbus_message_get_member(message) ? g_dbus_message_get_member(message) : ""));
        // A filter that returns nullptr must release the message itself, and the message is then
        // dropped.
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

// Writes to a temporary file and renames it, so a test polling the ready file never reads a
// partial address; the address is that of the same session bus g_bus_get_sync joined.
void write_ready() {
    const std::string temporary = options.ready + ".tmp";
    {
        std::ofstream out(temporary);
        out << g_getenv("DBUS_SESSION_BUS_ADDRESS") << '\n';
    }
    std::rename(temporary.c_str(), options.ready.c_str());
}

// Signals ready only once the name is owned, so a test can call the portal right away.
void on_name_acquired(GDBusConnection*, const gchar*, gpointer) { write_ready(); }

// Losing the name, or failing to get it, ends the main loop.
void on_name_lost(GDBusConnection*, const gchar* name, gpointer) {
    g_printerr("lost the name %s\n", name);
    g_main_loop_quit(loop);
}

// Hangup, an error or readable data on the lifeline each end the loop, because the test keeps its
// end open while it runs.
gboolean on_lifeline(gint, GIOCondition, gpointer) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv) {
    // Unknown arguments are ignored, and a flag given without a value gets "".
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--scenario") options.scenario = next();
        else if (arg == "--log") options.log = next();
        else if (arg == "--ready") options.ready = next();
        else if (arg == "--lifeline") options.lifeline = std::stoi(next());
        else if (arg == "--no-name") options.own_name = false;
    }
    if (options.scenario.empty() || options.log.empty() || options.ready.empty()) {
        g_printerr("usage: xdg_portal_standin --scenario FILE --log FILE --ready FILE [--lifeline FD] [--no-name]\n");
        return 2;
    }

    GError* error = nullptr;
    node_info = g_dbus_node_info_new_for_xml(introspection, &error);
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_printerr("no session bus: %s\n", error->message);
        return 1;
    }
    // Exits if the bus connection closes, so the process does not outlive its bus.
    g_dbus_connection_set_exit_on_close(bus, TRUE);
    loop = g_main_loop_new(nullptr, FALSE);
    if (options.lifeline >= 0) {
        g_unix_fd_add(options.lifeline, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR | G_IO_IN), on_lifeline,
                      nullptr);
    }

    // With --no-name, nothing is registered and the name is not owned, so ready is written at
    // once.
    if (!options.own_name) {
        write_ready();
    } else {
        // Installed before the name is owned, so stuck=true applies from the very first call.
        g_dbus_connection_add_filter(bus, drop_when_stuck, nullptr, nullptr);
        // Both interfaces share one object path and one vtable; handle_portal_call tells them
        // apart by interface name.
        for (const char* interface : {"org.freedesktop.portal.ScreenCast", "org.freedesktop.portal.Camera"}) {
            if (g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop",
                                                  g_dbus_node_info_lookup_interface(node_info, interface),
                                                  &portal_vtable, nullptr, nullptr, &error) == 0) {
                g_printerr("register %s: %s\n", interface, error->message);
                return 1;
            }
        }
        // Owned on this same connection, so calls to org.freedesktop.portal.Desktop reach the
        // objects registered above; ready is written in on_name_acquired.
        g_bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
                                     on_name_acquired, on_name_lost, nullptr, nullptr);
    }
    // Runs until the lifeline closes, the name is lost or the bus closes.
    g_main_loop_run(loop);
    return 0;
}
