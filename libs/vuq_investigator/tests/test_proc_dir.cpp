// Run directories: the clean-up of the run folder, the failed-run test, locking and exit reports.

#include "run_support_fixtures.hpp"
#include "vuq_base/misc.hpp"
#include "vuq_investigator/misc.hpp"
#include "vuq_investigator/proc_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

namespace {

namespace fs = std::filesystem;
namespace proc_dir = vuq_investigator::proc_dir;
using vuq_test::child_expect;
using vuq_test::child_expect_eq;
using vuq_test::read_file;
using vuq_test::TempDir;
using vuq_test::write_file;

// For example, run_name(5) gives "2020-01-01_00_00_05". Name order follows index order, and the
// tests treat a higher index as a newer run. The 19 characters match the length of a dated run
// name.
std::string run_name(int index) {
    char name[64];
    std::snprintf(name, sizeof name, "2020-01-01_00_00_%02d", index);
    return name;
}

// A run that ended with its exit report: no run.lock.
void finished_run(const fs::path& dir) {
    // Has an exit report and no run.lock.
    write_file(dir / "exit_report.txt", "The program run was executed successfully\n");
}

// A run that died: run.lock left behind, nobody holds it.
void dead_run(const fs::path& dir) { write_file(dir / "run.lock", ""); }

// A regular file counts if its extension is exactly ".panic" (x.PANIC does not) or if it has none.
// ".panic" alone has no extension. "name." has the extension ".", so it does not count. Files in
// subdirectories are not looked at.
TEST(HasPanicFiles, LooksForPanicOrExtensionlessRegularFilesDirectlyInside) {
    TempDir tmp;
    struct Case {
        std::vector<std::string> files;
        bool expected;
    };
    const Case cases[] = {
        {{}, false},
        {{"2024-03-05T13:07:09.123456789Z.panic"}, true},
        {{"notes"}, true},
        {{".panic"}, true},
        {{"exit_report.txt", "run.lock", "x.PANIC"}, false},
        {{"sub/a.panic"}, false},
        {{"name."}, false},
        {{"log.txt", "b.panic"}, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own numbered subdirectory, so files from one case cannot leak into
        // another.
        fs::path dir = tmp / std::to_string(n++);
        fs::create_directories(dir);
        for (const std::string& f : c.files) write_file(dir / f, "");
        auto found = proc_dir::has_panic_files(dir);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, c.expected) << dir;
    }
    // A directory named like a panic file is no panic file; a link to a regular file counts.
    fs::create_directories(tmp / "d/x.panic");
    EXPECT_FALSE(*proc_dir::has_panic_files(tmp / "d"));
    write_file(tmp / "target.txt", "");
    fs::create_directories(tmp / "l");
    fs::create_symlink(tmp / "target.txt", tmp / "l/link.panic");
    EXPECT_TRUE(*proc_dir::has_panic_files(tmp / "l"));
    // What is not a directory holds none.
    EXPECT_FALSE(*proc_dir::has_panic_files(tmp / "target.txt"));
    EXPECT_FALSE(*proc_dir::has_panic_files(tmp / "missing"));
}

TEST(Cleanup, AMissingOrEmptyRunFolderIsNoError) {
    TempDir tmp;
    // A missing run folder is not created by the clean-up.
    EXPECT_TRUE(proc_dir::cleanup_proc_dirs(tmp / "missing").has_value());
    EXPECT_FALSE(fs::exists(tmp / "missing"));
    EXPECT_TRUE(proc_dir::cleanup_proc_dirs(tmp.path()).has_value());
}

// Only the last 20 by index stay. With 23 runs, indices 0 to 2 are deleted; with exactly 20, none
// are.
TEST(Cleanup, KeepsTheTwentyNewestFinishedRuns) {
    for (int count : {20, 21, 23}) {
        TempDir tmp;
        for (int i = 0; i < count; ++i) finished_run(tmp / run_name(i));
        write_file(tmp / "plain-file", "");  // files in the run folder are ignored
        ASSERT_TRUE(proc_dir::cleanup_proc_dirs(tmp.path()).has_value());
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(fs::exists(tmp / run_name(i)), i >= count - 20) << count << " " << i;
        }
        EXPECT_TRUE(fs::exists(tmp / "plain-file"));
    }
}

// A dead run (an unheld run.lock) that holds panic or extensionless files is kept. It gets the
// aborted report unless it already has an exit report. Dead runs with no such file, and runs
// without run.lock, become candidates for deletion whatever files they hold.
TEST(Cleanup, DeadRunsGetTheAbortedReportAndStayWhenTheyFailed) {
    TempDir tmp;
    const fs::path panicked = tmp / run_name(0);   // dead, panic file, no report
    const fs::path notes = tmp / run_name(1);      // dead, extensionless file
    const fs::path reported = tmp / run_name(2);   // dead and failed, own report kept
    const fs::path plain_dead = tmp / run_name(3); // dead, nothing failed: a candidate
    // Because it has no run.lock, its panic file does not keep it.
    const fs::path finished_with_panic = tmp / run_name(4);  // no run.lock: a candidate
    dead_run(panicked);
    write_file(panicked / "2024-03-05T13:07:09.123456789Z.panic", "report");
    dead_run(notes);
    write_file(notes / "notes", "");
    dead_run(reported);
    write_file(reported / "exit_report.txt", "earlier text");
    write_file(reported / "b.panic", "");
    dead_run(plain_dead);
    write_file(finished_with_panic / "x.panic", "");
    for (int i = 5; i < 25; ++i) finished_run(tmp / run_name(i));

    ASSERT_TRUE(proc_dir::cleanup_proc_dirs(tmp.path()).has_value());

    EXPECT_EQ(read_file(panicked / "exit_report.txt"), proc_dir::kAbortedReport);
    // 164 pins the length of the aborted report text.
    EXPECT_EQ(proc_dir::kAbortedReport.size(), 164u);
    EXPECT_TRUE(fs::exists(notes / "notes"));
    EXPECT_EQ(read_file(notes / "exit_report.txt"), proc_dir::kAbortedReport);
    EXPECT_EQ(read_file(reported / "exit_report.txt"), "earlier text");
    // 22 candidates (3, 4 and the 20 finished runs): the two oldest go.
    EXPECT_FALSE(fs::exists(plain_dead));
    EXPECT_FALSE(fs::exists(finished_with_panic));
    EXPECT_TRUE(fs::exists(panicked));
    EXPECT_TRUE(fs::exists(notes));
    for (int i = 5; i < 25; ++i) EXPECT_TRUE(fs::exists(tmp / run_name(i))) << i;
}

// A dead run whose only file has an extension gets the aborted report and then counts as a
// candidate. With 20 candidates nothing goes. The 21st finished run makes the dead one, the
// oldest, go.
TEST(Cleanup, ADeadRunWithoutPanicFilesIsReportedAndCountsAsFinished) {
    TempDir tmp;
    const fs::path dead = tmp / run_name(0);
    dead_run(dead);
    write_file(dead / "log.txt", "");
    for (int i = 1; i < 20; ++i) finished_run(tmp / run_name(i));
    ASSERT_TRUE(proc_dir::cleanup_proc_dirs(tmp.path()).has_value());
    EXPECT_EQ(read_file(dead / "exit_report.txt"), proc_dir::kAbortedReport);  // 20 candidates stay
    finished_run(tmp / run_name(20));
    ASSERT_TRUE(proc_dir::cleanup_proc_dirs(tmp.path()).has_value());
    EXPECT_FALSE(fs::exists(dead));
}

// The held run is neither reported nor counted. The 24 finished runs are the candidates, so runs 1
// to 4 go and run 5 stays.
TEST(Cleanup, NeverTouchesARunWhoseLockIsHeld) {
    TempDir tmp;
    const fs::path running = tmp / run_name(0);
    write_file(running / "run.lock", "");
    int fd = open((running / "run.lock").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    for (int i = 1; i < 25; ++i) finished_run(tmp / run_name(i));
    ASSERT_TRUE(proc_dir::cleanup_proc_dirs(tmp.path()).has_value());
    // The lock is held for the whole clean-up and released only afterwards.
    close(fd);
    EXPECT_TRUE(fs::exists(running / "run.lock"));
    EXPECT_FALSE(fs::exists(running / "exit_report.txt"));
    EXPECT_FALSE(fs::exists(tmp / run_name(4)));
    EXPECT_TRUE(fs::exists(tmp / run_name(5)));
}

// A link named like a run is neither deleted, nor counted, nor given a report. A link inside a
// deleted run is removed without touching what it points to. That leaves 22 real runs, so runs 1
// and 2 go.
TEST(Cleanup, FollowsNoSymbolicLinkWhenDeleting) {
    TempDir tmp;
    const fs::path run_folder = tmp / "run";
    const fs::path outside = tmp / "outside";
    write_file(outside / "precious.txt", "keep");
    // A link in the run folder that looks like the oldest run, and a link inside an old run.
    fs::create_directories(run_folder);
    fs::create_directory_symlink(outside, run_folder / run_name(0));
    finished_run(run_folder / run_name(1));
    fs::create_directory_symlink(outside, run_folder / run_name(1) / "linked");
    for (int i = 2; i < 23; ++i) finished_run(run_folder / run_name(i));

    ASSERT_TRUE(proc_dir::cleanup_proc_dirs(run_folder).has_value());
    EXPECT_EQ(read_file(outside / "precious.txt"), "keep");
    EXPECT_TRUE(fs::is_symlink(run_folder / run_name(0)));
    EXPECT_FALSE(fs::exists(outside / "exit_report.txt"));
    EXPECT_FALSE(fs::exists(run_folder / run_name(1)));
    EXPECT_FALSE(fs::exists(run_folder / run_name(2)));
    EXPECT_TRUE(fs::exists(run_folder / run_name(3)));
}

// The process-wide cells: each case runs in a fresh child.
template <class Body>
void in_child(const TempDir& tmp, Body body) {
    // Both modules keep process-wide state that can be set up only once, so each body runs in a
    // new death-test process that exits with 0 when it is done.
    auto child = [&] {
        vuq_base::misc::init("com", "Tarvelo", "Proc Test", "proc_test", "1");
        vuq_investigator::misc::init(tmp / "base");
        body();
        _exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// flock locks belong to an open file description, so a non-blocking try on a fresh descriptor
// fails while any other descriptor holds the lock, even one in this same process. A missing file
// counts as not held.
bool lock_is_held(const fs::path& lock) {
    int fd = open(lock.c_str(), O_RDONLY);
    if (fd < 0) return false;
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

// The first call creates a dated directory under base/run, locks its run.lock and returns the same
// object on every later call. The success report deletes run.lock.
TEST(ProcDir, FirstUseMakesALockedDatedDirectoryAndTheReportReleasesIt) {
    TempDir tmp;
    in_child(tmp, [&] {
        const fs::path& dir = proc_dir::proc_dir();
        child_expect(dir.parent_path() == tmp / "base/run", "in the run folder");
        child_expect(proc_dir::default_proc_dir() == tmp / "base/run", "run folder");
        child_expect(dir.filename().string().size() == 19, "dated name");
        child_expect(&proc_dir::proc_dir() == &dir, "fixed");
        child_expect(lock_is_held(dir / "run.lock"), "locked");
        proc_dir::write_report_success();
        child_expect(!fs::exists(dir / "run.lock"), "run.lock deleted");
        child_expect_eq(read_file(dir / "exit_report.txt"), "The program run was executed successfully\n",
                        "report");
    });
}

// A handed-in directory has its run.lock emptied and locked again. The error report is added after
// the existing text, outermost context first, with the causes numbered below it.
TEST(ProcDir, AHandedInDirectoryIsRelockedAndItsReportAppended) {
    TempDir tmp;
    const fs::path dir = tmp / "given";
    write_file(dir / "run.lock", "left over");
    write_file(dir / "exit_report.txt", "The program run was executed successfully\n");
    in_child(tmp, [&] {
        proc_dir::set_proc_dir(dir);
        child_expect(lock_is_held(dir / "run.lock"), "locked");
        child_expect_eq(read_file(dir / "run.lock"), "", "truncated");
        child_expect(proc_dir::proc_dir() == dir, "run directory");
        vuq_base::Error error = vuq_base::Error("inner").context("middle").context("outer");
        proc_dir::write_report_error(error);
    });
    EXPECT_EQ(read_file(dir / "exit_report.txt"),
              "The program run was executed successfully\n"
              "The program run exited with error:\nouter\n\nCaused by:\n    0: middle\n    1: inner\n");
    EXPECT_FALSE(fs::exists(dir / "run.lock"));
    EXPECT_FALSE(fs::exists(tmp / "base/run"));  // no clean-up, no dated directory
}

// A second set_proc_dir ends the process with 101, and so does one made after proc_dir() has
// created its own directory.
TEST(ProcDirDeathTest, SettingTheDirectoryTwicePanics) {
    TempDir tmp;
    EXPECT_EXIT(
        {
            vuq_investigator::misc::init(tmp / "base");
            proc_dir::set_proc_dir(tmp / "a");
            proc_dir::set_proc_dir(tmp / "b");
        },
        ::testing::ExitedWithCode(101), "Proc directory already set: \".*/b\"");
    EXPECT_EXIT(
        {
            vuq_investigator::misc::init(tmp / "base");
            proc_dir::proc_dir();
            proc_dir::set_proc_dir(tmp / "c");
        },
        ::testing::ExitedWithCode(101), "Proc directory already set: \".*/c\"");
}

// proc_dir() before misc::init ends the process, and so does a second misc::init.
TEST(ProcDirDeathTest, NeedsTheBaseDirectoryFirst) {
    EXPECT_EXIT(proc_dir::proc_dir(), ::testing::ExitedWithCode(101), "Need to be initialized");
    EXPECT_EXIT(
        {
            vuq_investigator::misc::init("/tmp/a");
            vuq_investigator::misc::init("/tmp/b");
        },
        ::testing::ExitedWithCode(101), "Already initialized");
}

// This process already holds the lock through another descriptor, so set_proc_dir cannot take it
// and ends the process with 101.
TEST(ProcDirDeathTest, ADirectoryLockedByAnotherRunPanics) {
    TempDir tmp;
    write_file(tmp / "busy/run.lock", "");
    int fd = open((tmp / "busy/run.lock").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_EXIT(
        {
            vuq_investigator::misc::init(tmp / "base");
            proc_dir::set_proc_dir(tmp / "busy");
        },
        ::testing::ExitedWithCode(101), "Cannot lock directory \".*busy\": Cannot lock exclusive file");
    // Closing the descriptor releases the lock taken at the start of this test.
    close(fd);
}

} // namespace
