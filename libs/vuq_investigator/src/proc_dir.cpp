#include "vuq_investigator/proc_dir.hpp"

#include "proc_dir_internal.hpp"

#include "vuq_base/files.hpp"
#include "vuq_base/logging.hpp"
#include "vuq_base/secrets.hpp"
#include "vuq_investigator/misc.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vuq_investigator::proc_dir {

using vuq_base::Error;
using vuq_base::Result;
using vuq_base::fail;
namespace files = vuq_base::files;

namespace {

constexpr std::string_view kTarget = "vuq_investigator::proc_dir";
constexpr size_t kKeptRunDirectories = 20;

std::string lossy(const std::filesystem::path& path) { return vuq_base::lossy_utf8(path.native()); }

// The locked run.lock of this run. Dropping it deletes the file, then closes the handle, which
// releases the lock.
struct LockFile {
    std::filesystem::path path;
    int fd;

    LockFile(std::filesystem::path p, int f) : path(std::move(p)), fd(f) {}
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    ~LockFile() {
        unlink(path.c_str());
        close(fd);
    }
};

// Process-wide cells; never destroyed, so an exit without the report leaves run.lock behind.
struct State {
    std::mutex proc_dir_mutex;
    std::atomic<const std::filesystem::path*> proc_dir{nullptr};
    std::mutex lock_mutex;
    std::unique_ptr<LockFile> lock_file;
    // The exit report has been written (or is being written).
    std::atomic<bool> reported{false};
};

State& state() {
    static State* s = new State;
    return *s;
}

[[noreturn]] void cannot_create(const std::filesystem::path& path, int error) {
    vuq_base::panic(fmt::format("Cannot create directory {}: {}", files::quoted(path.native()),
                                files::describe_os_error(error)));
}

// `fresh`: the directory was just made by this run. Another run's clean-up may then briefly hold
// its lock (it takes the lock of every run directory it looks at, and may have written an
// aborted report into it meanwhile): the lock is waited for a moment, and such a report removed.
void create_proc_dir(const std::filesystem::path& path, bool fresh = false) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) cannot_create(path, ec.value());
    std::filesystem::path lock_path = path / "run.lock";
    std::optional<Error> error;
    // O_NONBLOCK: a FIFO in the file's place fails at once instead of holding the open.
    int fd = open(lock_path.c_str(), O_WRONLY | O_NONBLOCK | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = Error::last_os_error().context(fmt::format("Cannot create file '{}'", lossy(lock_path)));
    } else {
        int locked = flock(fd, LOCK_EX | LOCK_NB);
        for (int attempt = 0; fresh && locked != 0 && errno == EWOULDBLOCK && attempt < 200; ++attempt) {
            usleep(10'000);
            locked = flock(fd, LOCK_EX | LOCK_NB);
        }
        if (locked != 0) {
            // Also when another process holds it: two runs must not share one directory.
            error = Error::last_os_error().context(
                fmt::format("Cannot lock exclusive file '{}'", lossy(lock_path)));
            close(fd);
        } else if (fresh) {
            unlink((path / "exit_report.txt").c_str());
        }
    }
    if (error) {
        vuq_base::panic(fmt::format("Cannot lock directory {}: {}", files::quoted(path.native()),
                                    error->full_text()));
    }
    State& s = state();
    std::lock_guard lock(s.lock_mutex);
    s.lock_file.reset();
    s.lock_file = std::make_unique<LockFile>(std::move(lock_path), fd);
}

void init_default_proc_dir(State& s) {
    const std::filesystem::path& run_folder = default_proc_dir();
    if (auto cleaned = cleanup_proc_dirs(run_folder); !cleaned) {
        vuq_base::panic(
            fmt::format("Cannot cleanup process directories: {}", cleaned.error().full_text()));
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[64];
    std::strftime(name, sizeof name, "%Y-%m-%d_%H_%M_%S", &local);
    // Runs started within the same second each get a directory of their own: the name is claimed
    // by making the directory, and a taken one gets "_1", "_2", ...
    std::error_code ec;
    std::filesystem::create_directories(run_folder, ec);
    if (ec) cannot_create(run_folder, ec.value());
    std::filesystem::path path;
    for (unsigned number = 0;; ++number) {
        path = run_folder / (number == 0 ? std::string(name) : fmt::format("{}_{}", name, number));
        if (mkdir(path.c_str(), 0777) == 0) break;
        if (errno != EEXIST) cannot_create(path, errno);
    }
    auto* dir = new std::filesystem::path(std::move(path));
    create_proc_dir(*dir, true);
    s.proc_dir.store(dir, std::memory_order_release);
}

Result<void> write_report(std::string_view text) {
    const std::filesystem::path report = proc_dir() / "exit_report.txt";
    // O_NONBLOCK: a FIFO in the file's place fails at once instead of holding the open.
    int fd = open(report.c_str(), O_WRONLY | O_NONBLOCK | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return fail(Error::last_os_error().context("Cannot open report file"));
    // The report goes into support archives: credentials in it show only that they are set.
    std::string line = fmt::format("{}\n", vuq_base::secrets::mask_text(text));
    auto written = files::write_all(fd, line);
    close(fd);
    if (!written) return fail(std::move(written.error()).context("Cannot write report file"));
    return {};
}

void release_lock() {
    State& s = state();
    std::lock_guard lock(s.lock_mutex);
    s.lock_file.reset();
}

// Writes the aborted report into a dead run that has none; problems are only logged.
void mark_aborted(const std::filesystem::path& run) {
    const std::filesystem::path report = run / "exit_report.txt";
    struct stat st;
    if (lstat(report.c_str(), &st) == 0) return;
    if (errno != ENOENT) {
        VUQ_WARN(kTarget, "{}", files::describe_os_error(errno));
        return;
    }
    // O_NONBLOCK: a FIFO in the file's place fails at once instead of holding the open.
    int fd = open(report.c_str(), O_WRONLY | O_NONBLOCK | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        VUQ_WARN(kTarget, "{}", files::describe_os_error(errno));
        return;
    }
    if (auto written = files::write_all(fd, kAbortedReport); !written) {
        VUQ_WARN(kTarget, "{}", written.error().full_text());
    }
    close(fd);
}

// Opens run.lock of `run` and takes its lock. -1 when there is no run.lock; -2 when another
// process holds the lock or it cannot be taken.
int lock_run(const std::filesystem::path& run, Result<void>& error) {
    const std::filesystem::path lock_path = run / "run.lock";
    int fd = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return -1;
        error = fail(Error::last_os_error().context(
            fmt::format("Cannot open lock file '{}'", lossy(lock_path))));
        return -2;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -2;
    }
    return fd;
}

} // namespace

const std::filesystem::path* detail::current_proc_dir() {
    return state().proc_dir.load(std::memory_order_acquire);
}

void set_proc_dir(std::filesystem::path path) {
    State& s = state();
    std::lock_guard lock(s.proc_dir_mutex);
    if (s.proc_dir.load() != nullptr) {
        vuq_base::panic(fmt::format("Proc directory already set: {}", files::quoted(path.native())));
    }
    auto* dir = new std::filesystem::path(std::move(path));
    create_proc_dir(*dir);
    s.proc_dir.store(dir, std::memory_order_release);
}

const std::filesystem::path& default_proc_dir() {
    static const std::filesystem::path* folder = new std::filesystem::path(misc::base_directory() / "run");
    return *folder;
}

const std::filesystem::path& proc_dir() {
    State& s = state();
    if (const std::filesystem::path* dir = s.proc_dir.load(std::memory_order_acquire)) return *dir;
    std::lock_guard lock(s.proc_dir_mutex);
    if (s.proc_dir.load() == nullptr) init_default_proc_dir(s);
    return *s.proc_dir.load();
}

namespace {

// The first report of the process wins; a later one (another thread ending the run at the same
// time) would only add a second outcome to a run that has ended.
bool claim_report(std::string_view kind) {
    if (!state().reported.exchange(true)) return true;
    VUQ_WARN(kTarget, "The exit report is written already; not reporting {}", kind);
    return false;
}

} // namespace

bool write_report_success() {
    VUQ_TRACE(kTarget, "report success");
    if (!claim_report("success")) return false;
    if (auto written = write_report("The program run was executed successfully"); !written) {
        VUQ_WARN(kTarget, "{}", written.error().full_text());
    }
    release_lock();
    return true;
}

bool write_report_error(const Error& error) {
    VUQ_TRACE(kTarget, "report error");
    if (!claim_report("an error")) return false;
    std::string text = fmt::format("The program run exited with error:\n{}", error.full_text());
    if (auto written = write_report(text); !written) {
        VUQ_WARN(kTarget, "{}", written.error().full_text());
    }
    release_lock();
    return true;
}

int finish_run(const Result<void>& outcome, std::string_view log_target) {
    if (outcome) {
        write_report_success();
        return 0;
    }
    VUQ_ERROR(log_target, "{}", outcome.error().full_text());
    write_report_error(outcome.error());
    return 1;
}

Result<void> detail::list_directory(const std::filesystem::path& directory,
                                    const std::function<void(const char* name)>& visit) {
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return fail(Error::last_os_error());
    while (true) {
        errno = 0;
        dirent* entry = readdir(dir);
        if (entry == nullptr) {
            int error = errno;
            closedir(dir);
            if (error != 0) return fail(Error::os(error));
            return {};
        }
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") visit(entry->d_name);
    }
}

Result<bool> has_panic_files(const std::filesystem::path& directory) {
    struct stat st;
    if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    bool found = false;
    auto listed = detail::list_directory(directory, [&](const char* name) {
        std::optional<std::string_view> extension = files::extension(name);
        if (extension && *extension != "panic") return;
        struct stat entry_st;
        if (stat((directory / name).c_str(), &entry_st) == 0 && S_ISREG(entry_st.st_mode)) found = true;
    });
    if (!listed) return fail(std::move(listed.error()));
    return found;
}

Result<void> cleanup_proc_dirs(const std::filesystem::path& run_folder) {
    DIR* dir = opendir(run_folder.c_str());
    if (dir == nullptr) return {};
    std::vector<std::filesystem::path> candidates;
    while (true) {
        errno = 0;
        dirent* entry = readdir(dir);
        if (entry == nullptr) {
            int error = errno;
            closedir(dir);
            if (error != 0) {
                return fail(Error::os(error).context(
                    fmt::format("Cannot list directories in '{}'", lossy(run_folder))));
            }
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::filesystem::path run = run_folder / entry->d_name;
        struct stat st;
        // A link is never a run directory of ours: nothing is written or removed through it.
        if (lstat(run.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;

        Result<void> error;
        int fd = lock_run(run, error);
        if (!error) {
            closedir(dir);
            return error;
        }
        if (fd == -1) {  // no run.lock: the run ended with its exit report
            candidates.push_back(std::move(run));
            continue;
        }
        if (fd == -2) continue;  // still running, or the lock cannot be had

        mark_aborted(run);
        auto panics = has_panic_files(run);
        close(fd);
        if (!panics) {
            closedir(dir);
            return std::unexpected(panics.error());
        }
        if (!*panics) candidates.push_back(std::move(run));
    }

    if (candidates.size() <= kKeptRunDirectories) return {};
    std::sort(candidates.begin(), candidates.end());
    const size_t remove_count = candidates.size() - kKeptRunDirectories;
    for (size_t i = 0; i < remove_count; ++i) {
        const std::filesystem::path& run = candidates[i];
        VUQ_TRACE(kTarget, "remove old run directory: {}", files::quoted(run.native()));
        // A run may have taken the directory since it was examined: hold its lock, or leave it.
        Result<void> error;
        int fd = lock_run(run, error);
        if (fd == -2) continue;
        auto removed = files::remove_tree_nofollow(run);
        if (fd >= 0) close(fd);
        if (!removed) {
            return fail(std::move(removed.error())
                            .context(fmt::format("Cannot remove directory '{}'", lossy(run))));
        }
    }
    return {};
}

} // namespace vuq_investigator::proc_dir
