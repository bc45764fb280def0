#pragma once
// The front end's command line: two long options besides help and version.
//
//   vuq_roraravu --export-report report.zip
//   vuq_roraravu --exec-roraravu-service stdin /tmp/run   # becomes: vuq_roraravu_service stdin /tmp/run

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vuq_base/command_line.hpp"

namespace vuq_roraravu::main {

inline constexpr std::string_view kExecServiceOption = "--exec-roraravu-service";

struct CliArgs {
    bool exec_roraravu_service = false;
    std::optional<std::filesystem::path> export_report;
};

// `args` are the process arguments, the program path first. A page (help, version, usage error)
// instead of a record ends the process when it comes from from_command_line.
std::variant<CliArgs, vuq_base::command_line::Page> parse(const std::vector<std::string>& args,
                                                         vuq_base::command_line::Styling styling = {});
CliArgs from_command_line(const std::vector<std::string>& args);

// Appends every process argument after the program path to `command`, in order, leaving out every
// one that is exactly "--exec-roraravu-service".
void forward_service_args(std::vector<std::string>& command, const std::vector<std::string>& process_args);

} // namespace vuq_roraravu::main
