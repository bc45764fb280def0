// The front end's command line and start-up, as a user meets them: the real program in a fresh
// home, its pages, the service replacement, the report export, no display, SIGTERM.

#include "main/command_line.hpp"

#include <vuq_roraravu_test/front_end.hpp>

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

namespace main_ns = vuq_roraravu::main;
using vuq_roraravu_test::Ran;
using vuq_roraravu_test::read_file;

namespace {

// A fresh user for one run of the real program.
class FreshUser {
public:
    // The directory belongs to dir_ and lasts only as long as this object.
    const std::filesystem::path& root() const { return dir_.path(); }
    // Points HOME and the XDG config, data and cache folders into the temporary directory, so a
    // run never touches the real user's files. The fixed LANG keeps the compared messages in one
    // language.
    std::map<std::string, std::string> env() const {
        return {{"HOME", (dir_ / "home").native()},
                {"XDG_CONFIG_HOME", (dir_ / "config").native()},
                {"XDG_DATA_HOME", (dir_ / "data").native()},
                {"XDG_CACHE_HOME", (dir_ / "cache").native()},
                {"LANG", "C.UTF-8"}};
    }
    // Reads exit_report.txt from the one run directory under the data folder. When only_run_dir
    // finds none, it returns a marker text, so the assertion fails with a readable mismatch
    // instead of a crash.
    std::string exit_report() const {
        auto run = vuq_roraravu_test::only_run_dir(dir_ / "data");
        return run ? read_file(*run / "exit_report.txt") : "(no single run directory)";
    }

private:
    vuq_roraravu_test::TempDir dir_;
};

// Prepends a program path as argv[0] and parses the words. A Page renders as its text, then
// "|status N", then " stderr" if it goes to stderr. CliArgs render as the exec flag (bool printed
// as 0 or 1) and the export path. For example, no words give "exec 0, export none".
std::string page_of(std::vector<std::string> words) {
    words.insert(words.begin(), "/usr/bin/vuq_roraravu");
    auto result = main_ns::parse(words);
    if (auto* page = std::get_if<vuq_base::command_line::Page>(&result)) {
        return page->text + "|status " + std::to_string(page->exit_status) + (page->to_stderr ? " stderr" : "");
    }
    const auto& cli = std::get<main_ns::CliArgs>(result);
    return "exec " + std::to_string(cli.exec_roraravu_service) + ", export " +
           (cli.export_report ? cli.export_report->native() : "none");
}

}  // namespace

TEST(FrontEndCommandLine, PagesAndRecords) {
    EXPECT_EQ(page_of({"--help"}),
              "VUQ Roraravu: configures, tests and runs the recordings of your desktop\n"
              "\n"
              "Copyright (C) Tarvelo. All rights reserved.\n"
              "\n"
              "Usage: vuq_roraravu [OPTIONS]\n"
              "\n"
              "Options:\n"
              "      --exec-roraravu-service     Replace the process with the roraravu service and forward all "
              "command line arguments\n"
              "      --export-report <ZIP_FILE>  Export a report to the specified zip archive file\n"
              "  -h, --help                      Print help\n"
              "  -V, --version                   Print version\n"
              "|status 0");
    EXPECT_EQ(page_of({"-V"}), "vuq_roraravu 3.2.1\n|status 0");
    // Only the prefix is compared, because the long version text continues with release details.
    EXPECT_TRUE(page_of({"--version"}).starts_with("vuq_roraravu 3.2.1 (released ")) << page_of({"--version"});
    // A missing option value gives a usage error with status 2, written to stderr.
    EXPECT_EQ(page_of({"--export-report"}),
              "error: a value is required for '--export-report <ZIP_FILE>' but none was supplied\n\n"
              "Usage: vuq_roraravu [OPTIONS]\n\nFor more information, try '--help'.\n|status 2 stderr");
    // Only the first 40 characters are compared, enough to show that a positional word is
    // rejected.
    EXPECT_EQ(page_of({"record"}).substr(0, 40), "error: unexpected argument 'record' foun");
    EXPECT_EQ(page_of({}), "exec 0, export none");
    EXPECT_EQ(page_of({"--export-report", "/tmp/r.zip"}), "exec 0, export /tmp/r.zip");
}

// Every argument after argv[0] is forwarded in order except the exact option text, which is
// dropped each time it occurs. "--exec-roraravu-service=x" is not an exact match, so it is
// forwarded like any other word.
TEST(FrontEndCommandLine, ServiceArgumentsAreForwardedWithoutTheOption) {
    struct Case {
        std::vector<std::string> process;
        std::vector<std::string> forwarded;
    };
    const Case cases[] = {
        {{"vuq_roraravu", "--exec-roraravu-service", "record"}, {"record"}},
        {{"vuq_roraravu", "a", "--exec-roraravu-service", "b", "--exec-roraravu-service"}, {"a", "b"}},
        {{"vuq_roraravu", "--version", "--exec-roraravu-service=x", "--exec-roraravu-service"},
         {"--version", "--exec-roraravu-service=x"}},
        {{"vuq_roraravu", "--exec-roraravu-service"}, {}},
    };
    for (const auto& c : cases) {
        // The command starts with one entry to show that the arguments are appended after what is
        // already there. That entry is erased before the comparison.
        std::vector<std::string> command{"service"};
        main_ns::forward_service_args(command, c.process);
        command.erase(command.begin());
        EXPECT_EQ(command, c.forwarded);
    }
}

TEST(FrontEndProgram, ExecReplacesTheProcessWithTheServiceBesideIt) {
    // A copy of the front end beside a stand-in "service" that prints what it was given: the
    // front end finds the service in its own folder.
    FreshUser user;
    const auto dir = user.root() / "install";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(VUQ_FRONTEND_BINARY, dir / "vuq_roraravu");
    // The script prints each argument followed by "|" and then its own pid. Output "a|b|pid "
    // shows that both options were removed and that the script, not the front end, printed it.
    vuq_roraravu_test::write_file(dir / "vuq_roraravu_service",
                                  "#!/bin/sh\nprintf '%s|' \"$@\"\necho \"pid $$\"\n");
    // owner_all includes execute permission, without which the script could not be run.
    std::filesystem::permissions(dir / "vuq_roraravu_service", std::filesystem::perms::owner_all);
    const Ran ran = vuq_roraravu_test::run_program(
        {(dir / "vuq_roraravu").native(), "a", "--exec-roraravu-service", "b", "--exec-roraravu-service"}, user.env());
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(ran.out.starts_with("a|b|pid ")) << ran.out;
    // Nothing of the front end's own start-up ran: no run directory, no log.
    EXPECT_FALSE(std::filesystem::exists(user.root() / "data")) << "a run directory was made";

    // With the real service beside it, the service itself answers.
    const Ran version = vuq_roraravu_test::run_program({VUQ_FRONTEND_BINARY, "--exec-roraravu-service", "-V"},
                                                       user.env());
    EXPECT_EQ(version.out, "vuq_roraravu_service 3.2.1\n");

    // No service beside it: the replacement fails with status 1.
    std::filesystem::remove(dir / "vuq_roraravu_service");
    // With the service removed, the process cannot be replaced and the front end exits with status
    // 1.
    const Ran failed = vuq_roraravu_test::run_program({(dir / "vuq_roraravu").native(), "--exec-roraravu-service"},
                                                      user.env());
    EXPECT_EQ(failed.status, 1);
}

TEST(FrontEndProgram, InstallsBothProgramsWithTheDesktopEntryAndIcon) {
    FreshUser user;
    const auto prefix = user.root() / "prefix";
    // Installs the build tree into a prefix inside the temporary directory. No environment is
    // passed, unlike the other runs.
    const Ran installed = vuq_roraravu_test::run_program({"cmake", "--install", VUQ_BUILD_DIR, "--prefix", prefix.native()});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    const std::string entry = read_file(prefix / "share/applications/com.tarvelo.vuq.roraravu.desktop");
    // The newlines on both sides make the search match whole Exec and Icon lines of the desktop
    // entry.
    EXPECT_NE(entry.find("\nExec=vuq_roraravu\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=com.tarvelo.vuq.roraravu\n"), std::string::npos) << entry;
    EXPECT_TRUE(std::filesystem::exists(prefix / "share/icons/hicolor/scalable/apps/com.tarvelo.vuq.roraravu.svg"));
    // The installed front end finds the installed service beside it.
    const Ran version =
        vuq_roraravu_test::run_program({(prefix / "bin/vuq_roraravu").native(), "--exec-roraravu-service", "-V"});
    EXPECT_EQ(version.out, "vuq_roraravu_service 3.2.1\n");
}

TEST(FrontEndProgram, ExportReportWritesTheArchiveAndSaysSo) {
    FreshUser user;
    const std::string zip = (user.root() / "report.zip").native();
    const Ran ran = vuq_roraravu_test::run_program({VUQ_FRONTEND_BINARY, "--export-report", zip}, user.env());
    EXPECT_EQ(ran.status, 0) << ran.err;
    // The path in the message is wrapped in the Unicode first-strong-isolate and
    // pop-directional-isolate marks, so the expected text includes them.
    EXPECT_TRUE(ran.out.ends_with("The report was successfully saved to '\u2068" + zip + "\u2069'\n")) << ran.out;
    EXPECT_TRUE(std::filesystem::exists(zip));
    // An export still writes a run directory with a success exit report.
    EXPECT_EQ(user.exit_report(), "The program run was executed successfully\n");
}

TEST(FrontEndProgram, WithoutADisplayTheStartFailsWithAnExitReport) {
    FreshUser user;
    auto env = user.env();
    // Empty DISPLAY and WAYLAND_DISPLAY leave GTK with no display, so start-up fails. The exit
    // report and stderr both carry the error, and the status is 1.
    env["DISPLAY"] = "";
    env["WAYLAND_DISPLAY"] = "";
    const Ran ran = vuq_roraravu_test::run_program({VUQ_FRONTEND_BINARY}, env);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(user.exit_report(), "The program run exited with error:\nFailed to initialize GTK\n");
    EXPECT_NE(ran.err.find("Failed to initialize GTK"), std::string::npos) << ran.err;
}

TEST(FrontEndProgram, SigtermClosesTheWindowAndTheRunEndsWell) {
    ASSERT_TRUE(vuq_ui_test::use_private_display());
    FreshUser user;
    // Once the window is there, SIGTERM goes to the front end.
    const std::string script =
        "\"$0\" & pid=$!\n"
        "for i in $(seq 1200); do\n"
        "  xwininfo -root -tree 2>/dev/null | grep -q '\"VUQ Roraravu\"' && break\n"
        "  sleep 0.1\n"
        "done\n"
        "kill -TERM \"$pid\"\n"
        "wait $pid\n";
    // The front-end binary is passed as $0 of the script, which starts it in the background. It
    // polls the window tree up to 1200 times at 0.1 s, about two minutes, for the window's title,
    // then sends SIGTERM and waits. The script therefore returns the front end's status, and the
    // 180 s limit allows for the whole polling loop.
    const Ran ran = vuq_roraravu_test::run_on_own_bus({"/bin/sh", "-c", script, VUQ_FRONTEND_BINARY}, user.env(),
                                                      std::chrono::seconds(180));
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(user.exit_report(), "The program run was executed successfully\n");
    auto run = vuq_roraravu_test::only_run_dir(user.root() / "data");
    ASSERT_TRUE(run);
    // The log records the SIGTERM as "received Ctrl+C", and the run still ends with a success
    // report.
    EXPECT_NE(read_file(*run / "vuq_roraravu.log").find("INFO [vuq_roraravu] received Ctrl+C"), std::string::npos);
}
