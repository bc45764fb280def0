// A program that panics on purpose, for the panic-capture tests.
//
//   panic_child <base directory> main     panics on the main thread (exit status 101)
//   panic_child <base directory> thread   a thread named "worker" panics, main ends with success
//   panic_child <base directory> unnamed  an unnamed thread panics, main ends with success
//   panic_child <base directory> throw    an exception of no std type reaches std::terminate
//   panic_child <base directory> callback a panic under a PanicAbortGuard aborts the process
//   panic_child <base directory> gone     the run directory is gone when the main thread panics

#include "vuq_base/misc.hpp"
#include "vuq_base/panic.hpp"
#include "vuq_investigator/misc.hpp"
#include "vuq_investigator/proc_dir.hpp"

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <thread>

namespace {

[[noreturn]] void fail_deep_inside(const char* message) { vuq_base::panic(message); }

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: panic_child <base directory> main|thread|unnamed|throw|callback|gone\n");
        return 2;
    }
    std::string_view mode = argv[2];
    vuq_base::misc::init("com", "Tarvelo", "Panic Child", "panic_child", "1.0");
    vuq_investigator::misc::init(argv[1]);
    vuq_investigator::proc_dir::setup_panic();
    std::printf("%s\n", vuq_investigator::proc_dir::proc_dir().c_str());
    std::fflush(stdout);

    if (mode == "main") fail_deep_inside("main thread failed");
    if (mode == "gone") {
        std::filesystem::remove_all(vuq_investigator::proc_dir::proc_dir());
        fail_deep_inside("no place for the report");
    }
    if (mode == "throw") throw 42;
    if (mode == "callback") {
        vuq_base::PanicAbortGuard guard;
        fail_deep_inside("callback failed");
    }
    std::thread thread;
    if (mode == "thread") {
        thread = vuq_base::spawn_named_thread("worker", [] { fail_deep_inside("worker failed"); });
    } else {
        thread = std::thread([] { fail_deep_inside("unnamed failed"); });
    }
    thread.join();
    vuq_investigator::proc_dir::write_report_success();
    return 0;
}
