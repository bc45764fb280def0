// Command dumps: the header line, the captured output, and the plug-in register dump run against
// a stub gst-inspect-1.0 that records what it was given.

#include "report_fixtures.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace misc = vuq_investigator::misc;
using vuq_test::child_expect;
using vuq_test::child_expect_eq;
using vuq_test::in_investigator_child;
using vuq_test::read_file;
using vuq_test::TempDir;
using vuq_test::write_file;
using vuq_test::write_script;

// Each case pairs a built command with the header text to_text() gives for it. Variables come out
// sorted by name: GST_DEBUG, GST_REGISTRY, PATH, although they were set as PATH, GST_REGISTRY,
// GST_DEBUG. Removals come out sorted too, as "env -u A -u B", ahead of the set values. A working
// directory becomes a "cd ... &&" prefix. env_clear drops the earlier removal and gives "env -i".
// Every value and argument is double-quoted, with quote, backslash and newline escaped.
TEST(CommandText, HeaderLines) {
    struct Case {
        misc::Command command;
        std::string expected;
    };
    const Case cases[] = {
        {misc::Command("nvidia-smi").arg("--query"), "\"nvidia-smi\" \"--query\""},
        {misc::Command("gst-inspect-1.0").env("PATH", "/a/:/usr/bin").env("GST_REGISTRY", "/r/registry.bin")
             .env("GST_DEBUG", "3").arg("-a"),
         "GST_DEBUG=\"3\" GST_REGISTRY=\"/r/registry.bin\" PATH=\"/a/:/usr/bin\" \"gst-inspect-1.0\" \"-a\""},
        {misc::Command("ls").env_remove("B").env_remove("A").env("C", "x\"y\n").current_dir("/tmp/my dir"),
         "cd \"/tmp/my dir\" && env -u A -u B C=\"x\\\"y\\n\" \"ls\""},
        {misc::Command("ls").env_remove("B").env_clear().env("C", "1"), "env -i C=\"1\" \"ls\""},
        {misc::Command("tool").arg("").arg("a b\\c"), "\"tool\" \"\" \"a b\\\\c\""},
    };
    // The commands are only rendered, never run, so this test needs no child process.
    for (const Case& c : cases) EXPECT_EQ(c.command.to_text(), c.expected);
}

// The script writes to both streams and exits with 3. Both runs append to the same two dump files,
// each run's output under its own header line. The empty log shows that a non-zero exit status
// raises no warning.
TEST(CommandDump, OutputIsAppendedUnderAHeaderAndAFailureStatusIsNoError) {
    TempDir tmp;
    write_script(tmp / "bin/speaker", "echo \"out $1 $DUMP_VALUE\"\necho \"err $1\" >&2\nexit 3\n");
    in_investigator_child(tmp, [&] {
        // The first run inherits this PATH, which is how it finds "speaker".
        setenv("PATH", (tmp / "bin").c_str(), 1);
        // DUMP_VALUE is set only for the child, and it shows up in the header as well as in the
        // script's output.
        misc::exec_cmd_and_dump_pipes(misc::Command("speaker").arg("one").env("DUMP_VALUE", "v"));
        // The program is looked up through the child's PATH.
        misc::exec_cmd_and_dump_pipes(
            misc::Command("speaker").arg("two").env_clear().env("PATH", (tmp / "bin").string()));
        // Each dump file is named after the program, with _stdout.txt or _stderr.txt added, and
        // lies in the run directory.
        const fs::path& dir = vuq_investigator::proc_dir::proc_dir();
        // The second run cleared its environment, so its header starts with "env -i" and
        // DUMP_VALUE is empty: "out two " keeps its trailing space.
        const std::string second = "env -i PATH=\"" + (tmp / "bin").string() + "\" \"speaker\" \"two\"\n";
        child_expect_eq(read_file(dir / "speaker_stdout.txt"),
                        "DUMP_VALUE=\"v\" \"speaker\" \"one\"\nout one v\n" + second + "out two \n", "stdout");
        child_expect_eq(read_file(dir / "speaker_stderr.txt"),
                        "DUMP_VALUE=\"v\" \"speaker\" \"one\"\nerr one\n" + second + "err two\n", "stderr");
        // report_test.log stays empty: neither run logged anything.
        child_expect_eq(read_file(dir / "report_test.log"), "", "no warning");
    });
}

TEST(CommandDump, ACommandThatOverrunsItsLimitIsStoppedWithWhatItStarted) {
    TempDir tmp;
    // The script starts a helper of its own, which outlives the wait for it below, and waits for it.
    write_script(tmp / "bin/hang", "sleep 300 &\necho $! > \"$1\"\necho started\nwait\n");
    // /usr/bin and /bin stay on PATH so the script can still run sleep.
    in_investigator_child(tmp, [&] {
        setenv("PATH", (tmp / "bin:/usr/bin:/bin").c_str(), 1);
        // The script gets this path as $1 and writes the pid of its background sleep there.
        const fs::path helper_pid = tmp / "helper.pid";
        // Measured so the test can show that the run was cut off, not left to wait out the 300 s
        // sleep.
        const auto start = std::chrono::steady_clock::now();
        misc::exec_cmd_and_dump_pipes(
            misc::Command("hang").arg(helper_pid.string()).time_limit(std::chrono::milliseconds(300)));
        // 10 s leaves slack over the 300 ms limit while staying far below the helper's 300 s.
        child_expect(std::chrono::steady_clock::now() - start < std::chrono::seconds(10), "stopped at its limit");
        const fs::path& dir = vuq_investigator::proc_dir::proc_dir();
        // Output written before the stop is still dumped, under the usual header.
        child_expect_eq(read_file(dir / "hang_stdout.txt"), "\"hang\" \"" + helper_pid.string() + "\"\nstarted\n",
                        "what it wrote before");
        // The 300 ms limit shows up in the warning as "0.3 s".
        child_expect_eq(read_file(dir / "report_test.log"),
                        "WARN [vuq_investigator::misc] Cannot execute command: \"hang\" did not end within 0.3 s "
                        "and was stopped\n",
                        "warning");
        // The helper went too (gone, or a zombie waiting for its new parent).
        std::string pid = read_file(helper_pid);
        while (!pid.empty() && pid.back() == '\n') pid.pop_back();
        // Polls for up to 60 s, because the helper may take a moment to go once its parent is
        // stopped.
        bool gone = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!gone && std::chrono::steady_clock::now() < deadline) {
            // An empty read means there is no /proc entry, so the process is gone.
            const std::string stat = read_file("/proc/" + pid + "/stat");
            // The state letter is searched from the last ") " because the process name in
            // parentheses may itself hold spaces or parentheses.
            const auto state = stat.rfind(") ");
            gone = stat.empty() || (state != std::string::npos && stat[state + 2] == 'Z');
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A helper left running would hold the output the test reads until it ends.
        if (!gone) kill(std::stoi(pid), SIGKILL);
        // Checked only after the kill above, so a helper that was still running does not outlive
        // the test.
        child_expect(gone, "helper " + pid + " still runs");
    });
}

// The stub records its arguments and environment, whether the registry file existed when it
// started, and then leaves a registry behind as the real tool would.
constexpr std::string_view kStubInspect =
    "echo \"args: $*\"\n"
    "echo \"GST_DEBUG=$GST_DEBUG\"\n"
    "echo \"GST_REGISTRY=$GST_REGISTRY\"\n"
    "echo \"PATH=$PATH\"\n"
    "if [ -e \"$GST_REGISTRY\" ]; then echo 'registry present'; else echo 'registry absent'; fi\n"
    ": > \"$GST_REGISTRY\"\n"
    "echo 'inspect warning' >&2\n";

// dump_plugin_register runs gst-inspect-1.0 with GST_DEBUG=3 and GST_REGISTRY in the run
// directory, and removes the registry before and after the run. When a scanner variable gives a
// directory, that directory goes in front of PATH, so the stub there is run and not the one found
// through PATH.
TEST(PluginRegisterDump, RunsGstInspectWithTheRegisterEnvironment) {
    TempDir tmp;
    const fs::path scanner_dir = tmp / "scanner";
    const fs::path plain_dir = tmp / "plain";
    write_script(scanner_dir / "gst-inspect-1.0", std::string(kStubInspect) + "echo 'from scanner dir'\n");
    write_script(plain_dir / "gst-inspect-1.0", std::string(kStubInspect) + "echo 'from PATH'\n");
    // The plain stub comes first on the inherited PATH, so it is the one run whenever no scanner
    // directory is added.
    const std::string base_path = plain_dir.string() + ":/usr/bin:/bin";
    // Only the directory of this path matters: no file named gst-plugin-scanner is ever written.
    const std::string scanner = (scanner_dir / "gst-plugin-scanner").string();

    struct Case {
        const char* name;
        std::optional<std::string> scanner;
        std::optional<std::string> scanner_1_0;
        bool uses_scanner_dir;
    };
    // GST_PLUGIN_SCANNER is read before GST_PLUGIN_SCANNER_1_0. In the not_unicode case the first
    // value is passed over and the _1_0 value gives the directory. In the empty case the empty
    // value stops the search.
    const Case cases[] = {
        {"scanner", scanner, std::nullopt, true},
        {"scanner_1_0", std::nullopt, scanner, true},
        {"none", std::nullopt, std::nullopt, false},
        {"empty", std::string(), scanner, false},  // an empty value found first means no directory
        {"not_unicode", std::string("/opt/\xFF/gst-plugin-scanner"), scanner, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own run directory, so its dumps and log start empty.
        TempDir run;
        in_investigator_child(run, [&] {
            setenv("PATH", base_path.c_str(), 1);
            if (c.scanner) setenv("GST_PLUGIN_SCANNER", c.scanner->c_str(), 1); else unsetenv("GST_PLUGIN_SCANNER");
            if (c.scanner_1_0) setenv("GST_PLUGIN_SCANNER_1_0", c.scanner_1_0->c_str(), 1);
            else unsetenv("GST_PLUGIN_SCANNER_1_0");
            const fs::path& dir = vuq_investigator::proc_dir::proc_dir();
            const std::string registry = (dir / "registry.bin").string();
            // A stale registry is left in place. The stub then reports "registry absent", which
            // shows it was deleted before the run.
            write_file(registry, "stale");

            // The argument is used as the log target of the warning checked below.
            misc::dump_plugin_register("vuq_roraravu_service_lib::roraravu");

            // The scanner directory is added with a trailing slash. PATH appears in the header
            // only when it was changed.
            const std::string child_path = c.uses_scanner_dir ? scanner_dir.string() + "/:" + base_path : base_path;
            const std::string env_text = c.uses_scanner_dir ? "PATH=\"" + child_path + "\" " : "";
            const std::string header = "GST_DEBUG=\"3\" GST_REGISTRY=\"" + registry + "\" " + env_text +
                                       "\"gst-inspect-1.0\" \"-a\"\n";
            child_expect_eq(read_file(dir / "gst-inspect-1.0_stdout.txt"),
                            header + "args: -a\nGST_DEBUG=3\nGST_REGISTRY=" + registry + "\nPATH=" + child_path +
                                "\nregistry absent\n" +
                                (c.uses_scanner_dir ? "from scanner dir\n" : "from PATH\n"),
                            "stdout dump");
            child_expect_eq(read_file(dir / "gst-inspect-1.0_stderr.txt"), header + "inspect warning\n",
                            "stderr dump");
            // The registry the stub created is gone as well, so it was removed after the run too.
            child_expect(!fs::exists(registry), "no registry left");
            child_expect_eq(read_file(dir / "report_test.log"),
                            c.uses_scanner_dir
                                ? ""
                                : "WARN [vuq_roraravu_service_lib::roraravu] Cannot determine path to gst-inspect\n",
                            "log");
        });
    }
}

} // namespace
