/*
 * Builds the command-line description once, parses process arguments against it and turns a match
 * into CliArgs. Help, version and usage-error pages go back to the caller unchanged, and
 * from_command_line hands them to print_and_exit. forward_service_args prepares the argument list
 * for the service executable.
 */
#include "main/command_line.hpp"

namespace vuq_roraravu::main {

namespace {

using namespace vuq_base::command_line;

// Ids that link each option to its entry in the match; parse queries the match by these ids.
enum OptId : int { ExecService, ExportReport };

const Program& program() {
    // Built once on first use by an immediately invoked lambda; a function-local static is
    // initialized only once, even when called from several threads.
    static const Program program = [] {
        Cmd root;
        root.name = "vuq_roraravu";
        root.about =
            "VUQ Roraravu: configures, tests and runs the recordings of your desktop\n"
            "\n"
            "Copyright (C) Tarvelo. All rights reserved.";
        root.opts = {
            Opt{0, "exec-roraravu-service", "",
                "Replace the process with the roraravu service and forward all command line arguments", ExecService},
            Opt{0, "export-report", "ZIP_FILE", "Export a report to the specified zip archive file", ExportReport, true},
            help_option(),
            version_option(),
        };
        return Program{"vuq_roraravu", "3.2.1",
                       "3.2.1 (released 2025-06-02)\n"
                       "VUQ Roraravu, the desktop recorder\n"
                       "Copyright (C) Tarvelo. All rights reserved. Use is subject to the end user license agreement.",
                       std::move(root)};
    }();
    return program;
}

} // namespace

std::variant<CliArgs, Page> parse(const std::vector<std::string>& args, Styling styling) {
    auto result = vuq_base::command_line::parse(program(), args, styling);
    // Help, version and usage errors arrive as a page instead of a match and are passed on as they
    // are.
    if (auto* page = std::get_if<Page>(&result)) return std::move(*page);
    const Match& m = std::get<Match>(result);
    CliArgs out;
    out.exec_roraravu_service = m.has(ExecService);
    // export_report is set only when the option was given, and then holds its file name.
    if (auto file = m.value(ExportReport)) out.export_report = std::move(*file);
    return out;
}

CliArgs from_command_line(const std::vector<std::string>& args) {
    auto result = parse(args, styling_from_environment());
    if (auto* cli = std::get_if<CliArgs>(&result)) return std::move(*cli);
    print_and_exit(std::get<Page>(result));
}

void forward_service_args(std::vector<std::string>& command, const std::vector<std::string>& process_args) {
    // Starts at 1 to skip the program path; e.g. {vuq_roraravu, --exec-roraravu-service, stdin,
    // /tmp/run} appends stdin and /tmp/run.
    for (std::size_t i = 1; i < process_args.size(); ++i) {
        if (process_args[i] != kExecServiceOption) command.push_back(process_args[i]);
    }
}

} // namespace vuq_roraravu::main
