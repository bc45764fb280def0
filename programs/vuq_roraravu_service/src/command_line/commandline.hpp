#pragma once
// The service's command line: the argument record and the parser that produces it together
// with the exact help, version and error pages.
//
//   auto args = commandline::CliArgs::from_command_line(argc, argv);   // may end the process
//
// `parse` is the same parser without printing or exiting, so the pages can be checked as text.

#include "command_line/tool_args.hpp"
#include "vuq_base/command_line.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vuq_roraravu_service_lib::commandline {

struct Recording {
    std::optional<std::string> configuration_file;
};
struct Stdin {
    std::string cwd;
};
struct ExportFileName {
    std::string configuration_file;
};
struct ImportFileName {
    std::string configuration_file;
};
struct ConfigCommands {
    struct Export {
        ExportFileName value;
    };
    struct Import {
        ImportFileName value;
    };
    std::variant<Export, Import> value;
};
struct Config {
    ConfigCommands command;
};
struct AutoStartCommands {
    struct Status {};
    struct Enable {};
    struct Disable {};
    std::variant<Status, Enable, Disable> value;
};
struct AutoStart {
    AutoStartCommands command;
};

struct Commands {
    struct Record {
        Recording value;
    };
    struct Stdin {
        commandline::Stdin value;
    };
    struct Config {
        commandline::Config value;
    };
    struct AutoStart {
        commandline::AutoStart value;
    };
    struct Launch {
        gst_tools::launch::CmdStruct value;
    };
    struct DeviceMonitor {
        gst_tools::device_monitor::CmdStruct value;
    };
    std::variant<Record, Stdin, Config, AutoStart, Launch, DeviceMonitor> value;
};

struct CliArgs {
    bool eula = false;
    std::optional<std::filesystem::path> export_report;
    std::optional<Commands> command;

    // Parses the process arguments; prints help or version and exits 0, or prints the error
    // page and exits 2.
    static CliArgs from_command_line(int argc, char** argv);
};

// The record's debug rendering, e.g.
// CliArgs { eula: false, export_report: None, command: Some(AutoStart(AutoStart { command: Status })) }
std::string debug_text(const CliArgs& args);

// A page that ends the process instead of a record.
using Page = vuq_base::command_line::Page;

// Whether the pages written to standard output / standard error get terminal styles.
using Styling = vuq_base::command_line::Styling;

// Styling for the real streams: terminals, honouring NO_COLOR, CLICOLOR and CLICOLOR_FORCE.
Styling styling_from_environment();

// `args` are the process arguments including the program path first.
std::variant<CliArgs, Page> parse(const std::vector<std::string>& args, Styling styling = {});

} // namespace vuq_roraravu_service_lib::commandline
