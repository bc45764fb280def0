// The service in stdin mode, driven through its real standard input and output.

#include "shell_support.hpp"

#include <gtest/gtest.h>

using shell_test::Sandbox;

// Each command gets exactly one JSON line on standard output, in the order sent, and "Exit" ends
// the process with status 0, leaving an exit report and no lock in the run directory.
TEST(ServiceStdin, AnswersSimpleCommandsAndExits) {
    Sandbox box;
    auto child = box.start({"stdin", box.run_dir()});

    // A command may be a bare JSON string; the object form with a null value, sent next, must give
    // the same version reply.
    child.send(R"("GetProtocolVersion")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"GetProtocolVersion":6}})");
    // Blanks before and after a command: trailing ones removed, leading ones kept.
    child.send("  {\"GetProtocolVersion\":null} \t\r");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"GetProtocolVersion":6}})");

    child.send(R"("GetLogFile")");
    // The log path is the run directory passed as the second start argument, joined with the
    // service's log file name, so logging goes into the directory it was handed.
    EXPECT_EQ(child.read_line(),
              R"({"Reply":{"GetLogFile":")" + box.run_dir() + R"(/vuq_roraravu_service.log"}})");

    child.send(R"({"SetLogging":"Warning"})");
    // SetLogging is answered with its bare name, with no Ok wrapper, unlike Exit or Recording
    // Stop.
    EXPECT_EQ(child.read_line(), R"({"Reply":"SetLogging"})");

    // No recording was started, yet Stop still answers Ok, IsRecording is false and the list of
    // created locations is empty.
    child.send(R"({"Recording":"Stop"})");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Recording":{"Stop":{"Ok":null}}}})");
    child.send(R"({"Recording":"IsRecording"})");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Recording":{"IsRecording":false}}})");
    child.send(R"({"Recording":"GetCreatedLocations"})");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Recording":{"GetCreatedLocations":[]}}})");
    child.send(R"({"Recording":"CreateDotFile"})");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Recording":"CreateDotFile"}})");

    // Several commands in one write are answered in order, one line each.
    child.write_raw("\"GetProtocolVersion\"\nhello\n\"GetProtocolVersion\"\n");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"GetProtocolVersion":6}})");
    // The unparseable middle line is echoed in a BadCommand reply and the line after it is still
    // served, so one bad line does not end the batch.
    EXPECT_EQ(child.read_line(), R"({"Reply":{"BadCommand":"hello"}})");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"GetProtocolVersion":6}})");

    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Exit":{"Ok":null}}})");
    // Nothing else reaches standard output, and lines after Exit are not read.
    child.try_write("\"GetProtocolVersion\"\n");
    // An empty rest of output proves the command written after Exit was never answered.
    EXPECT_EQ(child.read_rest(), "");
    EXPECT_EQ(child.wait(), 0);

    const std::string log = shell_test::read_file(box.run_dir() + "/vuq_roraravu_service.log");
    // Trace records stopped with SetLogging "Warning".
    EXPECT_NE(log.find("received {\"SetLogging\":\"Warning\"}"), std::string::npos) << log;
    // Stop arrived after the level dropped to Warning, so no "received" record exists for it,
    // while the SetLogging line itself was still traced.
    EXPECT_EQ(log.find("received {\"Recording\":\"Stop\"}"), std::string::npos) << log;
    // A clean Exit writes exit_report.txt and removes run.lock; when input simply ends, as tested
    // further down, no report is written.
    EXPECT_TRUE(std::filesystem::exists(box.run_dir() + "/exit_report.txt"));
    EXPECT_FALSE(std::filesystem::exists(box.run_dir() + "/run.lock"));
}

// Every malformed line is answered with BadCommand and reading goes on; the version request and
// Exit at the end prove the service is still serving.
TEST(ServiceStdin, BadCommands) {
    Sandbox box;
    auto child = box.start({"stdin", box.run_dir()});
    // The echo keeps leading blanks but drops trailing ones ("hello   " becomes "hello"), escapes
    // quotes as JSON, shows a byte that is not UTF-8 as the replacement character, and trims
    // trailing Unicode white space as well as ASCII blanks.
    const std::pair<std::string, std::string> cases[] = {
        {"", R"({"Reply":{"BadCommand":""}})"},
        {"hello   ", R"({"Reply":{"BadCommand":"hello"}})"},
        {R"({"GetProtocolVersion":)", R"({"Reply":{"BadCommand":"{\"GetProtocolVersion\":"}})"},
        {"  \"Exit\" x", R"({"Reply":{"BadCommand":"  \"Exit\" x"}})"},
        // Not UTF-8: answered with the readable form, and the reader goes on.
        {"\"GetProtocolVersion\xff\"", "{\"Reply\":{\"BadCommand\":\"\\\"GetProtocolVersion\xEF\xBF\xBD\\\"\"}}"},
        {"a\xC3\xA9\xE2\x80\x83", "{\"Reply\":{\"BadCommand\":\"a\xC3\xA9\"}}"},  // U+2003 is white space
    };
    for (const auto& [line, reply] : cases) {
        child.send(line);
        EXPECT_EQ(child.read_line(), reply) << line;
    }
    child.send(R"("GetProtocolVersion")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"GetProtocolVersion":6}})");
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Exit":{"Ok":null}}})");
    EXPECT_EQ(child.wait(), 0);
}

// The peak resident memory of a process, in bytes (VmHWM).
std::size_t peak_memory(pid_t pid) {
    // Reads the process's status file and scales the VmHWM value from kB to bytes: "VmHWM:
    // 5120 kB" gives stoull("     5120 kB") = 5120, which stops at the unit, times 1024 =
    // 5,242,880.
    std::istringstream status(shell_test::read_file("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    }
    // 0 when no VmHWM line is found.
    return 0;
}

// A line far longer than any command (128 MiB) is never held whole: it is answered BadCommand
// with a short excerpt, the log shows only its start, and the next command is served.
TEST(ServiceStdin, OverlongLineIsRefusedWithoutBeingHeld) {
    Sandbox box;
    auto child = box.start({"stdin", box.run_dir()});
    child.send(R"({"SetLogging":"Trace"})");
    ASSERT_EQ(child.read_line(), R"({"Reply":"SetLogging"})");
    // The baseline is taken after tracing is switched on, so the later difference measures only
    // what the long line costs.
    const std::size_t before = peak_memory(child.pid());
    // 128 << 20 = 134,217,728 bytes.
    constexpr std::size_t kLine = std::size_t{128} << 20;
    // The line opens like a real command, and resize pads it with 'x' to exactly kLine bytes while
    // keeping that prefix.
    std::string line = "{\"Misc\":{\"QueryElementsByNames\":[\"";
    line.resize(kLine, 'x');
    child.send(line);
    // Releases the test's own 128 MiB buffer once the line has been sent.
    line.clear();
    line.shrink_to_fit();
    const auto reply = child.read_line();
    ASSERT_TRUE(reply);
    // A line over the bound is echoed by a shorter excerpt than the 1,024 characters used for
    // lines under it, so the whole reply stays under 400 bytes.
    EXPECT_LT(reply->size(), 400u) << *reply;
    EXPECT_TRUE(reply->starts_with(R"({"Reply":{"BadCommand":"{\"Misc\":{\"QueryElementsByNames\":[\"xxxx)"))
        << *reply;
    // The reported length is the full 134,217,728, so the bytes that were dropped were still
    // counted.
    EXPECT_NE(reply->find("a line of " + std::to_string(kLine) + " bytes"), std::string::npos) << *reply;
    child.send(R"("GetProtocolVersion")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"GetProtocolVersion":6}})");
    // Peak growth must stay under a quarter of the line, 32 MiB, which a reader holding the whole
    // line would exceed.
    EXPECT_LT(peak_memory(child.pid()) - before, kLine / 4);

    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Exit":{"Ok":null}}})");
    EXPECT_EQ(child.wait(), 0);
    // Even at Trace level the log stays under 1 MiB, so the logged line is cut as well.
    EXPECT_LT(std::filesystem::file_size(box.run_dir() + "/vuq_roraravu_service.log"), std::size_t{1} << 20);
}

// A line that is no command is echoed by its first 1,024 characters and its length in bytes, as an
// over-long line is: a 16 MiB line of control characters (six bytes each as JSON text) became a
// 100 MB reply that took 20 s and 300 MB of memory.
TEST(ServiceStdin, ALongLineIsEchoedByItsStartAndLength) {
    Sandbox box;
    auto child = box.start({"stdin", box.run_dir()});
    std::string e_acute_1025;
    // 1,025 two-byte characters make 2,050 bytes; their first 2,048 bytes are 1,024 characters, so
    // the excerpt counts characters, not bytes.
    for (int i = 0; i < 1025; ++i) e_acute_1025 += "\xC3\xA9";
    std::string e_acute_1024 = e_acute_1025.substr(0, 2048);
    std::string control_1024;
    for (int i = 0; i < 1024; ++i) control_1024 += "\\u0001";
    // 16 << 20 = 16,777,216 bytes; a line of this size is still echoed with its 1,024-character
    // start, unlike the 128 MiB line above.
    constexpr std::size_t kLimit = std::size_t{16} << 20;
    const struct {
        std::string line;
        std::string echo;
    } cases[] = {
        {std::string(1024, 'a'), std::string(1024, 'a')},
        {std::string(1024, 'a') + std::string(100, ' '), std::string(1024, 'a')},
        {std::string(1025, 'a'), std::string(1024, 'a') + "... (a line of 1025 bytes)"},
        {e_acute_1025, e_acute_1024 + "... (a line of 2050 bytes)"},
        {std::string(kLimit, '\x01'), control_1024 + "... (a line of " + std::to_string(kLimit) + " bytes)"},
    };
    // The cases run in order: exactly 1,024 characters are echoed whole with no suffix; 100
    // trailing blanks are trimmed before measuring, so again no suffix; 1,025 characters get "...
    // (a line of 1025 bytes)".
    const std::size_t before = peak_memory(child.pid());
    for (const auto& [line, echo] : cases) {
        SCOPED_TRACE(line.size());
        child.send(line);
        const auto reply = child.read_line();
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, R"({"Reply":{"BadCommand":")" + echo + R"("}})");
    }
    // All five lines together may raise the peak by at most 150 MiB.
    EXPECT_LT(peak_memory(child.pid()) - before, std::size_t{150} << 20);
    child.send(R"("GetProtocolVersion")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"GetProtocolVersion":6}})");
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Exit":{"Ok":null}}})");
    EXPECT_EQ(child.wait(), 0);
}

// A long line below that bound is read whole, but the log and the reply show only its start.
TEST(ServiceStdin, LogShowsOnlyTheStartOfALongLine) {
    Sandbox box;
    auto child = box.start({"stdin", box.run_dir()});
    child.send(R"({"SetLogging":"Trace"})");
    ASSERT_EQ(child.read_line(), R"({"Reply":"SetLogging"})");
    // 4 << 20 = 4,194,304 bytes of 'y', the length named in the expected reply.
    child.send(std::string(std::size_t{4} << 20, 'y'));
    const auto reply = child.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, R"({"Reply":{"BadCommand":")" + std::string(1024, 'y') + R"x(... (a line of 4194304 bytes)"}})x");
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Exit":{"Ok":null}}})");
    EXPECT_EQ(child.wait(), 0);
    // With tracing on, the log stays under 64 KiB, so it holds only the start of the 4 MiB line.
    EXPECT_LT(std::filesystem::file_size(box.run_dir() + "/vuq_roraravu_service.log"), std::size_t{64} << 10);
}

// A reply longer than 65,534 bytes is first announced by {"ReadMore":n} and then sent as n lines
// of at most 65,534 bytes each, n being the length divided by 65,534 and rounded up: 65,535 gives
// 2, 131,068 gives 2 and 131,069 gives 3.
TEST(ServiceStdin, LongRepliesAreChunked) {
    Sandbox box;
    auto child = box.start({"stdin", box.run_dir()});

    // A Start whose video pad has a name the source does not have: the error reply names the pad
    // once, so the pad's name sets the reply's length.
    auto start_with_pad = [](const std::string& name) {
        return R"({"Recording":{"Start":{"version4":{"sources":[{"key":"videotestsrc","properties":{},"pads":[)"
               R"({"name":")" + name + R"(","caps_filter":"Any","encoder":{"key":"x264enc","properties":{},)"
               R"("caps_filter":"Any"}}]}],"record_file_properties":{}}}}})";
    };
    // A pad named "@" yields an error reply with exactly one '@'; splicing a name in its place
    // predicts the reply for that name, and overhead, its length minus one, is the reply length
    // for an empty name.
    child.send(start_with_pad("@"));
    const auto pattern = child.read_line();
    ASSERT_TRUE(pattern);
    const std::size_t at = pattern->find('@');
    ASSERT_NE(at, std::string::npos) << *pattern;
    ASSERT_EQ(pattern->find('@', at + 1), std::string::npos) << *pattern;
    auto reply_naming = [&](const std::string& name) { return pattern->substr(0, at) + name + pattern->substr(at + 1); };
    const std::size_t overhead = pattern->size() - 1;

    // 65,534 bytes: one line, no announcement.
    std::string name(65534 - overhead, 'a');
    child.send(start_with_pad(name));
    const auto whole = child.read_line();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 65534u);
    EXPECT_EQ(*whole, reply_naming(name));

    // 65,535 bytes: two chunks of 65,534 and 1.
    name.assign(65535 - overhead, 'a');
    child.send(start_with_pad(name));
    EXPECT_EQ(child.read_line(), R"({"ReadMore":2})");
    auto first = child.read_line();
    auto second = child.read_line();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 65534u);
    EXPECT_EQ(second->size(), 1u);
    EXPECT_EQ(*first + *second, reply_naming(name));

    // 131,068 bytes: two full chunks.
    name.assign(131068 - overhead, 'a');
    child.send(start_with_pad(name));
    EXPECT_EQ(child.read_line(), R"({"ReadMore":2})");
    first = child.read_line();
    second = child.read_line();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 65534u);
    EXPECT_EQ(second->size(), 65534u);
    EXPECT_EQ(*first + *second, reply_naming(name));

    // 131,069 bytes, with a cut inside a multi-byte character: the chunks join to the text.
    name = std::string(65534 - at - 1, 'a') + "\xC3\xA9" + std::string(131069 - 65534 - 1 - (overhead - at), 'b');
    const std::string expected = reply_naming(name);
    ASSERT_EQ(expected.size(), 131069u);
    ASSERT_EQ(expected.substr(65533, 2), "\xC3\xA9");
    child.send(start_with_pad(name));
    EXPECT_EQ(child.read_line(), R"({"ReadMore":3})");
    std::string joined;
    for (int i = 0; i < 3; ++i) {
        const auto chunk = child.read_line();
        ASSERT_TRUE(chunk);
        if (i < 2) {
            // Only the first two chunks are full; the third holds the last byte.
            EXPECT_EQ(chunk->size(), 65534u);
        }
        joined += *chunk;
    }
    EXPECT_EQ(joined, expected);

    child.send(R"("GetProtocolVersion")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"GetProtocolVersion":6}})");
    // Ending by closing standard input rather than Exit gives status 1.
    child.close_stdin();
    EXPECT_EQ(child.wait(), 1);
}

// Lost input ends the run with status 1 and an ERROR record in the log, prints nothing more and
// writes no exit report.
TEST(ServiceStdin, EndOfInputEndsWithStatusOne) {
    Sandbox box;
    auto child = box.start({"stdin", box.run_dir()});
    child.send(R"("GetProtocolVersion")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"GetProtocolVersion":6}})");
    child.close_stdin();
    EXPECT_EQ(child.wait(), 1);
    EXPECT_EQ(child.read_rest(), "");
    const std::string log = shell_test::read_file(box.run_dir() + "/vuq_roraravu_service.log");
    EXPECT_NE(log.find("ERROR [vuq_roraravu_service_lib::roraravu] Connection to parent process lost"),
              std::string::npos)
        << log;
    EXPECT_FALSE(std::filesystem::exists(box.run_dir() + "/exit_report.txt"));
}

// G_MESSAGES_DEBUG=all turns on every GLib debug message, yet standard output must hold only the
// four replies; the commands are all sent before anything is read.
TEST(ServiceStdin, StandardOutputCarriesOnlyProtocolLines) {
    Sandbox box;
    box.set_env("G_MESSAGES_DEBUG", "all");
    auto child = box.start({"stdin", box.run_dir()});
    child.send(R"({"SetLogging":"Trace"})");
    child.send(R"({"Misc":"LoadConfiguration"})");
    child.send(R"({"AutoStart":"IsEnabled"})");
    child.send(R"("Exit")");
    const std::string out = child.read_rest();
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(out,
              "{\"Reply\":\"SetLogging\"}\n"
              "{\"Reply\":{\"Misc\":{\"LoadConfiguration\":{\"Ok\":{\"version4\":{\"sources\":[],"
              "\"record_file_properties\":{}}}}}}}\n"
              "{\"Reply\":{\"AutoStart\":{\"IsEnabled\":{\"Ok\":false}}}}\n"
              "{\"Reply\":{\"Exit\":{\"Ok\":null}}}\n");
    const std::string log = shell_test::read_file(box.run_dir() + "/vuq_roraravu_service.log");
    // Tracing stays on until Exit, so Exit itself is recorded.
    EXPECT_NE(log.find("TRACE [vuq_roraravu_service_lib::roraravu] received \"Exit\""), std::string::npos) << log;
}

// Help and version print to standard output with status 0; "config" without a subcommand and
// "stdin" without its directory both fail with status 2 and text on standard error.
TEST(ServiceCommandLine, PagesAndStatuses) {
    Sandbox box;
    auto help = box.run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.find("Usage: vuq_roraravu_service [OPTIONS] [COMMAND]\n") != std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");

    auto version = box.run({"-V"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "vuq_roraravu_service 3.2.1\n");

    auto config = box.run({"config"});
    EXPECT_EQ(config.status, 2);
    EXPECT_EQ(config.out, "");
    EXPECT_TRUE(config.err.starts_with("Import/Export the default configuration\n")) << config.err;

    auto missing = box.run({"stdin"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(missing.err.starts_with("error: the following required arguments were not provided:\n  <CWD>\n"))
        << missing.err;
    // Nothing of a run is left behind by a page.
    EXPECT_FALSE(std::filesystem::exists(box.root() / "xdg_data"));

    // The agreement is printed with no '#', so no HTML entity such as "&#8209;" is left in the
    // text.
    auto eula = box.run({"--eula", "record"});
    EXPECT_EQ(eula.status, 0);
    EXPECT_NE(eula.out.find("End-User License Agreement"), std::string::npos) << eula.out;
    EXPECT_EQ(eula.out.find("&#8209;"), std::string::npos);
    EXPECT_EQ(eula.out.find('#'), std::string::npos);
    // Its success report lands in a new dated run directory.
    const auto run_folder = box.root() / "xdg_data" / "vuqroraravuservice" / "run";
    // Exactly one run directory holds a report, the one made by the --eula run.
    int reports = 0;
    for (const auto& entry : std::filesystem::directory_iterator(run_folder)) {
        reports += std::filesystem::exists(entry.path() / "exit_report.txt") ? 1 : 0;
    }
    EXPECT_EQ(reports, 1);
}

// Runs started together in one home (within the same second) each get a run directory of their
// own: none of them fails on the lock of another's.
TEST(ServiceCommandLine, RunsStartedTogetherEachGetTheirOwnRunDirectory) {
    Sandbox box;
    constexpr int kRuns = 12;
    std::vector<shell_test::Child> runs;
    for (int i = 0; i < kRuns; ++i) {
        // All twelve exports start before any is waited for, so they overlap within the same
        // second.
        runs.push_back(box.start({"config", "export", (box.root() / ("export_" + std::to_string(i) + ".json")).native()}));
    }
    for (auto& run : runs) {
        run.close_stdin();
        EXPECT_EQ(run.wait(), 0) << run.stderr_text();
    }
    const auto run_folder = box.root() / "xdg_data" / "vuqroraravuservice" / "run";
    int successes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(run_folder)) {
        const std::string report = shell_test::read_file((entry.path() / "exit_report.txt").native());
        EXPECT_EQ(report, "The program run was executed successfully\n") << entry.path();
        EXPECT_FALSE(std::filesystem::exists(entry.path() / "run.lock")) << entry.path();
        ++successes;
    }
    // One run directory for each run, each with a success report and no lock left behind.
    EXPECT_EQ(successes, kRuns);
}

// A missing configuration file fails with status 1, whether named with -c or the default path used
// when no arguments are given.
TEST(ServiceCommandLine, StandaloneRecordingWithoutConfigurationFails) {
    Sandbox box;
    auto missing = box.run({"record", "-c", (box.root() / "none.json").native()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Configuration file \"" + (box.root() / "none.json").native() + "\" does not exist"),
              std::string::npos)
        << missing.err;

    auto default_missing = box.run({});
    EXPECT_EQ(default_missing.status, 1);
    EXPECT_NE(default_missing.err.find("Configuration file \"" + box.config_file().native() +
                                       "\" does not exist, please create a configuration with "),
              std::string::npos)
        << default_missing.err;
    EXPECT_NE(default_missing.err.find("/vuq_roraravu first"), std::string::npos) << default_missing.err;
}

TEST(ServiceStdin, DumpCommands) {
    Sandbox box;
    // DumpPluginRegister may take up to 60 seconds; it must leave the two gst-inspect-1.0 output
    // files in the run directory but no registry.bin there.
    box.set_env("GST_PLUGIN_SCANNER", "/usr/lib/x86_64-linux-gnu/gstreamer1.0/gstreamer-1.0/gst-plugin-scanner");
    auto child = box.start({"stdin", box.run_dir()});
    child.send(R"({"Misc":"DumpSysinfo"})");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Misc":"DumpSysinfo"}})");
    EXPECT_TRUE(std::filesystem::exists(box.run_dir() + "/sysinfo.txt"));
    child.send(R"({"Misc":"DumpPluginRegister"})");
    EXPECT_EQ(child.read_line(std::chrono::seconds(60)), R"({"Reply":{"Misc":"DumpPluginRegister"}})");
    EXPECT_TRUE(std::filesystem::exists(box.run_dir() + "/gst-inspect-1.0_stdout.txt"));
    EXPECT_TRUE(std::filesystem::exists(box.run_dir() + "/gst-inspect-1.0_stderr.txt"));
    EXPECT_FALSE(std::filesystem::exists(box.run_dir() + "/registry.bin"));
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Exit":{"Ok":null}}})");
    EXPECT_EQ(child.wait(), 0);
}

TEST(ServiceCommandLine, ExportReportInStdinMode) {
    Sandbox box;
    const std::string zip = (box.root() / "report.zip").native();
    // A run directory inside the service's run folder, which the archive packs.
    const auto run_dir = box.root() / "xdg_data" / "vuqroraravuservice" / "run" / "background_service";
    // With --export-report given before "stdin", the report is written and the run ends with
    // status 0 without answering any command.
    auto child = box.start({"--export-report", zip, "stdin", run_dir.native()});
    // No command is read: the line stays unanswered.
    child.send(R"("GetProtocolVersion")");
    EXPECT_EQ(child.read_rest(std::chrono::seconds(60)),
              "The report was successfully saved to '\u2068" + zip + "\u2069'\n");
    EXPECT_EQ(child.wait(), 0);
    EXPECT_TRUE(std::filesystem::exists(zip));
    EXPECT_TRUE(std::filesystem::exists(run_dir / "vuq_roraravu_service.log"));
    EXPECT_TRUE(std::filesystem::exists(run_dir / "sysinfo.txt"));
    EXPECT_TRUE(std::filesystem::exists(run_dir / "exit_report.txt"));
    // Logging went only to the run directory's file.
    EXPECT_FALSE(std::filesystem::exists(box.root() / "xdg_data" / "vuqroraravuservice" / "log"));
}
