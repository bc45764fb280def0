// The logging facade and the program's logger: levels, targets, outputs and dated log files.
// Each build runs in a forked child, since the logger is installed once per process.

#include "run_support_fixtures.hpp"
#include "vuq_base/logging.hpp"
#include "vuq_base/misc.hpp"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <vector>

namespace {

using vuq_base::logging::Builder;
using vuq_base::logging::Level;
using vuq_base::logging::LogLevelFilter;
using vuq_test::child_expect;
using vuq_test::read_file;
using vuq_test::TempDir;
using vuq_test::write_file;
namespace fs = std::filesystem;

constexpr const char* kBinary = "vuq_roraravu_service";

TEST(LevelForTarget, MatchesWholePathSegmentsOnly) {
    const std::vector<std::pair<std::string, LogLevelFilter>> levels = {
        {"a::b", LogLevelFilter::Info},
        {"a::b::c", LogLevelFilter::Warn},
        {"x", LogLevelFilter::Off},
    };
    struct Case {
        const char* target;
        LogLevelFilter expected;
    };
    const Case cases[] = {
        {"a::b", LogLevelFilter::Info},        {"a::b::d", LogLevelFilter::Info},
        {"a::b::c", LogLevelFilter::Warn},     {"a::b::c::d", LogLevelFilter::Warn},
        {"a::bc", LogLevelFilter::Trace},      {"a::b::cd", LogLevelFilter::Info},
        {"a", LogLevelFilter::Trace},          {"a::", LogLevelFilter::Trace},
        {"x::y", LogLevelFilter::Off},         {"xy", LogLevelFilter::Trace},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vuq_base::logging::level_for_target(levels, LogLevelFilter::Trace, c.target),
                  c.expected)
            << c.target;
    }
}

TEST(Facade, DropsEverythingBeforeTheLoggerIsBuilt) {
    EXPECT_EQ(vuq_base::logging::max_level(), LogLevelFilter::Off);
    EXPECT_FALSE(vuq_base::logging::enabled(Level::Error, "a"));
    VUQ_ERROR("a", "dropped {}", 1);  // must not crash or print
}

TEST(LoggingDeathTest, CurrentLogFileBeforeBuildPanics) {
    EXPECT_EXIT(vuq_base::logging::current_log_file(), ::testing::ExitedWithCode(101),
                "init\\(\\) must be called first");
}

// Sends standard output and standard error of the child into files.
void redirect_console(const TempDir& tmp) {
    int out = open((tmp / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((tmp / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(3);
}

void init_identity(const TempDir& tmp) {
    setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    vuq_base::misc::init("com", "Tarvelo", "Log Test", kBinary, "3.2.1");
}

TEST(Logger, WithoutConsoleAndLogFolderWritesOnlyTheRunDirectoryFile) {
    TempDir tmp;
    const fs::path run = tmp / "run";
    write_file(run / "vuq_roraravu_service.log", "earlier line\n");
    EXPECT_EXIT(
        {
            redirect_console(tmp);
            init_identity(tmp);
            Builder builder;
            builder.level_for("a::b", LogLevelFilter::Info).no_console(true).no_log_folder(true);
            child_expect(builder.build(run).has_value(), "build");
            VUQ_DEBUG("a::b::c", "dropped debug");
            VUQ_INFO("a::b::c", "kept info");
            VUQ_DEBUG("a::bc", "kept debug");
            VUQ_ERROR("x", "error {}", 1);
            vuq_base::logging::set_log_level(LogLevelFilter::Off);
            VUQ_ERROR("x", "dropped while off");
            vuq_base::logging::set_log_level(LogLevelFilter::Error);
            VUQ_WARN("x", "dropped warn");
            VUQ_ERROR("x", "error {}", 2);
            child_expect(vuq_base::logging::get_log_level() == LogLevelFilter::Error, "level");
            child_expect(vuq_base::logging::current_log_file() == run / "vuq_roraravu_service.log",
                         "current log file");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(run / "vuq_roraravu_service.log"),
              "earlier line\n"
              "INFO [vuq_base::logging] Log Test 3.2.1\n"
              "INFO [vuq_base::logging] Log is written to '" + (run / "vuq_roraravu_service.log").string() + "'\n"
              "INFO [a::b::c] kept info\n"
              "DEBUG [a::bc] kept debug\n"
              "ERROR [x] error 1\n"
              "ERROR [x] error 2\n");
    EXPECT_EQ(read_file(tmp / "stdout.txt"), "");
    EXPECT_EQ(read_file(tmp / "stderr.txt"), "");
    EXPECT_FALSE(fs::exists(tmp / "data"));
}

std::string dated_name(int index) {
    char name[64];
    std::snprintf(name, sizeof name, "%s_2020-01-01_00_00_%02d.log", kBinary, index);
    return name;
}

// Names of the files in `folder` that retention counts: regular, not links, our prefix, ".log".
std::vector<std::string> counted_files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (!entry.is_symlink() && entry.is_regular_file() && name.starts_with(kBinary) &&
            entry.path().extension() == ".log") {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Logger, StandAloneKeepsTheTwentyNewestDatedFilesAndLinksTheNewest) {
    TempDir tmp;
    const fs::path run = tmp / "run";
    const fs::path folder = tmp / "data/logtest/log";
    for (int i = 0; i < 20; ++i) write_file(folder / dated_name(i), "old\n");
    write_file(folder / "notes.txt", "");
    write_file(folder / "other_2024-01-01_00_00_00.log", "");
    write_file(folder / (std::string(kBinary) + "_notes.txt"), "");
    fs::create_symlink(folder / dated_name(0), folder / "vuq_roraravu_service.log");

    EXPECT_EXIT(
        {
            redirect_console(tmp);
            init_identity(tmp);
            Builder builder;
            child_expect(builder.build(run).has_value(), "build");
            VUQ_TRACE("t", "trace line");
            VUQ_INFO("t", "info line");
            VUQ_WARN("t", "warn line");
            VUQ_ERROR("t", "error line");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");

    std::vector<std::string> files = counted_files(folder);
    ASSERT_EQ(files.size(), 20u);
    EXPECT_EQ(files.front(), dated_name(1));  // the oldest went
    const std::string newest = files.back();
    EXPECT_TRUE(newest.starts_with(std::string(kBinary) + "_20")) << newest;
    EXPECT_NE(newest, dated_name(19));
    for (const char* kept : {"notes.txt", "other_2024-01-01_00_00_00.log", "vuq_roraravu_service_notes.txt"}) {
        EXPECT_TRUE(fs::exists(folder / kept)) << kept;
    }
    const fs::path link = folder / "vuq_roraravu_service.log";
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), folder / newest);

    const std::string run_log = (run / "vuq_roraravu_service.log").string();
    EXPECT_EQ(read_file(tmp / "stdout.txt"), "Log is written to '" + run_log + "'\n");
    EXPECT_EQ(read_file(tmp / "stderr.txt"), "WARN [t] warn line\nERROR [t] error line\n");
    const std::string run_text = read_file(run_log);
    EXPECT_EQ(read_file(folder / newest), run_text);
    EXPECT_TRUE(run_text.starts_with("INFO [vuq_base::logging] Log Test 3.2.1\n")) << run_text;
    EXPECT_NE(run_text.find("TRACE [vuq_base::logging] Removed logfile \"" +
                            (folder / dated_name(0)).string() + "\"\n"),
              std::string::npos)
        << run_text;
    EXPECT_NE(run_text.find("TRACE [t] trace line\nINFO [t] info line\n"), std::string::npos);
}

TEST(Logger, RetentionSkipsTheDatedFileOfARunThatIsStillGoing) {
    TempDir tmp;
    const fs::path folder = tmp / "data/logtest/log";
    for (int i = 0; i < 21; ++i) write_file(folder / dated_name(i), "");
    // Another run keeps a shared lock on its own dated file, as the logger does.
    int held = open((folder / dated_name(0)).c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_SH), 0);
    EXPECT_EXIT(
        {
            redirect_console(tmp);
            init_identity(tmp);
            Builder builder;
            child_expect(builder.build(tmp / "run").has_value(), "build");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    close(held);
    std::vector<std::string> files = counted_files(folder);
    ASSERT_EQ(files.size(), 20u);
    EXPECT_EQ(files[0], dated_name(0));
    EXPECT_EQ(files[1], dated_name(3));  // 1 and 2 went in its place
}

TEST(Logger, AFileThatCannotBeRemovedIsWarnedAboutAndTheNextOnesGo) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own files as two users";
    TempDir tmp;
    const fs::path run = tmp / "run";
    const fs::path folder = tmp / "data/logtest/log";
    const uid_t nobody = 65534;
    for (int i = 0; i < 24; ++i) {
        write_file(folder / dated_name(i), "");
        // In a sticky folder only the owner may remove a file: the oldest stays root's.
        if (i > 0) {
            ASSERT_EQ(chown((folder / dated_name(i)).c_str(), nobody, nobody), 0);
        }
    }
    fs::create_directories(run);
    for (const fs::path& p : {tmp.path(), tmp / "data", tmp / "data/logtest"}) chmod(p.c_str(), 0755);
    chmod(folder.c_str(), 01777);
    chmod(run.c_str(), 0777);

    EXPECT_EXIT(
        {
            redirect_console(tmp);
            init_identity(tmp);
            if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(4);
            Builder builder;
            child_expect(builder.build(run).has_value(), "build");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");

    std::vector<std::string> files = counted_files(folder);
    ASSERT_EQ(files.size(), 20u);  // 25 counted, five removed
    EXPECT_EQ(files[0], dated_name(0));
    EXPECT_EQ(files[1], dated_name(6));
    const std::string run_text = read_file(run / "vuq_roraravu_service.log");
    EXPECT_NE(run_text.find("WARN [vuq_base::logging] Cannot remove log file '" +
                            (folder / dated_name(0)).string() +
                            "': Operation not permitted (os error 1)\n"),
              std::string::npos)
        << run_text;
}

} // namespace
