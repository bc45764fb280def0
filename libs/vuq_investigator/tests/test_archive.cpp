// Failed runs of the run folder: the support archive (checked with unzip and Python's zipfile),
// the removal after it, the failed-run question and the move to a private trash.

#include "../src/zip_writer.hpp"
#include "report_fixtures.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <sstream>
#include <sys/file.h>

namespace {

namespace fs = std::filesystem;
namespace proc_dir = vuq_investigator::proc_dir;
using vuq_test::child_expect;
using vuq_test::child_expect_eq;
using vuq_test::in_investigator_child;
using vuq_test::read_file;
using vuq_test::run_shell;
using vuq_test::TempDir;
using vuq_test::write_file;

// Run directory names in the dated form of the run folder. kFailed and kBusy get panic files, and
// kBusy also gets a held lock.
const std::string kFinished = "2020-01-01_00_00_01";
const std::string kFailed = "2020-01-01_00_00_02";
const std::string kBusy = "2020-01-01_00_00_03";
// A panic file name ending in .panic. failed_run gives it 22 bytes of content, the size the
// listings expect.
const std::string kPanicFile = "2024-03-05T13:07:09.123456789Z.panic";

// One line of the listing script: name|method|mode|size|flags|system|time, with the mode as octal
// text and system 3 for Unix.
struct ZipEntry {
    int method;
    std::string mode;
    uint64_t size;
    int flags;
    int system;
    std::string time;
};

// The archive as Python's zipfile reads it (after its CRC check), by entry name.
std::map<std::string, ZipEntry> python_listing(const fs::path& zip) {
    // The archive path reaches the shell inside single quotes.
    auto out = run_shell("python3 " VUQ_TEST_DATA_DIR "/zip_listing.py '" + zip.string() + "'");
    EXPECT_EQ(out.status, 0) << out.text;
    std::map<std::string, ZipEntry> entries;
    std::istringstream lines(out.text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '|')) f.push_back(field);
        // A line that does not split into exactly seven fields is reported and skipped, so later
        // lines still count.
        if (f.size() != 7) {
            ADD_FAILURE() << "bad listing line: " << line;
            continue;
        }
        entries[f[0]] = ZipEntry{std::stoi(f[1]), f[2], std::stoull(f[3]), std::stoi(f[4]), std::stoi(f[5]), f[6]};
    }
    return entries;
}

// A run that died with a panic file; run.lock left free.
void failed_run(const fs::path& dir) {
    // These tests treat a run.lock that exists but is not locked, plus a panic file, as a failed
    // run; the archive and the trash move both act on it.
    write_file(dir / "run.lock", "");
    write_file(dir / kPanicFile, "thread 'main' panicked");
}

// Holds the lock of a run the way a running program does.
class HeldRun {
public:
    explicit HeldRun(const fs::path& dir) {
        write_file(dir / "run.lock", "");
        // The flock stays held until the destructor closes fd_, so a HeldRun made before
        // in_investigator_child is still held while the child runs.
        fd_ = open((dir / "run.lock").c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(flock(fd_, LOCK_EX), 0);
    }
    ~HeldRun() { close(fd_); }

private:
    int fd_;
};

TEST(Archive, PacksEveryRunWithTheDumpsAndThenRemovesTheFailedOnes) {
    TempDir tmp;
    const fs::path run_folder = tmp / "base/run";
    const fs::path finished = run_folder / kFinished;
    // 42 bytes, the size expected in the listing below.
    write_file(finished / "exit_report.txt", "The program run was executed successfully\n");
    write_file(finished / "sub/nested.txt", "nested");
    std::string block(65536, '\0');
    // A fixed 64 KiB pattern, so block.bin passes through the deflater as real data across several
    // calls.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 7919) % 251);
    write_file(finished / "block.bin", block);
    write_file(finished / "empty.txt", "");
    // A non-ASCII UTF-8 name, whose entry must carry flag 0x800.
    write_file(finished / "\xC3\xBCn\xC3\xAF.txt", "utf-8 name");
    write_file(tmp / "outside/secret.txt", "never archived");
    // Symlinks to a file and to a folder outside the base. Neither is in the expected list, so an
    // entry for either fails the test.
    fs::create_symlink(tmp / "outside/secret.txt", finished / "link.txt");
    fs::create_directory_symlink(tmp / "outside", finished / "linkdir");
    failed_run(run_folder / kFailed);
    failed_run(run_folder / kBusy);
    // Holds kBusy's lock for the whole test, as a program that is still running would.
    HeldRun busy(run_folder / kBusy);
    write_file(run_folder / "loose", "a plain file in the run folder");
    failed_run(tmp / "outside/failed");
    // A failed run reached only through a symlink: it is neither archived nor removed.
    fs::create_directory_symlink(tmp / "outside/failed", run_folder / "linked_run");
    fs::create_directories(tmp / "emptybin");
    const fs::path zip = tmp / "report.zip";

    in_investigator_child(tmp, [&] {
        setenv("PATH", (tmp / "emptybin").c_str(), 1);  // no nvidia-smi, whatever the machine has
        // The callback writes the nvidia-smi dumps into the current run directory before packing,
        // so they appear in the archive.
        proc_dir::proc_dir_archive_set_callback(&vuq_investigator::misc::dump_report_files);
        auto archived = proc_dir::archive_and_remove_panics(zip);
        child_expect(archived.has_value(), archived ? "" : archived.error().full_text());
        const fs::path& current = proc_dir::proc_dir();
        // With nvidia-smi missing, both dumps hold the quoted command line, 23 bytes each.
        child_expect_eq(read_file(current / "nvidia-smi_stdout.txt"), "\"nvidia-smi\" \"--query\"\n", "stdout dump");
        child_expect_eq(read_file(current / "nvidia-smi_stderr.txt"), "\"nvidia-smi\" \"--query\"\n", "stderr dump");
        std::string log = read_file(current / "report_test.log");
        child_expect(log.find("WARN [vuq_investigator::misc] Cannot execute command: Cannot start \"nvidia-smi\"\n\n"
                              "Caused by:\n    No such file or directory (os error 2)\n") != std::string::npos,
                     log);
        // The current run directory is created in the child; its name reaches the parent through
        // this file.
        write_file(tmp / "current_name", current.filename().string());
    });

    // Failed runs are gone; the rest, links and what they point to stay.
    EXPECT_FALSE(fs::exists(run_folder / kFailed));
    EXPECT_TRUE(fs::exists(finished / "exit_report.txt"));
    // A held run is packed but kept, with its panic file.
    EXPECT_TRUE(fs::exists(run_folder / kBusy / kPanicFile));
    EXPECT_TRUE(fs::exists(run_folder / "loose"));
    EXPECT_TRUE(fs::is_symlink(run_folder / "linked_run"));
    EXPECT_TRUE(fs::exists(tmp / "outside/failed" / kPanicFile));
    const std::string current = read_file(tmp / "current_name");
    ASSERT_FALSE(current.empty());
    // The current run keeps the sysinfo.txt that was written while archiving.
    EXPECT_TRUE(fs::exists(run_folder / current / "sysinfo.txt"));

    // unzip -t checks the structure of the archive and the CRC of every entry.
    auto unzip = run_shell("unzip -t '" + zip.string() + "' 2>&1");
    EXPECT_EQ(unzip.status, 0) << unzip.text;

    std::map<std::string, ZipEntry> entries = python_listing(zip);
    const std::string f = "base/run/" + kFinished + "/";
    const std::string x = "base/run/" + kFailed + "/";
    const std::string c = "base/run/" + current + "/";
    const std::string b = "base/run/" + kBusy + "/";
    // Every expected entry name with its uncompressed size; directory names end in '/' and have
    // size 0.
    const std::map<std::string, uint64_t> expected = {
        {f, 0},
        {f + "exit_report.txt", 42},
        {f + "sub/", 0},
        {f + "sub/nested.txt", 6},
        {f + "block.bin", 65536},
        {f + "empty.txt", 0},
        {f + "\xC3\xBCn\xC3\xAF.txt", 10},
        {x, 0},
        {x + "run.lock", 0},
        {x + kPanicFile, 22},
        {x + "exit_report.txt", proc_dir::kAbortedReport.size()},  // written by the clean-up
        {b, 0},  // a run still going is packed, and kept
        {b + "run.lock", 0},
        {b + kPanicFile, 22},
        {"base/run/loose", 30},
        {c, 0},
        {c + "run.lock", 0},
        {c + "sysinfo.txt", fs::file_size(run_folder / current / "sysinfo.txt")},
        {c + "nvidia-smi_stdout.txt", 23},
        {c + "nvidia-smi_stderr.txt", 23},
    };
    std::set<std::string> names;
    for (const auto& [name, entry] : entries) {
        names.insert(name);
        if (name == c + "report_test.log") continue;  // still growing while it was packed
        auto it = expected.find(name);
        if (it == expected.end()) {
            ADD_FAILURE() << "unexpected entry " << name;
            continue;
        }
        EXPECT_EQ(entry.size, it->second) << name;
        // Directories are stored (method 0) with mode 40755; files are deflated (method 8) with
        // mode 100644, the empty file included.
        const bool directory = name.ends_with('/');
        EXPECT_EQ(entry.method, directory ? 0 : 8) << name;
        EXPECT_EQ(entry.mode, directory ? "40755" : "100644") << name;
        // Only the non-ASCII name contains byte 0xC3, and only that entry may have the UTF-8 flag.
        EXPECT_EQ(entry.flags, name.find('\xC3') != std::string::npos ? 0x800 : 0) << name;
        EXPECT_EQ(entry.system, 3) << name;
        // The writer uses one time for every entry, so each entry must match the first.
        EXPECT_EQ(entry.time, entries.begin()->second.time) << name;
    }
    // This checks the other direction: the loop above rejects unexpected entries, and this line
    // rejects missing ones.
    for (const auto& [name, size] : expected) EXPECT_TRUE(names.contains(name)) << "missing " << name;
    EXPECT_TRUE(names.contains(c + "report_test.log"));
}

TEST(Archive, AnEmptyOrMissingRunFolderFails) {
    TempDir tmp;
    const fs::path zip = tmp / "report.zip";
    in_investigator_child(
        tmp,
        [&] {
            // Without a run directory base/run does not exist, and each of the three calls returns
            // only the bare OS error text.
            const std::string missing = "No such file or directory (os error 2)";
            auto archived = proc_dir::archive_and_remove_panics(zip);
            child_expect(!archived && archived.error().full_text() == missing, "archive of a missing folder");
            auto any = proc_dir::any_panic();
            child_expect(!any && any.error().full_text() == missing, "any_panic of a missing folder");
            auto moved = proc_dir::move_panics_to_trash();
            child_expect(!moved && moved.error().full_text() == missing, "trash of a missing folder");

            // A run folder that exists but is empty fails with its own message, before any archive
            // file is created.
            fs::create_directories(tmp / "base/run");
            archived = proc_dir::archive_and_remove_panics(zip);
            child_expect(!archived, "empty folder fails");
            child_expect_eq(archived.error().full_text(), "Cannot archive empty list of directories", "empty");
            child_expect(!fs::exists(zip), "no archive file");
        },
        /*no_run_directory=*/true);
}

TEST(Archive, AFailedWriteKeepsEveryRun) {
    TempDir tmp;
    failed_run(tmp / "base/run" / kFailed);
    in_investigator_child(
        tmp,
        [&] {
            // /dev/full opens but fails every write with ENOSPC. The first write is the header of
            // the failed run's directory entry, whose name appears in the error.
            auto archived = proc_dir::archive_and_remove_panics("/dev/full");
            child_expect(!archived, "writing to a full device fails");
            child_expect_eq(archived.error().full_text(),
                            "Cannot add directory 'base/run/" + kFailed +
                                "/' to the archive\n\nCaused by:\n    No space left on device (os error 28)",
                            "error");
            // A failed archive removes nothing.
            child_expect(fs::exists(tmp / "base/run" / kFailed / kPanicFile), "nothing removed");
        },
        true);
    // Setting the archive callback a second time panics with exit status 101. EXPECT_EXIT runs
    // this in a forked process, so the setting never reaches the other cases.
    EXPECT_EXIT(
        {
            proc_dir::proc_dir_archive_set_callback(&vuq_investigator::misc::dump_report_files);
            proc_dir::proc_dir_archive_set_callback(&vuq_investigator::misc::dump_report_files);
        },
        ::testing::ExitedWithCode(101), "already set");
}

TEST(Archive, TheArchiveIsNotDeletedWithTheFailedRunItWasWrittenInto) {
    TempDir tmp;
    failed_run(tmp / "base/run" / kFailed);
    // The archive is written inside the very run that is removed after packing.
    const fs::path zip = tmp / "base/run" / kFailed / "report.zip";
    in_investigator_child(
        tmp, [&] { child_expect(proc_dir::archive_and_remove_panics(zip).has_value(), "archived"); }, true);
    auto entries = python_listing(zip);
    // The listing reads the archive after that removal, so the archive survived. It holds the
    // run's panic file but not itself.
    EXPECT_TRUE(entries.contains("base/run/" + kFailed + "/" + kPanicFile));
    EXPECT_FALSE(entries.contains("base/run/" + kFailed + "/report.zip"));
}

// The archive hook of the concurrency test: how many reports run their hook at the same time.
std::atomic<int> g_hooks_inside{0};
std::atomic<int> g_hooks_most{0};

// Counts the hooks running at this moment and records the highest count seen.
void counting_hook() {
    const int inside = ++g_hooks_inside;
    int most = g_hooks_most.load();
    // Raises g_hooks_most to inside unless it is already that high; compare_exchange_weak reloads
    // most on failure, so each retry compares against the newest value.
    while (inside > most && !g_hooks_most.compare_exchange_weak(most, inside)) {
    }
    // The 200 ms pause keeps a hook inside long enough for an overlapping one to be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    --g_hooks_inside;
}

TEST(Archive, ReportsAskedForAtOnceAreWrittenOneAfterTheOther) {
    TempDir tmp;
    const fs::path run_folder = tmp / "base/run";
    failed_run(run_folder / kFailed);
    // Enough data that packing takes a while.
    std::string noise(8 << 20, '\0');
    // A linear congruential sequence, keeping the top byte of each state, fills 8 MiB with varied
    // bytes so that packing takes a while.
    uint32_t state = 1;
    for (char& c : noise) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    write_file(run_folder / kFailed / "big.bin", noise);
    // A finished run keeps the run folder from being empty after the failed run is removed.
    write_file(run_folder / kFinished / "exit_report.txt", "done\n");
    const fs::path zip = tmp / "report.zip";
    in_investigator_child(
        tmp,
        [&] {
            proc_dir::proc_dir_archive_set_callback(&counting_hook);
            // HOME and XDG_DATA_HOME direct the trash move into the temporary folder.
            setenv("HOME", tmp.path().c_str(), 1);
            setenv("XDG_DATA_HOME", (tmp / "xdg-data").c_str(), 1);
            // Two jobs on the same file, and a trash move besides: none may see another half done.
            std::vector<std::thread> jobs;
            // Each job writes only its own slot, so the vector needs no lock.
            std::vector<std::string> failures(3);
            for (int i = 0; i < 2; ++i) {
                jobs.emplace_back([&, i] {
                    if (auto done = proc_dir::archive_and_remove_panics(zip); !done) failures[i] = done.error().full_text();
                });
            }
            jobs.emplace_back([&] {
                if (auto done = proc_dir::move_panics_to_trash(); !done) failures[2] = done.error().full_text();
            });
            for (auto& job : jobs) job.join();
            // A value of 1 means no two archive hooks ever overlapped.
            child_expect_eq(std::to_string(g_hooks_most.load()), "1", "hooks at once");
            for (const auto& failure : failures) child_expect_eq(failure, "", "no job failed");
        },
        true);
    // Whichever archive job wrote last, the final archive must be complete and valid.
    auto unzip = run_shell("unzip -t '" + zip.string() + "' 2>&1");
    EXPECT_EQ(unzip.status, 0) << unzip.text;
    EXPECT_FALSE(fs::exists(run_folder / kFailed));
}

TEST(FailedRuns, OnlyFreeRealDirectoriesWithPanicFilesCount) {
    TempDir tmp;
    const fs::path run_folder = tmp / "base/run";
    // The finished run has exit_report.txt, a .panic file only in a subfolder and an upper-case
    // .PANIC file; none of these make it a failed run.
    write_file(run_folder / kFinished / "exit_report.txt", "");
    write_file(run_folder / kFinished / "sub/deep.panic", "");
    write_file(run_folder / kFinished / "x.PANIC", "");
    failed_run(tmp / "outside/failed");
    fs::create_directory_symlink(tmp / "outside/failed", run_folder / "linked_run");
    // A held run and a run reached through a symlink do not count either.
    failed_run(run_folder / kBusy);
    HeldRun busy(run_folder / kBusy);
    in_investigator_child(
        tmp,
        [&] {
            auto any = proc_dir::any_panic();
            child_expect(any && !*any, "nothing to act on");
            // kFailed has no run.lock at all, so nothing holds it, and its single file notes is
            // enough for any_panic to report it.
            write_file(run_folder / kFailed / "notes", "");
            any = proc_dir::any_panic();
            child_expect(any && *any, "a file without extension marks a failed run");
        },
        true);
}

TEST(FailedRuns, MoveToAPrivateTrash) {
    TempDir tmp;
    const fs::path run_folder = tmp / "base/run";
    failed_run(run_folder / kFailed);
    write_file(run_folder / kFinished / "exit_report.txt", "");
    failed_run(run_folder / kBusy);
    HeldRun busy(run_folder / kBusy);
    const fs::path data = tmp / "xdg-data";
    in_investigator_child(
        tmp,
        [&] {
            // GLib reads these once; the child has not asked before.
            setenv("HOME", tmp.path().c_str(), 1);
            // The data folder is overridden before anything in this process asks GLib for it.
            setenv("XDG_DATA_HOME", data.c_str(), 1);
            // Confirms that GLib picked up the overridden folder before the move uses it.
            child_expect(fs::path(g_get_user_data_dir()) == data, "private data folder");
            auto moved = proc_dir::move_panics_to_trash();
            child_expect(moved.has_value(), moved ? "" : moved.error().full_text());
            // Freedesktop trash layout: the run folder goes under Trash/files and its .trashinfo
            // under Trash/info.
            child_expect(fs::exists(data / "Trash/files" / kFailed / kPanicFile), "in the trash");
            child_expect(fs::exists(data / "Trash/info" / (kFailed + ".trashinfo")), "trash info");
            child_expect(!fs::exists(run_folder / kFailed), "moved away");
            child_expect(fs::exists(run_folder / kFinished), "finished run stays");
            child_expect(fs::exists(run_folder / kBusy / kPanicFile), "run in use stays");
            auto any = proc_dir::any_panic();
            child_expect(any && !*any, "no failed run left");
        },
        true);
}

TEST(FailedRuns, ATrashThatCannotBeMadeFailsTheMove) {
    TempDir tmp;
    const fs::path run_folder = tmp / "base/run";
    failed_run(run_folder / kFailed);
    // A regular file stands where the data folder should be, so no Trash folder can be created
    // under it.
    const fs::path data = tmp / "data-is-a-file";
    write_file(data, "");
    in_investigator_child(
        tmp,
        [&] {
            setenv("HOME", tmp.path().c_str(), 1);
            setenv("XDG_DATA_HOME", data.c_str(), 1);
            child_expect(fs::path(g_get_user_data_dir()) == data, "private data folder");
            auto moved = proc_dir::move_panics_to_trash();
            child_expect(!moved, "fails");
            // A top message with exactly one cause gives a chain of size 2.
            child_expect(moved.error().message() == "Cannot move failed executions to trash" &&
                             moved.error().chain().size() == 2,
                         moved.error().full_text());
            child_expect(fs::exists(run_folder / kFailed / kPanicFile), "the run stays");
        },
        true);
}

TEST(ZipWriter, AnEntryLeftOpenIsCompletedByFinish) {
    // The path of a failed archive: the last entry holds what was written of its file.
    TempDir tmp;
    const fs::path zip = tmp / "partial.zip";
    // The writer does not own fd, which is closed only after the writer's scope ends.
    int fd = open(zip.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    {
        // 1709644029 is 2024-03-05 13:07:09 UTC, as in the ZipTime cases.
        vuq_investigator::zip::ZipWriter writer(fd, vuq_investigator::zip::dos_time_of(1709644029));
        ASSERT_TRUE(writer.add_directory("d/").has_value());
        // Only a directory entry exists so far, and write needs an open file entry.
        EXPECT_FALSE(writer.write("no file entry is open").has_value());
        ASSERT_TRUE(writer.start_file("d/a.txt").has_value());
        ASSERT_TRUE(writer.write(std::string(100000, 'a')).has_value());
        // Starting b finishes a first, which patches a's local header.
        ASSERT_TRUE(writer.start_file("d/b.txt").has_value());
        ASSERT_TRUE(writer.write("half of b").has_value());
        // b is still open here; finish completes it with the 9 bytes written so far.
        ASSERT_TRUE(writer.finish().has_value());
        // A finished writer refuses a second finish.
        EXPECT_FALSE(writer.finish().has_value());
    }
    close(fd);
    auto entries = python_listing(zip);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries["d/a.txt"].size, 100000u);
    EXPECT_EQ(entries["d/b.txt"].size, 9u);
    EXPECT_EQ(entries["d/"].time, "2024-03-05 13:07:08");  // two-second steps
    EXPECT_EQ(run_shell("unzip -tq '" + zip.string() + "' >/dev/null 2>&1").status, 0);
}

TEST(ZipTime, DosTimesOfTheArchiveTime) {
    struct Case {
        std::time_t time;
        uint16_t dos_time;
        uint16_t dos_date;
    };
    // Seconds are halved, so 09 gives 4 and 59 gives 29. Year 2107 is field value 127, the largest
    // the 7 bits hold, and times before or after the range fall back to 1980-01-01.
    const Case cases[] = {
        {315532800, 0, (0 << 9) | (1 << 5) | 1},                                          // 1980-01-01 00:00:00
        {1709644029, (13 << 11) | (7 << 5) | 4, (44 << 9) | (3 << 5) | 5},                // 2024-03-05 13:07:09
        {0, 0, (0 << 9) | (1 << 5) | 1},                                                  // 1970: too early
        {4354819199, (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31},           // 2107-12-31 23:59:59
        {4354819200, 0, (0 << 9) | (1 << 5) | 1},                                         // 2108: too late
    };
    for (const Case& c : cases) {
        auto dos = vuq_investigator::zip::dos_time_of(c.time);
        EXPECT_EQ(dos.time, c.dos_time) << c.time;
        EXPECT_EQ(dos.date, c.dos_date) << c.time;
    }
}

} // namespace
