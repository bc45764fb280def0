#include "vuq_base/panic.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fmt/format.h>
#include <optional>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vuq_base {

namespace {

std::atomic<PanicHook> g_hook{nullptr};
thread_local std::optional<std::string> t_name;
thread_local bool t_panicking = false;
thread_local int t_abort_guards = 0;
// Set while a panicking thread unwinds: a terminate on the way (a noexcept frame) is no new panic.
thread_local bool t_unwinding = false;

bool on_main_thread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

void default_hook(const PanicInfo& info) {
    std::string text = fmt::format("Thread '{}' panicked at '{}': {}:{}:{}\n", current_thread_name(),
                                   info.payload, info.file, info.line, info.column);
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
}

void run_hook(const PanicInfo& info) {
    if (t_panicking) {
        // A panic inside the hook: reporting again could loop for ever.
        static const char text[] = "thread panicked while processing panic, aborting\n";
        ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
        (void)ignored;
        std::abort();
    }
    t_panicking = true;
    PanicHook hook = g_hook.load();
    (hook != nullptr ? hook : default_hook)(info);
    t_panicking = false;
}

[[noreturn]] void on_terminate() {
    if (t_unwinding) std::abort();
    std::string payload(kPanicPlaceholder);
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            payload = e.what();
        } catch (...) {
        }
    }
    run_hook(PanicInfo{payload, "<unknown>", 0, 0});
    std::abort();
}

} // namespace

void set_panic_hook(PanicHook hook) {
    g_hook.store(hook);
    std::set_terminate(on_terminate);
}

void panic(std::string message, std::source_location location) {
    run_hook(PanicInfo{message, location.file_name(), static_cast<unsigned>(location.line()),
                       static_cast<unsigned>(location.column())});
    if (t_abort_guards > 0) std::abort();
    if (on_main_thread()) {
        // The stacks of other threads may hold locks that static destructors need: leave at once.
        fflush(nullptr);
        _exit(kPanicExitStatus);
    }
    // Unwinds this thread (destructors run) and ends it; the process goes on.
    t_unwinding = true;
    pthread_exit(nullptr);
}

PanicAbortGuard::PanicAbortGuard() { ++t_abort_guards; }
PanicAbortGuard::~PanicAbortGuard() { --t_abort_guards; }

std::string current_thread_name() {
    if (t_name) return *t_name;
    if (on_main_thread()) return "main";
    char own[64] = {};
    char process[64] = {};
    if (pthread_getname_np(pthread_self(), own, sizeof own) == 0) {
        // A thread nobody named inherits the process name; only a different name was given.
        FILE* comm = fopen("/proc/self/comm", "re");
        if (comm != nullptr) {
            if (fgets(process, sizeof process, comm) == nullptr) process[0] = '\0';
            fclose(comm);
        }
        std::string_view proc_name = process;
        if (!proc_name.empty() && proc_name.back() == '\n') proc_name.remove_suffix(1);
        if (own[0] != '\0' && proc_name != own) return own;
    }
    return "<unnamed>";
}

void set_current_thread_name(std::string name) {
    std::string system_name = name.substr(0, 15);
    pthread_setname_np(pthread_self(), system_name.c_str());
    t_name = std::move(name);
}

} // namespace vuq_base
