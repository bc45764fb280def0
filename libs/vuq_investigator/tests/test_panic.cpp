// Panic capture: a small program panics on purpose; its report goes to standard error and into a
// panic file in its run directory.

#include "run_support_fixtures.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <csignal>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

// Handed to posix_spawn so the panic program inherits this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using vuq_test::read_file;
using vuq_test::TempDir;

// status is the raw waitpid status. run_dir is the path the child printed on standard output. err
// is its whole standard error. panic_files are the .panic files found directly in run_dir.
struct ChildRun {
    int status = 0;
    fs::path run_dir;
    std::string err;
    std::vector<fs::path> panic_files;
};

// Runs the panic program with the base directory and a mode as its arguments. Its two output
// streams are redirected into files under tmp, and the call waits for it to end before reading
// them.
ChildRun run_child(const TempDir& tmp, const char* mode) {
    const fs::path out = tmp / "stdout.txt";
    const fs::path err = tmp / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The redirection happens in the child before the program starts, and O_TRUNC empties any
    // earlier capture.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string base = (tmp / "base").string();
    char* argv[] = {const_cast<char*>(VUQ_PANIC_CHILD), const_cast<char*>(base.c_str()),
                    const_cast<char*>(mode), nullptr};
    pid_t pid = 0;
    ChildRun run;
    EXPECT_EQ(posix_spawn(&pid, VUQ_PANIC_CHILD, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The status is filled in only if waitpid returns this pid.
    EXPECT_EQ(waitpid(pid, &run.status, 0), pid);
    std::string printed = read_file(out);
    // Removes one trailing newline, so what the child printed becomes a usable path.
    if (!printed.empty() && printed.back() == '\n') printed.pop_back();
    run.run_dir = printed;
    run.err = read_file(err);
    // If the child printed no existing directory, panic_files stays empty and the size checks
    // fail.
    if (fs::is_directory(run.run_dir)) {
        for (const auto& entry : fs::directory_iterator(run.run_dir)) {
            if (entry.path().extension() == ".panic") run.panic_files.push_back(entry.path());
        }
    }
    return run;
}

// A UTC timestamp with an optional nine-digit fraction, then "Z.panic", as in
// "2024-03-05T13:07:09.123456789Z.panic".
const std::regex kPanicFileName(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{9})?Z\.panic)");

TEST(Panic, OnTheMainThreadWritesTheReportAndEndsWithStatus101) {
    TempDir tmp;
    ChildRun run = run_child(tmp, "main");
    ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
    EXPECT_EQ(WEXITSTATUS(run.status), 101);
    ASSERT_EQ(run.panic_files.size(), 1u) << run.err;
    const fs::path& file = run.panic_files[0];
    EXPECT_TRUE(std::regex_match(file.filename().string(), kPanicFileName)) << file;

    const std::string report = read_file(file);
    // match_continuous makes this the report's very first line.
    const std::regex first_line(
        R"(Thread 'main' panicked at 'main thread failed': .*panic_child\.cpp:\d+:\d+\n)");
    EXPECT_TRUE(std::regex_search(report, first_line, std::regex_constants::match_continuous)) << report;
    EXPECT_NE(report.find("fail_deep_inside"), std::string::npos) << report;
    EXPECT_LT(report.find("fail_deep_inside"), report.find(" main\n")) << report;  // innermost first
    // Standard error holds the same report followed by one extra newline.
    EXPECT_EQ(run.err, report + "\n");
    // The hook leaves the run's lock and report alone.
    EXPECT_TRUE(fs::exists(run.run_dir / "run.lock"));
    EXPECT_FALSE(fs::exists(run.run_dir / "exit_report.txt"));
}

// A panic on a worker thread still leaves a panic file, yet the process exits with 0, writes the
// success report and removes run.lock.
TEST(Panic, OnANamedThreadEndsThatThreadAndTheRunGoesOn) {
    TempDir tmp;
    ChildRun run = run_child(tmp, "thread");
    ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    ASSERT_EQ(run.panic_files.size(), 1u);
    EXPECT_TRUE(read_file(run.panic_files[0]).starts_with("Thread 'worker' panicked at 'worker failed': "));
    EXPECT_EQ(read_file(run.run_dir / "exit_report.txt"), "The program run was executed successfully\n");
    EXPECT_FALSE(fs::exists(run.run_dir / "run.lock"));
}

TEST(Panic, OnAnUnnamedThreadNamesNoThread) {
    TempDir tmp;
    ChildRun run = run_child(tmp, "unnamed");
    ASSERT_EQ(run.panic_files.size(), 1u) << run.err;
    EXPECT_TRUE(read_file(run.panic_files[0]).starts_with("Thread '<unnamed>' panicked at 'unnamed failed': "));
}

// In both modes the panic file is written first, and then the process dies by SIGABRT rather than
// exiting with 101. A thrown non-text value is reported as "<non-text panic payload>".
TEST(Panic, AbortsAfterTheReportWhereNoUnwindingIsPossible) {
    struct Case {
        const char* mode;
        const char* first_words;
    };
    const Case cases[] = {
        {"throw", "Thread 'main' panicked at '<non-text panic payload>': "},
        {"callback", "Thread 'main' panicked at 'callback failed': "},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        ChildRun run = run_child(tmp, c.mode);
        ASSERT_TRUE(WIFSIGNALED(run.status)) << c.mode;
        EXPECT_EQ(WTERMSIG(run.status), SIGABRT) << c.mode;
        ASSERT_EQ(run.panic_files.size(), 1u) << run.err;
        EXPECT_TRUE(read_file(run.panic_files[0]).starts_with(c.first_words)) << c.mode;
    }
}

TEST(Panic, AReportThatCannotBeWrittenIsNamedOnStandardError) {
    TempDir tmp;
    ChildRun run = run_child(tmp, "gone");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 101);
    const std::regex expected(
        R"(^Thread 'main' panicked at 'no place for the report': [^]*\n\nCannot write panic into file ')" +
        run.run_dir.string() +
        R"(/[^']*Z\.panic': Os \{ code: 2, kind: NotFound, message: "No such file or directory" \}\n$)");
    EXPECT_TRUE(std::regex_search(run.err, expected)) << run.err;
}

} // namespace
