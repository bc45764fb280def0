#pragma once
// Fatal internal errors ("panics") and thread names.
//
// A panic is raised on one thread with a message and the source location of the call. The
// installed hook (vuq_investigator installs the one that writes panic files) runs first, on the
// panicking thread; then the thread ends. On the main thread the process ends with status 101;
// any other thread is unwound and ended while the rest of the program goes on.
//
//   vuq_base::panic("Initialize first");
//   vuq_base::panic(fmt::format("Cannot lock directory {}: {}", a, b));
//
//   std::thread worker = vuq_base::spawn_named_thread("worker", [] { ... });
//   vuq_base::current_thread_name();   // "worker" there, "main" on the main thread
//
// Code that C calls back (GLib main-loop sources, GStreamer probes and signal handlers) cannot be
// unwound through those C frames: such a callback holds a PanicAbortGuard, and a panic under it
// aborts the process once the hook has run.
//
//   gboolean on_idle(gpointer data) { vuq_base::PanicAbortGuard guard; ... }
//
// Exceptions that escape to std::terminate after a hook is set are reported through the hook
// too (payload text: what() of a std::exception, else a fixed placeholder) before the abort.

#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>

namespace vuq_base {

// What the hook learns about a panic.
struct PanicInfo {
    // The message; for a payload that is not text, kPanicPlaceholder.
    std::string_view payload;
    std::string_view file;
    unsigned line = 0;
    unsigned column = 0;
};

// Payload text of a panic whose payload is not a text.
inline constexpr std::string_view kPanicPlaceholder = "<non-text panic payload>";

using PanicHook = void (*)(const PanicInfo&);

// Replaces the process-wide hook. Without one, a short report goes to standard error.
void set_panic_hook(PanicHook hook);

// Exit status of a process whose main thread panicked.
inline constexpr int kPanicExitStatus = 101;

[[noreturn]] void panic(std::string message,
                        std::source_location location = std::source_location::current());

// While one exists on a thread, a panic there aborts the process after the hook.
class PanicAbortGuard {
public:
    PanicAbortGuard();
    ~PanicAbortGuard();
    PanicAbortGuard(const PanicAbortGuard&) = delete;
    PanicAbortGuard& operator=(const PanicAbortGuard&) = delete;
};

// Name of the calling thread for reports: the name given to spawn_named_thread or
// set_current_thread_name; "main" on the main thread; the system name of threads that others
// (GLib, GStreamer) named; "<unnamed>" otherwise.
std::string current_thread_name();
void set_current_thread_name(std::string name);

// A std::thread whose body runs under `name` (also set as the system thread name, truncated to
// 15 bytes).
template <class F>
std::thread spawn_named_thread(std::string name, F&& body) {
    return std::thread([name = std::move(name), body = std::forward<F>(body)]() mutable {
        set_current_thread_name(std::move(name));
        body();
    });
}

} // namespace vuq_base
