// The service command line: records, help, version and error pages, as text.

#include "command_line/commandline.hpp"

#include "shell_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cl = vuq_roraravu_service_lib::commandline;

namespace {

// Puts a fixed program path in front of the words, because parse reads the first word as the
// program's name. The expected Usage lines below show only its last part, "vuq_roraravu_service".
// The default Styling expects every page as plain text.
std::variant<cl::CliArgs, cl::Page> parse_words(std::vector<std::string> words, cl::Styling styling = {}) {
    words.insert(words.begin(), "/usr/bin/vuq_roraravu_service");
    return cl::parse(words, styling);
}

// Gives the debug text of the parsed arguments. A page comes back marked "PAGE:" instead, so a
// case that unexpectedly yields a page fails with a readable mismatch rather than a bad variant
// access.
std::string record_of(std::vector<std::string> words) {
    auto result = parse_words(std::move(words));
    if (auto* page = std::get_if<cl::Page>(&result)) return "PAGE:" + page->text;
    return cl::debug_text(std::get<cl::CliArgs>(result));
}

// Works like record_of, turned around. A parse that yields arguments becomes a page marked
// "RECORD:" on standard output with exit status -1, so it can never meet the 0 or 2 expected by
// the page loops.
cl::Page page_of(std::vector<std::string> words, cl::Styling styling = {}) {
    auto result = parse_words(std::move(words), styling);
    if (auto* page = std::get_if<cl::Page>(&result)) return *page;
    return cl::Page{"RECORD:" + cl::debug_text(std::get<cl::CliArgs>(result)), false, -1};
}

// Builds the expected text of an error page. For example, ("x", "u") gives "error: x\n\nUsage:
// u\n\nFor more information, try '--help'.\n". A non-empty tip "t" adds "\n  tip: t\n" after the
// first line, and an empty tip adds nothing.
std::string error_page(const std::string& message, const std::string& usage, const std::string& tip = "") {
    std::string out = "error: " + message + "\n";
    if (!tip.empty()) out += "\n  tip: " + tip + "\n";
    return out + "\nUsage: " + usage + "\n\nFor more information, try '--help'.\n";
}

// The top-level help. It is compared whole against every way of asking for it, including the help
// command and a help request mixed with options that conflict.
const std::string kTopHelp =
    "VUQ Roraravu Service: records the desktop as configured with VUQ Roraravu\n"
    "\n"
    "Copyright (C) Tarvelo. All rights reserved.\n"
    "\n"
    "Usage: vuq_roraravu_service [OPTIONS] [COMMAND]\n"
    "\n"
    "Commands:\n"
    "  record      Start recording (used if no command is specified)\n"
    "  config      Import/Export the default configuration\n"
    "  auto-start  Manage the product integration\n"
    "  help        Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Options:\n"
    "  -e, --eula                      Print the EULA\n"
    "      --export-report <ZIP_FILE>  Export a report to the specified zip archive file\n"
    "  -h, --help                      Print help\n"
    "  -V, --version                   Print version\n";

// HelpAndVersionPages expects this exact text on standard output. ErrorPages expects the same text
// on standard error when config is given with no subcommand.
const std::string kConfigHelp =
    "Import/Export the default configuration\n"
    "\n"
    "Usage: vuq_roraravu_service config <COMMAND>\n"
    "\n"
    "Commands:\n"
    "  export  Export the current configuration to a specified file\n"
    "  import  Import the current configuration from a specified file\n"
    "  help    Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Options:\n"
    "  -h, --help  Print help\n";

// Like kConfigHelp, this text is expected both for an explicit help request and, on standard
// error, for a bare auto-start.
const std::string kAutoStartHelp =
    "Manage the product integration\n"
    "\n"
    "Usage: vuq_roraravu_service auto-start <COMMAND>\n"
    "\n"
    "Commands:\n"
    "  status   Print the current auto start status\n"
    "  enable   Enable auto start for the current user\n"
    "  disable  Disable auto start for the current user\n"
    "  help     Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Options:\n"
    "  -h, --help  Print help\n";

} // namespace

// Each case gives the words after the program name and the full debug text of the arguments they
// must parse to.
TEST(CommandLine, Records) {
    // Cases that mark the edges: no words at all leave command as None. "-cmy file.json" attaches
    // the value to the short option, and a separate empty word is accepted as a value. "state"
    // gives the same Status as "status". "--" is dropped while the "-v" after it joins the
    // pipeline. "-fi" sets both flags. A 0xff byte in the report path is accepted and shown
    // escaped as \xFF.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "CliArgs { eula: false, export_report: None, command: None }"},
        {{"record"}, "CliArgs { eula: false, export_report: None, command: Some(Record(Recording { configuration_file: None })) }"},
        {{"record", "--configuration-file", ""},
         "CliArgs { eula: false, export_report: None, command: Some(Record(Recording { configuration_file: Some(\"\") })) }"},
        {{"record", "-cmy file.json"},
         "CliArgs { eula: false, export_report: None, command: Some(Record(Recording { configuration_file: Some(\"my file.json\") })) }"},
        {{"record", "--configuration-file=a\"b"},
         "CliArgs { eula: false, export_report: None, command: Some(Record(Recording { configuration_file: Some(\"a\\\"b\") })) }"},
        {{"auto-start", "status"},
         "CliArgs { eula: false, export_report: None, command: Some(AutoStart(AutoStart { command: Status })) }"},
        {{"auto-start", "state"},
         "CliArgs { eula: false, export_report: None, command: Some(AutoStart(AutoStart { command: Status })) }"},
        {{"auto-start", "disable"},
         "CliArgs { eula: false, export_report: None, command: Some(AutoStart(AutoStart { command: Disable })) }"},
        {{"stdin", "/tmp/run dir"}, "CliArgs { eula: false, export_report: None, command: Some(Stdin(Stdin { cwd: \"/tmp/run dir\" })) }"},
        {{"config", "export", "out.json"},
         "CliArgs { eula: false, export_report: None, command: Some(Config(Config { command: Export(ExportFileName { configuration_file: \"out.json\" }) })) }"},
        {{"config", "import", "in.json"},
         "CliArgs { eula: false, export_report: None, command: Some(Config(Config { command: Import(ImportFileName { configuration_file: \"in.json\" }) })) }"},
        {{"launch"}, "CliArgs { eula: false, export_report: None, command: Some(Launch(CmdStruct { pipeline: [] })) }"},
        {{"launch", "videotestsrc", "!", "fakesink", "--", "-v"},
         "CliArgs { eula: false, export_report: None, command: Some(Launch(CmdStruct { pipeline: [\"videotestsrc\", \"!\", \"fakesink\", \"-v\"] })) }"},
        {{"device-monitor", "-fi", "Video/Source Audio/Source"},
         "CliArgs { eula: false, export_report: None, command: Some(DeviceMonitor(CmdStruct { filter: Some(\"Video/Source Audio/Source\"), follow: true, include_hidden: true })) }"},
        {{"device-monitor"},
         "CliArgs { eula: false, export_report: None, command: Some(DeviceMonitor(CmdStruct { filter: None, follow: false, include_hidden: false })) }"},
        {{"--eula", "record", "-c", "x"},
         "CliArgs { eula: true, export_report: None, command: Some(Record(Recording { configuration_file: Some(\"x\") })) }"},
        {{"--export-report", "/tmp/r.zip", "stdin", "d"},
         "CliArgs { eula: false, export_report: Some(\"/tmp/r.zip\"), command: Some(Stdin(Stdin { cwd: \"d\" })) }"},
        {{"--export-report=/tmp/\xff.zip"},
         "CliArgs { eula: false, export_report: Some(\"/tmp/\\xFF.zip\"), command: None }"},
    };
    for (const auto& [words, expected] : cases) {
        // Prints the input words with a failure, since the cases share one loop.
        EXPECT_EQ(record_of(words), expected) << ::testing::PrintToString(words);
    }
}

// Every help or version request must give a page on standard output with exit status 0.
TEST(CommandLine, HelpAndVersionPages) {
    struct Case {
        std::vector<std::string> words;
        std::string text;
    };
    // The forms "help X", "X help", "X --help" and "X -h" must all reach the same page. "help
    // auto-start state" follows the alias, and its Usage line names "status".
    const Case cases[] = {
        {{"--help"}, kTopHelp},
        {{"-h"}, kTopHelp},
        {{"help"}, kTopHelp},
        {{"-V"}, "vuq_roraravu_service 3.2.1\n"},
        {{"--version"}, "vuq_roraravu_service 3.2.1\n"},
        {{"config", "help"}, kConfigHelp},
        {{"config", "--help"}, kConfigHelp},
        {{"help", "config"}, kConfigHelp},
        {{"auto-start", "--help"}, kAutoStartHelp},
        {{"record", "--help"},
         "Start recording (used if no command is specified)\n\nUsage: vuq_roraravu_service record [OPTIONS]\n\n"
         "Options:\n"
         "  -c, --configuration-file <CONFIGURATION_FILE>  Configuration file to be used\n"
         "  -h, --help                                     Print help\n"},
        {{"stdin", "--help"},
         "Used by the GUI application\n\nUsage: vuq_roraravu_service stdin <CWD>\n\n"
         "Arguments:\n  <CWD>  Current working directory to be used\n\n"
         "Options:\n  -h, --help  Print help\n"},
        {{"launch", "--help"},
         "Run a pipeline\n\nUsage: vuq_roraravu_service launch [PIPELINE]...\n\n"
         "Arguments:\n  [PIPELINE]...\n\nOptions:\n  -h, --help  Print help\n"},
        {{"help", "device-monitor"},
         "Show available devices\n\nUsage: vuq_roraravu_service device-monitor [OPTIONS] [FILTER]\n\n"
         "Arguments:\n  [FILTER]  [DEVICE_CLASSES[:FILTER_CAPS]] [DEVICE_CLASSES[:FILTER_CAPS]]\n\n"
         "Options:\n"
         "  -f, --follow          Follow the device list changes\n"
         "  -i, --include-hidden  Include hidden device providers\n"
         "  -h, --help            Print help\n"},
        {{"config", "export", "-h"},
         "Export the current configuration to a specified file\n\n"
         "Usage: vuq_roraravu_service config export <CONFIGURATION_FILE>\n\n"
         "Arguments:\n  <CONFIGURATION_FILE>  File to which the current configuration will be exported\n\n"
         "Options:\n  -h, --help  Print help\n"},
        {{"help", "auto-start", "state"},
         "Print the current auto start status\n\nUsage: vuq_roraravu_service auto-start status\n\n"
         "Options:\n  -h, --help  Print help\n"},
        {{"help", "help"},
         "Print this message or the help of the given subcommand(s)\n\nUsage: vuq_roraravu_service help [COMMAND]...\n\n"
         "Arguments:\n  [COMMAND]...  Print help for the subcommand(s)\n"},
        // A help request is answered before the exclusive options are checked.
        {{"--eula", "--export-report", "x", "--help"}, kTopHelp},
    };
    for (const auto& c : cases) {
        const cl::Page page = page_of(c.words);
        EXPECT_EQ(page.text, c.text) << ::testing::PrintToString(c.words);
        EXPECT_FALSE(page.to_stderr) << ::testing::PrintToString(c.words);
        EXPECT_EQ(page.exit_status, 0) << ::testing::PrintToString(c.words);
    }
}

// Every malformed command line must give an error page on standard error with exit status 2. The
// Usage line in it is that of the deepest command reached.
TEST(CommandLine, ErrorPages) {
    // The Usage line of the top level, shared by the errors found before any subcommand is chosen.
    const std::string top = "vuq_roraravu_service [OPTIONS] [COMMAND]";
    struct Case {
        std::vector<std::string> words;
        std::string text;
    };
    // Contrasts worth knowing: "-e -e" and "-ee" fail the same way. Options of the top level are
    // rejected after a subcommand. "--export-report=" counts as a missing value, while Records
    // accepts an empty separate word. "recrod" gets a tip naming "record", but "xyzzy" gets none.
    // A 0xff byte is an error for stdin's <CWD>, though Records accepts it in the report path.
    const Case cases[] = {
        {{"--eula", "--export-report", "f.zip"},
         error_page("the argument '--eula' cannot be used with one or more of the other specified arguments", top)},
        {{"--export-report", "f.zip", "-e"},
         error_page("the argument '--export-report <ZIP_FILE>' cannot be used with one or more of the other "
                    "specified arguments",
                    top)},
        {{"-e", "-e"}, error_page("the argument '--eula' cannot be used multiple times", top)},
        {{"-ee"}, error_page("the argument '--eula' cannot be used multiple times", top)},
        {{"record", "--eula"},
         error_page("unexpected argument '--eula' found", "vuq_roraravu_service record [OPTIONS]")},
        {{"record", "-V"}, error_page("unexpected argument '-V' found", "vuq_roraravu_service record [OPTIONS]")},
        {{"record", "-c", "a", "-c", "b"},
         error_page("the argument '--configuration-file <CONFIGURATION_FILE>' cannot be used multiple times",
                    "vuq_roraravu_service record [OPTIONS]")},
        {{"record", "-c"},
         error_page("a value is required for '--configuration-file <CONFIGURATION_FILE>' but none was supplied",
                    "vuq_roraravu_service record [OPTIONS]")},
        {{"--export-report"}, error_page("a value is required for '--export-report <ZIP_FILE>' but none was supplied", top)},
        {{"--export-report="}, error_page("a value is required for '--export-report <ZIP_FILE>' but none was supplied", top)},
        {{"--exec-roraravu-service"}, error_page("unexpected argument '--exec-roraravu-service' found", top)},
        {{"recrod"}, error_page("unrecognized subcommand 'recrod'", top, "a similar subcommand exists: 'record'")},
        {{"xyzzy"}, error_page("unrecognized subcommand 'xyzzy'", top)},
        {{"config", "exprt"},
         error_page("unrecognized subcommand 'exprt'", "vuq_roraravu_service config <COMMAND>",
                    "a similar subcommand exists: 'export'")},
        {{"stdin"},
         error_page("the following required arguments were not provided:\n  <CWD>", "vuq_roraravu_service stdin <CWD>")},
        {{"config", "import"},
         error_page("the following required arguments were not provided:\n  <CONFIGURATION_FILE>",
                    "vuq_roraravu_service config import <CONFIGURATION_FILE>")},
        {{"stdin", "a", "b"}, error_page("unexpected argument 'b' found", "vuq_roraravu_service stdin <CWD>")},
        {{"launch", "videotestsrc", "-v"},
         error_page("unexpected argument '-v' found", "vuq_roraravu_service launch [PIPELINE]...",
                    "to pass '-v' as a value, use '-- -v'")},
        {{"device-monitor", "Video/Source", "Audio/Source"},
         error_page("unexpected argument 'Audio/Source' found",
                    "vuq_roraravu_service device-monitor [OPTIONS] [FILTER]")},
        {{"stdin", "\xff"},
         error_page("invalid UTF-8 was detected in one or more arguments", "vuq_roraravu_service stdin <CWD>")},
    };
    // Every case must print its error text on standard error and exit with status 2.
    for (const auto& c : cases) {
        const cl::Page page = page_of(c.words);
        EXPECT_EQ(page.text, c.text) << ::testing::PrintToString(c.words);
        EXPECT_TRUE(page.to_stderr) << ::testing::PrintToString(c.words);
        EXPECT_EQ(page.exit_status, 2) << ::testing::PrintToString(c.words);
    }

    // A command that needs a subcommand shows its help on standard error.
    for (const auto& [word, help] : {std::pair{"config", kConfigHelp}, std::pair{"auto-start", kAutoStartHelp}}) {
        // A command that needs a subcommand but has none gives its full help, not an error
        // message, yet still exits with status 2 on standard error.
        const cl::Page page = page_of({word});
        EXPECT_EQ(page.text, help);
        EXPECT_TRUE(page.to_stderr);
        EXPECT_EQ(page.exit_status, 2);
    }
}

// The Usage line must show the program's name as it was started, while the version line stays
// fixed.
TEST(CommandLine, UsageNamesTheProgramAsStarted) {
    // Calls parse directly so the first word is "./bin/my_service". The Usage line must show only
    // "my_service", with the directory removed.
    const auto result = cl::parse({"./bin/my_service", "stdin"});
    const auto& page = std::get<cl::Page>(result);
    // Searches rather than comparing the whole page, since only the Usage line depends on the
    // started name.
    EXPECT_NE(page.text.find("Usage: my_service stdin <CWD>\n"), std::string::npos) << page.text;
    // The version page never takes the started name.
    EXPECT_EQ(std::get<cl::Page>(cl::parse({"./bin/my_service", "-V"})).text, "vuq_roraravu_service 3.2.1\n");
}

// Styling{true, false} must style a page bound for standard output, and Styling{false, true} one
// bound for standard error. Each leaves the other stream's pages plain.
TEST(CommandLine, StyledPagesOnTerminals) {
    const cl::Page help = page_of({"config", "--help"}, cl::Styling{true, false});
    // The escape sequences expected: bold and underline around headings such as "Usage:", a reset
    // after each styled run, and bold for the subcommand names.
    EXPECT_NE(help.text.find("\x1b[1m\x1b[4mUsage:\x1b[0m"), std::string::npos);
    EXPECT_NE(help.text.find("\x1b[1mexport\x1b[0m  Export"), std::string::npos) << help.text;
    // The error page of a bare stdin goes to standard error, so the second flag styles it, with
    // "error:" in bold red.
    const cl::Page error = page_of({"stdin"}, cl::Styling{false, true});
    EXPECT_TRUE(error.text.starts_with("\x1b[1m\x1b[31merror:\x1b[0m the following")) << error.text;
    // Plain when the stream is not styled.
    EXPECT_EQ(page_of({"config", "--help"}, cl::Styling{false, true}).text, kConfigHelp);
}

// The environment's colour switches, as the real program reads them: CLICOLOR_FORCE styles pages
// that go to no terminal, and NO_COLOR, the user's word against colour, wins over it.
TEST(CommandLine, NoColorWinsOverForcedColour) {
    // Runs the real program with set environment variables and checks whether its output carries
    // styling.
    struct Case {
        std::map<std::string, std::string> env;
        bool styled;
    };
    // Only CLICOLOR_FORCE styles, and adding NO_COLOR turns the styling off again.
    const std::vector<Case> cases{
        {{{"CLICOLOR_FORCE", "1"}}, true},
        {{{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}, false},
        {{{"NO_COLOR", "1"}}, false},
    };
    for (const auto& c : cases) {
        // The Sandbox is built inside the loop, so each case's set_env calls apply to a box of its
        // own.
        shell_test::Sandbox box;
        std::string shown;
        for (const auto& [name, value] : c.env) {
            box.set_env(name, value);
            // Builds the trace label. std::map orders the names, so the second case shows
            // "CLICOLOR_FORCE=1 NO_COLOR=1 ".
            shown += name + "=" + value + " ";
        }
        // Tags every failure in this iteration with the variables that were set.
        SCOPED_TRACE(shown);
        // A help page goes to standard output with status 0. It is captured, not shown on a
        // terminal, so only the environment can make it styled.
        const auto help = box.run({"--help"});
        EXPECT_EQ(help.status, 0);
        // The check counts any ESC byte as styling and does not look at which sequences are used.
        EXPECT_EQ(help.out.find('\x1b') != std::string::npos, c.styled) << help.out;
        // A bare stdin gives an error on standard error with status 2. That stream is checked
        // separately because it follows the same switches.
        const auto error = box.run({"stdin"});
        EXPECT_EQ(error.status, 2);
        EXPECT_EQ(error.err.find('\x1b') != std::string::npos, c.styled) << error.err;
    }
}
