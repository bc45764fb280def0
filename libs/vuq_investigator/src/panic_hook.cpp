/*
 * Installs a panic hook that prints the panic message and a backtrace to stderr. When the run
 * directory is known, the hook also saves a masked copy there as a timestamped .panic file.
 * setup_panic() stores the directory and prepares backtraces before it registers the hook, so the
 * hook only reads state that already exists.
 */
#include "backtrace.hpp"
#include "vuq_base/files.hpp"
#include "vuq_base/secrets.hpp"
#include "vuq_base/time.hpp"
#include "vuq_investigator/proc_dir.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace vuq_investigator::proc_dir {

namespace {

std::atomic<const std::filesystem::path*> g_panic_dir{nullptr};

void print_stderr(std::string_view text) {
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
}

} // namespace

void setup_panic() {
    auto* dir = new std::filesystem::path(proc_dir());
    // The copy is never freed, so the hook can read it from any thread at any later time.
    g_panic_dir.store(dir);
    backtrace::prepare();
    vuq_base::set_panic_hook(&panic_hook);
}

void panic_hook(const vuq_base::PanicInfo& info) {
    std::string trace = backtrace::capture();
    std::string report =
        fmt::format("Thread '{}' panicked at '{}': {}:{}:{}\n{}", vuq_base::current_thread_name(),
                    info.payload, info.file, info.line, info.column, trace);
    print_stderr(report + "\n");

    const std::filesystem::path* dir = g_panic_dir.load();
    // A panic that comes before setup_panic() is reported on stderr only.
    if (dir == nullptr) return;
    std::filesystem::path file = *dir / (vuq_base::time::rfc3339_utc_now() + ".panic");
    // O_NONBLOCK: a FIFO in the file's place fails at once instead of holding the open.
    int fd = open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // errno is taken right away, before close() or formatting can change it; a failed write below
    // replaces it with the write's error.
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        // The file goes into support archives: credentials in the message show only that they are set.
        if (!vuq_base::files::write_all(fd, vuq_base::secrets::mask_text(report))) error = errno;
        close(fd);
    }
    if (error != 0) {
        print_stderr(fmt::format("Cannot write panic into file '{}': {}\n",
                                 vuq_base::lossy_utf8(file.native()),
                                 vuq_base::files::describe_os_error(error)));
    }
}

} // namespace vuq_investigator::proc_dir
