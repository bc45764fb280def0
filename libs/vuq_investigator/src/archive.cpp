// Failed runs: the test over the run folder, the move to the trash, and the support archive.

#include "proc_dir_internal.hpp"
#include "zip_writer.hpp"

#include "vuq_base/files.hpp"
#include "vuq_base/logging.hpp"
#include "vuq_base/panic.hpp"
#include "vuq_investigator/misc.hpp"
#include "vuq_investigator/proc_dir.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vuq_investigator::proc_dir {

using vuq_base::Error;
using vuq_base::Result;
using vuq_base::fail;
namespace files = vuq_base::files;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "vuq_investigator::proc_dir";
constexpr size_t kCopyBuffer = 65536;

std::atomic<ArchiveHook> g_archive_hook{nullptr};

// One report or trash move at a time in the whole process: two archives are never written at once
// (the same file from two jobs would be garbled), and no failed run is deleted or moved while
// another job packs it. A later request waits for the running one, within a bound.
std::timed_mutex g_report_mutex;
constexpr auto kReportWait = std::chrono::minutes(5);

Result<std::unique_lock<std::timed_mutex>> report_lock() {
    std::unique_lock lock(g_report_mutex, std::defer_lock);
    if (!lock.try_lock_for(kReportWait)) return fail("Another report is still being written");
    return lock;
}

std::string lossy(std::string_view bytes) { return vuq_base::lossy_utf8(bytes); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Who may touch a run directory. `Own` is this program's run (its lock is ours); `Busy` one whose
// run.lock another running program holds (or whose lock cannot be examined); `Free` any other,
// with its lock taken for as long as the guard lives when there is a run.lock.
class RunGuard {
public:
    enum class State { Free, Own, Busy };

    // `dirfd` is the open run directory, `st` its status.
    static RunGuard take(int dirfd, const struct stat& st) {
        RunGuard guard;
        if (const fs::path* own = detail::current_proc_dir()) {
            struct stat own_st;
            if (stat(own->c_str(), &own_st) == 0 && same_file(own_st, st)) {
                guard.state_ = State::Own;
                return guard;
            }
        }
        int fd = openat(dirfd, "run.lock", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            guard.state_ = errno == ENOENT ? State::Free : State::Busy;
            return guard;
        }
        guard.lock_ = Fd(fd);
        guard.state_ = flock(fd, LOCK_EX | LOCK_NB) == 0 ? State::Free : State::Busy;
        return guard;
    }

    State state() const { return state_; }

private:
    State state_ = State::Busy;
    Fd lock_;
};

Result<std::vector<fs::path>> list_run_folder() {
    const fs::path& folder = default_proc_dir();
    std::vector<fs::path> entries;
    auto listed = detail::list_directory(folder, [&](const char* name) { entries.push_back(folder / name); });
    if (!listed) return fail(std::move(listed.error()));
    return entries;
}

// The entry as a failed run that may be acted on, with its lock held; none when it is no failed
// run, a link, or a run in use.
Result<std::optional<RunGuard>> failed_run(const fs::path& entry) {
    Fd dir(open(entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (dir.get() < 0 || fstat(dir.get(), &st) != 0) return std::nullopt;
    RunGuard guard = RunGuard::take(dir.get(), st);
    if (guard.state() != RunGuard::State::Free) return std::nullopt;
    auto panics = has_panic_files(entry);
    if (!panics) return fail(std::move(panics.error()));
    if (!*panics) return std::nullopt;
    return std::optional<RunGuard>(std::move(guard));
}

struct GErrorHolder {
    GError* error = nullptr;
    ~GErrorHolder() {
        if (error != nullptr) g_error_free(error);
    }
};

Result<void> trash(const fs::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GErrorHolder error;
    gboolean moved = g_file_trash(file, nullptr, &error.error);
    g_object_unref(file);
    if (!moved) {
        // GIO's message names the file.
        return fail(error.error != nullptr ? error.error->message
                                           : fmt::format("Cannot move '{}' to the trash", lossy(path.native())));
    }
    return {};
}

// Components of a path as Rust-like parents see them: the root, then the names.
using Components = std::vector<fs::path>;

// The parent (last component removed); none for an empty path or one that ends in its root.
std::optional<Components> parent_of(const Components& path) {
    if (path.empty() || path.back() == path.back().root_path()) return std::nullopt;
    return Components(path.begin(), path.end() - 1);
}

// Archive name of `entry` and its contents: the path relative to the grandparent of its parent
// (<base name>/run/<entry> for an entry of the run folder).
std::string name_of_listed_entry(const fs::path& entry) {
    Components p(entry.begin(), entry.end());
    Components a = parent_of(p).value_or(p);
    Components b = parent_of(a).value_or(p);
    Components c = parent_of(b).value_or(p);
    std::string name;
    for (size_t i = c.size(); i < p.size(); ++i) {
        if (p[i] == p[i].root_path()) continue;
        if (!name.empty()) name += '/';
        name += p[i].native();
    }
    return name;
}

std::string directory_name(std::string name) {
    if (!name.ends_with('/') && !name.ends_with('\\')) name += '/';
    return name;
}

class ArchiveWalk {
public:
    ArchiveWalk(zip::ZipWriter& zip, const struct stat& archive) : zip_(zip), archive_(archive) {}

    // Adds one entry of the run folder with everything below it.
    Result<void> add_listed(const fs::path& entry) {
        const std::string name = name_of_listed_entry(entry);
        struct stat st;
        if (lstat(entry.c_str(), &st) != 0) return {};
        if (S_ISREG(st.st_mode)) return add_file(AT_FDCWD, entry.c_str(), entry, name);
        if (!S_ISDIR(st.st_mode)) return {};  // links are never followed, other kinds hold no data
        Fd dir(open(entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.get() < 0) return {};
        return add_directory(std::move(dir), entry, name);
    }

private:
    Result<void> add_directory(Fd dir, const fs::path& path, const std::string& name) {
        struct stat st;
        if (fstat(dir.get(), &st) != 0) return {};
        // A run that is still going is packed as well (only read): the report is often made for
        // it. Any other run stays locked while it is read.
        RunGuard guard = RunGuard::take(dir.get(), st);
        if (!name.empty()) {
            std::string entry_name = directory_name(lossy(name));
            VUQ_TRACE(kTarget, "adding dir {} as {} ...", files::quoted(path.native()), files::quoted(entry_name));
            if (auto added = zip_.add_directory(entry_name); !added) {
                return fail(std::move(added.error())
                                .context(fmt::format("Cannot add directory '{}' to the archive", entry_name)));
            }
        }
        int fd = dir.release();
        DIR* listing = fdopendir(fd);
        if (listing == nullptr) {
            close(fd);
            return {};
        }
        Result<void> result;
        while (result) {
            errno = 0;
            dirent* entry = readdir(listing);
            if (entry == nullptr) break;  // the end, or an unreadable rest: skipped
            std::string_view child = entry->d_name;
            if (child == "." || child == "..") continue;
            fs::path child_path = path / entry->d_name;
            std::string child_name = name.empty() ? std::string(child) : name + "/" + std::string(child);
            struct stat child_st;
            if (fstatat(fd, entry->d_name, &child_st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISREG(child_st.st_mode)) {
                result = add_file(fd, entry->d_name, child_path, child_name);
            } else if (S_ISDIR(child_st.st_mode)) {
                Fd sub(openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (sub.get() >= 0) result = add_directory(std::move(sub), child_path, child_name);
            }
        }
        closedir(listing);
        return result;
    }

    Result<void> add_file(int dirfd, const char* file_name, const fs::path& path, const std::string& raw_name) {
        const std::string name = lossy(raw_name);
        const std::string shown = lossy(path.native());
        Fd file(openat(dirfd, file_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.get() < 0) {
            if (errno == ENOENT) return {};  // vanished since it was listed
            return fail(Error::last_os_error().context(
                fmt::format("Cannot open file '{}' to add it to the archive.", shown)));
        }
        struct stat st;
        if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
        if (same_file(st, archive_)) return {};  // the archive being written, if it lies in the folder
        VUQ_TRACE(kTarget, "adding file {} as {} ...", files::quoted(path.native()), files::quoted(name));
        if (auto started = zip_.start_file(name); !started) {
            return fail(std::move(started.error()).context(fmt::format("Cannot add file '{}' to archive", name)));
        }
        std::string buffer(kCopyBuffer, '\0');
        while (true) {
            ssize_t n = read(file.get(), buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(Error::last_os_error().context(
                    fmt::format("Cannot read from file '{}' to add it to the archive.", shown)));
            }
            if (auto written = zip_.write(std::string_view(buffer.data(), static_cast<size_t>(n))); !written) {
                return fail(std::move(written.error())
                                .context(fmt::format("Cannot write file buffer '{}' to the archive.", shown)));
            }
            if (static_cast<size_t>(n) < buffer.size()) return {};
        }
    }

    zip::ZipWriter& zip_;
    struct stat archive_;
};

// Whether the directory `dir` holds the file `file` somewhere below it (the archive must not be
// deleted with a failed run it was written into).
bool lies_below(const fs::path& file, const fs::path& dir) {
    std::error_code ec;
    fs::path real_file = fs::weakly_canonical(file, ec);
    if (ec) return false;
    fs::path real_dir = fs::weakly_canonical(dir, ec);
    if (ec) return false;
    return std::mismatch(real_dir.begin(), real_dir.end(), real_file.begin(), real_file.end()).first ==
           real_dir.end();
}

} // namespace

Result<bool> any_panic() {
    auto entries = list_run_folder();
    if (!entries) return fail(std::move(entries.error()));
    bool found = false;
    for (const fs::path& entry : *entries) {
        auto failed = failed_run(entry);
        if (!failed) return fail(std::move(failed.error()));
        if (*failed) found = true;
    }
    return found;
}

Result<void> move_panics_to_trash() {
    auto lock = report_lock();
    if (!lock) return fail(std::move(lock.error()));
    auto entries = list_run_folder();
    if (!entries) return fail(std::move(entries.error()));
    std::vector<fs::path> kept;
    std::vector<RunGuard> locks;  // held until the runs are moved
    for (const fs::path& entry : *entries) {
        auto failed = failed_run(entry);
        if (!failed) return fail(std::move(failed.error()));
        if (!*failed) continue;
        kept.push_back(entry);
        locks.push_back(std::move(**failed));
    }
    for (const fs::path& path : kept) {
        if (auto moved = trash(path); !moved) {
            return fail(std::move(moved.error()).context("Cannot move failed executions to trash"));
        }
    }
    return {};
}

void proc_dir_archive_set_callback(ArchiveHook hook) {
    ArchiveHook expected = nullptr;
    if (!g_archive_hook.compare_exchange_strong(expected, hook)) {
        vuq_base::panic("The archive callback is already set");
    }
}

Result<void> archive_and_remove_panics(const fs::path& zip_file) {
    auto lock = report_lock();
    if (!lock) return fail(std::move(lock.error()));
    if (ArchiveHook hook = g_archive_hook.load()) hook();

    auto listed = list_run_folder();
    if (!listed) return fail(std::move(listed.error()));
    if (listed->empty()) return fail("Cannot archive empty list of directories");

    const std::string zip_text = lossy(zip_file.native());
    // Opened without waiting for the reader of a FIFO (none: an error at once); once someone
    // reads, the archive is streamed to them.
    Fd out(open(zip_file.c_str(), O_WRONLY | O_NONBLOCK | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.get() < 0 || fcntl(out.get(), F_SETFL, fcntl(out.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
        return fail(Error::last_os_error().context(fmt::format("Cannot create archive '{}'", zip_text)));
    }
    struct stat archive_st{};
    fstat(out.get(), &archive_st);

    zip::ZipWriter zip(out.get(), zip::dos_time_of(std::time(nullptr)));
    ArchiveWalk walk(zip, archive_st);
    for (const fs::path& entry : *listed) {
        if (auto added = walk.add_listed(entry); !added) {
            // Keep what was written readable; nothing is deleted.
            if (auto finished = zip.finish(); !finished) {
                std::string text = fmt::format("Cannot finish archive '{}': {}\n", zip_text, finished.error().full_text());
                std::fwrite(text.data(), 1, text.size(), stderr);
            }
            return added;
        }
    }
    auto finished = zip.finish();
    if (finished && close(out.release()) != 0) finished = fail(Error::last_os_error());
    if (!finished) {
        return fail(std::move(finished.error()).context(fmt::format("Cannot finish archive '{}'", zip_text)));
    }

    for (const fs::path& entry : *listed) {
        auto failed = failed_run(entry);
        if (!failed) return fail(std::move(failed.error()));
        if (!*failed || lies_below(zip_file, entry)) continue;
        VUQ_TRACE(kTarget, "remove old directory: {}", files::quoted(entry.native()));
        if (auto removed = files::remove_tree_nofollow(entry); !removed) {
            return fail(std::move(removed.error())
                            .context(fmt::format("Cannot remove directory '{}'", lossy(entry.native()))));
        }
    }
    return {};
}

} // namespace vuq_investigator::proc_dir
