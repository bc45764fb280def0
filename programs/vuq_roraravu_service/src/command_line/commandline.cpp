/*
 * Describes the service's command line as a tree of commands and options, lets the shared vuq_base
 * command-line parser match the arguments against it, and turns the result into a CliArgs value.
 * program() builds the tree once, and every parse reuses it. parse reads --eula and
 * --export-report from the root match and passes the chosen subcommand's match to to_commands. Any
 * Page result is returned as it is, and from_command_line hands it to print_and_exit. debug_text
 * writes a CliArgs as nested fields in a fixed layout.
 */
#include "command_line/commandline.hpp"

#include "vuq_base/error.hpp"
#include "vuq_base/files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string_view>

namespace vuq_roraravu_service_lib::commandline {

namespace {

constexpr std::string_view kProgramName = "vuq_roraravu_service";
constexpr std::string_view kVersion = "3.2.1";
constexpr std::string_view kTopAbout =
    "VUQ Roraravu Service: records the desktop as configured with VUQ Roraravu\n"
    "\n"
    "Copyright (C) Tarvelo. All rights reserved.";

// ---------------------------------------------------------------------------------------------
// The command tree.

using vuq_base::command_line::Cmd;
using vuq_base::command_line::help_command;
using vuq_base::command_line::Match;
using vuq_base::command_line::Opt;
using vuq_base::command_line::Pos;

// These ids are the keys of Match::values. Eula and ExportReport are read from the root match and
// the other three from a subcommand's match.
enum OptId : int { Eula, ExportReport, ConfigurationFile, Follow, IncludeHidden };

// Appends the help option after the given options, so every command built here accepts it. The
// hidden flag marks stdin, launch and device-monitor.
Cmd leaf(std::string_view name, std::string_view about, std::vector<Opt> opts = {}, std::vector<Pos> pos = {},
         bool hidden = false) {
    Cmd c;
    c.name = name;
    c.about = about;
    c.hidden = hidden;
    c.opts = std::move(opts);
    c.opts.push_back(vuq_base::command_line::help_option());
    c.pos = std::move(pos);
    return c;
}

Cmd build_tree() {
    Cmd root;
    root.name = kProgramName;
    root.about = kTopAbout;
    root.opts = {
        Opt{'e', "eula", "", "Print the EULA", OptId::Eula},
        Opt{0, "export-report", "ZIP_FILE", "Export a report to the specified zip archive file", OptId::ExportReport,
            true},
        vuq_base::command_line::help_option(),
        vuq_base::command_line::version_option(),
    };
    // --eula and --export-report stand alone among the top-level options.
    root.exclusive = {OptId::Eula, OptId::ExportReport};

    root.subs.push_back(leaf("record", "Start recording (used if no command is specified)",
                             {Opt{'c', "configuration-file", "CONFIGURATION_FILE", "Configuration file to be used",
                                  OptId::ConfigurationFile}}));
    root.subs.push_back(leaf("stdin", "Used by the GUI application", {},
                             {Pos{"CWD", true, false, "Current working directory to be used"}}, true));

    Cmd config = leaf("config", "Import/Export the default configuration");
    // With a subcommand required, a config or auto-start match carries m.sub, which to_commands
    // dereferences without a check.
    config.sub_required = true;
    config.subs.push_back(leaf("export", "Export the current configuration to a specified file", {},
                               {Pos{"CONFIGURATION_FILE", true, false,
                                    "File to which the current configuration will be exported"}}));
    config.subs.push_back(leaf("import", "Import the current configuration from a specified file", {},
                               {Pos{"CONFIGURATION_FILE", true, false,
                                    "File of a configuration that will be imported"}}));
    config.subs.push_back(help_command());
    root.subs.push_back(std::move(config));

    Cmd auto_start = leaf("auto-start", "Manage the product integration");
    auto_start.sub_required = true;
    Cmd status = leaf("status", "Print the current auto start status");
    // The alias still matches the command named status, and to_commands compares names, so "state"
    // also gives Status.
    status.alias = "state";
    auto_start.subs.push_back(std::move(status));
    auto_start.subs.push_back(leaf("enable", "Enable auto start for the current user"));
    auto_start.subs.push_back(leaf("disable", "Disable auto start for the current user"));
    auto_start.subs.push_back(help_command());
    root.subs.push_back(std::move(auto_start));

    root.subs.push_back(leaf("launch", "Run a pipeline", {}, {Pos{"PIPELINE", false, true, ""}}, true));
    root.subs.push_back(leaf("device-monitor", "Show available devices",
                             {Opt{'f', "follow", "", "Follow the device list changes", OptId::Follow},
                              Opt{'i', "include-hidden", "", "Include hidden device providers",
                                  OptId::IncludeHidden}},
                             {Pos{"FILTER", false, false,
                                  "[DEVICE_CLASSES[:FILTER_CAPS]] [DEVICE_CLASSES[:FILTER_CAPS]]"}},
                             true));
    root.subs.push_back(help_command());
    return root;
}

// A function-local static, built on the first call and reused by every later parse.
const vuq_base::command_line::Program& program() {
    static const vuq_base::command_line::Program program{kProgramName, kVersion, "", build_tree()};
    return program;
}

// m is the match of the top-level subcommand, and its name picks the variant. Any name not listed
// falls through to device-monitor. Example: "config export a.toml" makes m.sub the export leaf,
// whose first positional gives ExportFileName{"a.toml"}; any other config leaf gives Import.
Commands to_commands(const Match& m) {
    const std::string_view name = m.cmd->name;
    auto value = [&](OptId id) -> std::optional<std::string> {
        auto it = m.values.find(id);
        if (it == m.values.end()) return std::nullopt;
        return it->second;
    };
    if (name == "record") return Commands{Commands::Record{Recording{value(OptId::ConfigurationFile)}}};
    if (name == "stdin") return Commands{Commands::Stdin{Stdin{m.positionals.at(0)}}};
    if (name == "config") {
        const std::string& file = m.sub->positionals.at(0);
        if (m.sub->cmd->name == "export") {
            return Commands{Commands::Config{Config{ConfigCommands{ConfigCommands::Export{ExportFileName{file}}}}}};
        }
        return Commands{Commands::Config{Config{ConfigCommands{ConfigCommands::Import{ImportFileName{file}}}}}};
    }
    if (name == "auto-start") {
        const std::string_view sub = m.sub->cmd->name;
        // Status is the default, so "status" and its alias both keep it.
        AutoStartCommands c{AutoStartCommands::Status{}};
        if (sub == "enable") c.value = AutoStartCommands::Enable{};
        if (sub == "disable") c.value = AutoStartCommands::Disable{};
        return Commands{Commands::AutoStart{AutoStart{c}}};
    }
    if (name == "launch") return Commands{Commands::Launch{gst_tools::launch::CmdStruct{m.positionals}}};
    // Only the first positional becomes the filter. follow and include_hidden are true when their
    // option appears at all, since these options take no value.
    gst_tools::device_monitor::CmdStruct dm;
    if (!m.positionals.empty()) dm.filter = m.positionals[0];
    dm.follow = m.values.contains(OptId::Follow);
    dm.include_hidden = m.values.contains(OptId::IncludeHidden);
    return Commands{Commands::DeviceMonitor{dm}};
}

std::string quote(std::string_view text) { return vuq_base::files::quoted(text); }

// Gives Some("…"), quoted as vuq_base::files::quoted does, or None. T must convert to
// std::string_view.
template <class T>
std::string optional_text(const std::optional<T>& v) {
    return v ? fmt::format("Some({})", quote(std::string_view(*v))) : "None";
}

std::string debug_command(const Commands& c) {
    struct Visitor {
        std::string operator()(const Commands::Record& r) const {
            return fmt::format("Record(Recording {{ configuration_file: {} }})",
                               optional_text(r.value.configuration_file));
        }
        std::string operator()(const Commands::Stdin& s) const {
            return fmt::format("Stdin(Stdin {{ cwd: {} }})", quote(s.value.cwd));
        }
        std::string operator()(const Commands::Config& c) const {
            if (const auto* e = std::get_if<ConfigCommands::Export>(&c.value.command.value)) {
                return fmt::format("Config(Config {{ command: Export(ExportFileName {{ configuration_file: {} }}) }})",
                                   quote(e->value.configuration_file));
            }
            const auto& i = std::get<ConfigCommands::Import>(c.value.command.value);
            return fmt::format("Config(Config {{ command: Import(ImportFileName {{ configuration_file: {} }}) }})",
                               quote(i.value.configuration_file));
        }
        std::string operator()(const Commands::AutoStart& a) const {
            // The array is indexed by the variant's alternative index, so it must list the names
            // in the same order as the alternatives of AutoStartCommands.
            static constexpr std::string_view names[] = {"Status", "Enable", "Disable"};
            return fmt::format("AutoStart(AutoStart {{ command: {} }})", names[a.value.command.value.index()]);
        }
        std::string operator()(const Commands::Launch& l) const {
            std::vector<std::string> words;
            for (const auto& w : l.value.pipeline) words.push_back(quote(w));
            return fmt::format("Launch(CmdStruct {{ pipeline: [{}] }})", fmt::join(words, ", "));
        }
        std::string operator()(const Commands::DeviceMonitor& d) const {
            return fmt::format("DeviceMonitor(CmdStruct {{ filter: {}, follow: {}, include_hidden: {} }})",
                               optional_text(d.value.filter), d.value.follow, d.value.include_hidden);
        }
    };
    return std::visit(Visitor{}, c.value);
}

} // namespace

// With no arguments this gives "CliArgs { eula: false, export_report: None, command: None }",
// since fmt writes a bool as true or false.
std::string debug_text(const CliArgs& args) {
    return fmt::format("CliArgs {{ eula: {}, export_report: {}, command: {} }}", args.eula,
                       args.export_report ? fmt::format("Some({})", quote(args.export_report->native())) : "None",
                       args.command ? fmt::format("Some({})", debug_command(*args.command)) : "None");
}

Styling styling_from_environment() { return vuq_base::command_line::styling_from_environment(); }

// When the root match has no subcommand, command stays empty; the root's flags are read either
// way.
std::variant<CliArgs, Page> parse(const std::vector<std::string>& args, Styling styling) {
    auto result = vuq_base::command_line::parse(program(), args, styling);
    if (auto* page = std::get_if<Page>(&result)) return std::move(*page);
    const Match& m = std::get<Match>(result);
    CliArgs out;
    out.eula = m.values.contains(OptId::Eula);
    if (auto it = m.values.find(OptId::ExportReport); it != m.values.end()) out.export_report = it->second;
    if (m.sub) out.command = to_commands(*m.sub);
    return out;
}

// argv[0] is copied along with the rest. print_and_exit is the last statement, so the function
// relies on it not returning.
CliArgs CliArgs::from_command_line(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    auto result = parse(args, styling_from_environment());
    if (auto* cli = std::get_if<CliArgs>(&result)) return std::move(*cli);
    vuq_base::command_line::print_and_exit(std::get<Page>(result));
}

} // namespace vuq_roraravu_service_lib::commandline
