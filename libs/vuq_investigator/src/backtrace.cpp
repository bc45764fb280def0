/*
 * Turns the calling thread's stack into numbered text with libbacktrace. state() lazily creates
 * one process-wide reader, and prepare() only forces that creation early. capture() walks the
 * stack with backtrace_full: on_frame records each frame in a Collector and takes its name from
 * debug information, or from the symbol table when that has none. Every name is demangled. The
 * frame list is then cut after the last panic frame, the trailing sentinel frames are dropped, and
 * the rest is formatted.
 */
#include "backtrace.hpp"

#include <backtrace.h>
#include <cstdint>
#include <cstdlib>
#include <cxxabi.h>
#include <fmt/format.h>
#include <memory>
#include <vector>

namespace vuq_investigator::backtrace {

namespace {

struct Frame {
    uintptr_t pc = 0;
    std::string function;
    std::string file;
    int line = 0;
};

// Only the first error message is kept, so later ones cannot hide the cause; a null `data` (as at
// state creation) drops the message.
void on_error(void* data, const char* message, int errnum) {
    auto* text = static_cast<std::string*>(data);
    if (text != nullptr && text->empty()) {
        *text = errnum > 0 ? fmt::format("{} (os error {})", message, errnum) : message;
    }
}

backtrace_state* state() {
    // Created once for the process (threaded), as libbacktrace wants.
    static backtrace_state* s = backtrace_create_state(nullptr, 1, on_error, nullptr);
    return s;
}

// Returns `name` unchanged when it is not a mangled C++ name (status other than 0); the demangled
// buffer is freed with std::free.
std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> plain(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

struct Collector {
    std::vector<Frame> frames;
    std::string error;
};

void ignore_error(void*, const char*, int) {}

// Symbol-table fallback; the name stays empty when no symbol covers the address.
void on_symbol(void* data, uintptr_t, const char* symname, uintptr_t, uintptr_t) {
    if (symname != nullptr) static_cast<Frame*>(data)->function = demangle(symname);
}

// Returning 0 keeps the walk going.
int on_frame(void* data, uintptr_t pc, const char* filename, int lineno, const char* function) {
    auto* collector = static_cast<Collector*>(data);
    Frame frame;
    frame.pc = pc;
    if (function != nullptr) {
        frame.function = demangle(function);
    } else {
        backtrace_syminfo(state(), pc, on_symbol, ignore_error, &frame);
    }
    if (filename != nullptr) frame.file = filename;
    frame.line = lineno;
    collector->frames.push_back(std::move(frame));
    return 0;
}

} // namespace

void prepare() { state(); }

std::string capture() {
    Collector collector;
    // When the state could not be created, no frame is collected and the output ends with the "no
    // debug information" line.
    if (backtrace_state* s = state()) {
        backtrace_full(s, 0, on_frame, on_error, &collector);
    }
    // Start at the caller of vuq_base::panic when the trace shows it.
    size_t first = 0;
    for (size_t i = 0; i < collector.frames.size(); ++i) {
        const std::string& name = collector.frames[i].function;
        // The last match wins. With frames capture, panic_hook(...), vuq_base::panic(...), f,
        // `first` becomes 3 and f is printed as frame 0.
        if (name.starts_with("vuq_base::panic(") || name.starts_with("vuq_investigator::proc_dir::panic_hook(")) {
            first = i + 1;
        }
    }
    // libbacktrace ends the walk with a sentinel frame at the top of the stack.
    while (!collector.frames.empty() && collector.frames.back().pc == static_cast<uintptr_t>(-1)) {
        collector.frames.pop_back();
    }
    // When the matched frame was the last one left, the whole trace is printed rather than
    // nothing.
    if (first >= collector.frames.size()) first = 0;
    std::string out = "stack backtrace:\n";
    for (size_t i = first; i < collector.frames.size(); ++i) {
        const Frame& frame = collector.frames[i];
        if (frame.function.empty()) {
            out += fmt::format("{:>4}: {:#x} - <unknown>\n", i - first, frame.pc);
        } else {
            out += fmt::format("{:>4}: {}\n", i - first, frame.function);
        }
        if (!frame.file.empty()) out += fmt::format("             at {}:{}\n", frame.file, frame.line);
    }
    // The text shows the first libbacktrace error, if any.
    if (collector.frames.empty()) {
        out += fmt::format("      <no frames: {}>\n",
                           collector.error.empty() ? "no debug information" : collector.error);
    }
    return out;
}

} // namespace vuq_investigator::backtrace
