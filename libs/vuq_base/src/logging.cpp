/*
 * Sets up the process-wide logger and writes records through it. Builder::build may run once: it
 * installs a Logger with per-target level filters and outputs, namely a file in the given
 * directory, standard error for warnings unless disabled, and unless disabled a dated file in the
 * project's data folder with a "<binary>.log" link to it and a retention of 20 files. Each call to
 * log passes three filters in enabled(): the cached maximum level, the longest matching target
 * filter, and the level set at runtime. The message is then masked for secrets and formatted as
 * "LEVEL [target] message\n" for every output that accepts it, and write failures are reported
 * straight to standard error.
 */
#include "vuq_base/logging.hpp"

#include "vuq_base/about.hpp"
#include "vuq_base/files.hpp"
#include "vuq_base/misc.hpp"
#include "vuq_base/panic.hpp"
#include "vuq_base/secrets.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vuq_base::logging {

namespace {

constexpr std::string_view kTarget = "vuq_base::logging";
constexpr size_t kKeptLogFiles = 20;

// One place a line goes to.
class Output {
public:
    virtual ~Output() = default;
    virtual bool accepts(Level level) const = 0;
    // Writes the whole line; an error describes what went wrong.
    virtual Result<void> write(std::string_view line) = 0;
};

// A file opened for appending; each line is one write(2), so nothing waits in a buffer.
class FileOutput final : public Output {
public:
    // The mutex keeps callers of one output from writing to its descriptor at the same time.
    explicit FileOutput(int fd) : fd_(fd) {}
    bool accepts(Level) const override { return true; }
    Result<void> write(std::string_view line) override {
        std::lock_guard lock(mutex_);
        return files::write_all(fd_, line);
    }

private:
    int fd_;  // open for the life of the process
    std::mutex mutex_;
};

class StderrOutput final : public Output {
public:
    // Standard error only gets records that pass a Warn filter, while files take every level.
    bool accepts(Level level) const override { return passes(level, LogLevelFilter::Warn); }
    Result<void> write(std::string_view line) override {
        std::lock_guard lock(mutex_);
        return files::write_all(STDERR_FILENO, line);
    }

private:
    std::mutex mutex_;
};

// Installed once by build and never freed; targets pairs a target name with its filter, matched by
// level_for_target.
struct Logger {
    LogLevelFilter default_level;
    std::vector<std::pair<std::string, LogLevelFilter>> targets;
    std::vector<std::unique_ptr<Output>> outputs;
};

// The greatest filter of the installed logger as an int, letting enabled() reject a record before
// loading the logger.
std::atomic<int> g_max_level{0};
std::atomic<Logger*> g_logger{nullptr};
std::shared_mutex g_runtime_mutex;
// A second filter applied to every record after the build-time ones, so set_log_level can only
// narrow what they allow.
LogLevelFilter g_runtime_level = LogLevelFilter::Trace;
// Published once by compare-exchange in build and never freed, so the returned reference stays
// valid.
std::atomic<const std::filesystem::path*> g_current_log_file{nullptr};

std::string lossy(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// Creates `directory` and its parents (0777 before the umask) or panics.
void create_log_directory(const std::filesystem::path& directory) {
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) {
        panic(fmt::format("Cannot create logging directory '{}': {}", lossy(directory),
                          files::describe_os_error(ec.value())));
    }
}

// O_APPEND puts each write at the end even when several processes share the file; mode 0666 is
// narrowed by the umask, and any failure panics.
int open_log_file(const std::filesystem::path& path) {
    // O_NONBLOCK: a FIFO in the file's place fails at once instead of holding the open.
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        panic(fmt::format("Cannot open log file '{}': {}", lossy(path), files::describe_os_error(errno)));
    }
    return fd;
}

// The dated file's path, fixed when first needed.
const std::filesystem::path& dated_log_file(const std::filesystem::path& folder,
                                            const std::string& binary_name) {
    // The function-local static fixes the path on the first call; later calls return it whatever
    // arguments they pass. Zero-padded local time makes names of one binary sort by age.
    static const std::filesystem::path* dated = [&] {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char stamp[64];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H_%M_%S.log", &local);
        return new std::filesystem::path(folder / (binary_name + "_" + stamp));
    }();
    return *dated;
}

// Whether another open file description holds a lock on the file: the dated file of a run that
// is still going (each run keeps a shared lock on its own).
bool in_use(int fd) {
    // Trying an exclusive lock without waiting: success means no other open description holds a
    // lock, and the lock stays until the descriptor closes. Failing with anything but EWOULDBLOCK
    // counts as not in use.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return false;
    return errno == EWOULDBLOCK;
}

// Keeps the newest 20 regular "<binary>…log" files, removing the oldest first by name and skipping
// locked ones. A skipped file does not lower the count, so with 23 files and the oldest locked,
// the next three are removed. The running process's own dated file is locked, so it is never
// removed.
Result<void> remove_old_log_files(const std::filesystem::path& folder, const std::string& binary_name) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return fail(Error::last_os_error().context(
            fmt::format("Cannot list log directory '{}'", lossy(folder))));
    }
    std::vector<std::filesystem::path> files;
    while (true) {
        // Cleared so that a null from readdir can be told apart as end of listing or as an error.
        errno = 0;
        dirent* entry = readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                VUQ_WARN(kTarget, "Cannot read log file: {}", Error::last_os_error().message());
            }
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::filesystem::path path = folder / entry->d_name;
        struct stat st;
        // The link to the newest file is a link, and never counted or removed.
        if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        // After lstat ruled out a link, stat keeps only regular files.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (!name.starts_with(binary_name) || files::extension(name) != "log") continue;
        files.push_back(std::move(path));
    }
    closedir(dir);

    size_t count = files.size();
    if (count <= kKeptLogFiles) return {};
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& path : files) {
        if (count <= kKeptLogFiles) break;
        // O_NOFOLLOW refuses a path that has become a link; when open fails, unlink is still
        // tried.
        int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && in_use(fd)) {
            VUQ_DEBUG(kTarget, "Log file of a running program kept: {}", files::quoted(path.native()));
            close(fd);
            continue;
        }
        // unlink never follows a link, and the lock taken above keeps a new run from this file.
        int removed = unlink(path.c_str());
        // Saved because close below can change errno.
        int error = errno;
        if (fd >= 0) close(fd);
        if (removed == 0) {
            VUQ_TRACE(kTarget, "Removed logfile {}", files::quoted(path.native()));
            --count;
        } else {
            VUQ_WARN(kTarget, "Cannot remove log file '{}': {}", lossy(path), Error::os(error).message());
        }
    }
    return {};
}

std::string describe_record(Level level, std::string_view target, std::string_view message,
                            const std::source_location& location) {
    return fmt::format("Record {{ level: {}, target: {}, message: {}, file: {}, line: {} }}",
                       level_name(level), files::quoted(target), files::quoted(message),
                       files::quoted(location.file_name()), location.line());
}

} // namespace

std::string_view level_name(Level level) {
    switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    }
    // Reached only for a value outside the named levels.
    return "TRACE";
}

Builder& Builder::level(LogLevelFilter filter) {
    default_level_ = filter;
    return *this;
}

Builder& Builder::level_for(std::string target, LogLevelFilter filter) {
    // A second call for the same target replaces the earlier filter and moves it to the end.
    std::erase_if(targets_, [&](const auto& entry) { return entry.first == target; });
    targets_.emplace_back(std::move(target), filter);
    return *this;
}

Builder& Builder::no_console(bool on) {
    no_console_ = on;
    return *this;
}

Builder& Builder::no_log_folder(bool on) {
    no_log_folder_ = on;
    return *this;
}

// The logger is installed before the link, the notice and the INFO lines so those lines reach the
// outputs, and retention runs last: its error is returned while logging already works.
Result<void> Builder::build(const std::filesystem::path& directory) {
    if (built_) panic("The logging builder has been built already");
    built_ = true;

    auto logger = std::make_unique<Logger>();
    logger->default_level = default_level_;
    logger->targets = std::move(targets_);

    const about::About& me = about::about();
    if (g_current_log_file.load() == nullptr) {
        const std::filesystem::path* path = new std::filesystem::path(directory / (me.binary_name + ".log"));
        const std::filesystem::path* expected = nullptr;
        // Only one path wins the exchange; the losing allocation is deleted and the published one
        // is used.
        if (!g_current_log_file.compare_exchange_strong(expected, path)) delete path;
    }
    const std::filesystem::path& current = *g_current_log_file.load();

    create_log_directory(directory);
    logger->outputs.push_back(std::make_unique<FileOutput>(open_log_file(current)));
    if (!no_console_) logger->outputs.push_back(std::make_unique<StderrOutput>());

    std::filesystem::path log_folder;
    std::filesystem::path dated;
    if (!no_log_folder_) {
        log_folder = misc::project_dirs().data_local_folder / "log";
        create_log_directory(log_folder);
        dated = dated_log_file(log_folder, me.binary_name);
        int fd = open_log_file(dated);
        // Marks the file as in use for the retention of other runs.
        flock(fd, LOCK_SH | LOCK_NB);
        logger->outputs.push_back(std::make_unique<FileOutput>(fd));
    }

    LogLevelFilter max = logger->default_level;
    for (const auto& entry : logger->targets) max = std::max(max, entry.second);
    Logger* expected = nullptr;
    // A second install panics, even from a separate Builder.
    if (!g_logger.compare_exchange_strong(expected, logger.get(), std::memory_order_acq_rel)) {
        panic("Cannot start logging: a logger has been installed already");
    }
    logger.release();  // installed for the rest of the process
    g_max_level.store(static_cast<int>(max), std::memory_order_release);

    if (!no_log_folder_) {
        std::filesystem::path link = log_folder / (me.binary_name + ".log");
        std::error_code ec;
        // Both steps share ec and ignore it; the link gets an absolute target so it resolves from
        // any directory.
        std::filesystem::remove(link, ec);
        std::filesystem::create_symlink(std::filesystem::absolute(dated, ec), link, ec);
    }
    if (!no_console_) {
        std::string notice = fmt::format("Log is written to '{}'\n", lossy(current));
        fwrite(notice.data(), 1, notice.size(), stdout);
        fflush(stdout);
    }
    VUQ_INFO(kTarget, "{} {}", me.app_name, me.version);
    VUQ_INFO(kTarget, "Log is written to '{}'", lossy(current));

    if (!no_log_folder_) return remove_old_log_files(log_folder, me.binary_name);
    return {};
}

void set_log_level(LogLevelFilter filter) {
    std::unique_lock lock(g_runtime_mutex);
    g_runtime_level = filter;
}

LogLevelFilter get_log_level() {
    std::shared_lock lock(g_runtime_mutex);
    return g_runtime_level;
}

const std::filesystem::path& current_log_file() {
    const std::filesystem::path* path = g_current_log_file.load();
    if (path == nullptr) panic("init() must be called first");
    return *path;
}

LogLevelFilter max_level() {
    return static_cast<LogLevelFilter>(g_max_level.load(std::memory_order_relaxed));
}

LogLevelFilter level_for_target(const std::vector<std::pair<std::string, LogLevelFilter>>& levels,
                                LogLevelFilter default_level, std::string_view target) {
    // An exact name returns at once; otherwise the longest name followed by "::" in the target
    // wins. With "a" at Warn and "a::b" at Debug, "a::b::c" gets Debug, "a::bc" gets Warn and "ab"
    // the default.
    const std::pair<std::string, LogLevelFilter>* best = nullptr;
    for (const auto& entry : levels) {
        const std::string& name = entry.first;
        if (name == target) return entry.second;
        if (target.size() > name.size() + 1 && target.starts_with(name) &&
            target.substr(name.size(), 2) == "::" &&
            (best == nullptr || name.size() > best->first.size())) {
            best = &entry;
        }
    }
    return best != nullptr ? best->second : default_level;
}

bool enabled(Level level, std::string_view target) {
    // The cheap check comes first; all three filters must pass, and nothing is logged before build
    // installs a logger.
    if (static_cast<int>(level) > g_max_level.load(std::memory_order_relaxed)) return false;
    const Logger* logger = g_logger.load(std::memory_order_acquire);
    if (logger == nullptr) return false;
    if (!passes(level, level_for_target(logger->targets, logger->default_level, target))) return false;
    return passes(level, get_log_level());
}

void log(Level level, std::string_view target, std::string_view message, std::source_location location) {
    if (!enabled(level, target)) return;
    Logger* logger = g_logger.load(std::memory_order_acquire);
    // Whatever a line quotes (a source's location, an element's error text, a command as JSON),
    // the password of a URL or a credential member in it never reaches a log file.
    const std::string masked = secrets::mask_text(message);
    // message now refers to the masked copy, so the failure report below carries no secret either.
    message = masked;
    std::string line = fmt::format("{} [{}] {}\n", level_name(level), target, message);
    for (const auto& output : logger->outputs) {
        if (!output->accepts(level)) continue;
        // A failed write is reported directly on standard error rather than through log, which
        // could fail again the same way.
        if (auto written = output->write(line); !written) {
            std::string report = fmt::format(
                "Error performing logging.\n\tattempted to log: {}\n\trecord: {}\n\tlogging error: {}\n",
                message, describe_record(level, target, message, location), written.error().message());
            // Nothing more can be done when standard error fails too.
            (void)files::write_all(STDERR_FILENO, report);
        }
    }
}

} // namespace vuq_base::logging
