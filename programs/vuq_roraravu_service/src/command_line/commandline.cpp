#include "command_line/commandline.hpp"

#include "vuq_base/error.hpp"
#include "vuq_base/files.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

enum class OptId { Eula, ExportReport, ConfigurationFile, Follow, IncludeHidden, Help, Version };

struct Opt {
    char short_name = 0;
    std::string_view long_name;
    std::string_view value_name;  // empty: a flag
    std::string_view help;
    OptId id;
    bool path_value = false;  // taken as the OS delivered it, never empty
};

struct Pos {
    std::string_view value_name;
    bool required = false;
    bool multiple = false;
    std::string_view help;
};

struct Cmd {
    std::string_view name;
    std::string_view alias;  // a hidden second name
    std::string_view about;
    bool hidden = false;
    bool is_help = false;
    bool sub_required = false;
    std::vector<Opt> opts;
    std::vector<Pos> pos;
    std::vector<Cmd> subs;
};

const Opt kHelpOpt{'h', "help", "", "Print help", OptId::Help};

Cmd help_command() {
    Cmd c;
    c.name = "help";
    c.about = "Print this message or the help of the given subcommand(s)";
    c.is_help = true;
    c.pos = {Pos{"COMMAND", false, true, "Print help for the subcommand(s)"}};
    return c;
}

Cmd leaf(std::string_view name, std::string_view about, std::vector<Opt> opts = {}, std::vector<Pos> pos = {},
         bool hidden = false) {
    Cmd c;
    c.name = name;
    c.about = about;
    c.hidden = hidden;
    c.opts = std::move(opts);
    c.opts.push_back(kHelpOpt);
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
        kHelpOpt,
        Opt{'V', "version", "", "Print version", OptId::Version},
    };

    root.subs.push_back(leaf("record", "Start recording (used if no command is specified)",
                             {Opt{'c', "configuration-file", "CONFIGURATION_FILE", "Configuration file to be used",
                                  OptId::ConfigurationFile}}));
    root.subs.push_back(leaf("stdin", "Used by the GUI application", {},
                             {Pos{"CWD", true, false, "Current working directory to be used"}}, true));

    Cmd config = leaf("config", "Import/Export the default configuration");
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

const Cmd& tree() {
    static const Cmd root = build_tree();
    return root;
}

// ---------------------------------------------------------------------------------------------
// Text helpers.

bool is_utf8(std::string_view text) { return vuq_base::lossy_utf8(text) == text; }

struct Style {
    bool on = false;
    std::string heading(std::string_view s) const {
        return on ? fmt::format("\x1b[1m\x1b[4m{}\x1b[0m", s) : std::string(s);
    }
    std::string literal(std::string_view s) const {
        return on ? fmt::format("\x1b[1m{}\x1b[0m", s) : std::string(s);
    }
    std::string error_label() const { return on ? "\x1b[1m\x1b[31merror:\x1b[0m" : "error:"; }
    std::string tip_label() const { return on ? "\x1b[1m\x1b[32mtip:\x1b[0m" : "tip:"; }
};

// A text shown in a page: its plain width and its possibly styled form.
struct Cell {
    std::string plain;
    std::string styled;
};

std::string option_display(const Opt& opt) {
    std::string s = fmt::format("--{}", opt.long_name);
    if (!opt.value_name.empty()) s += fmt::format(" <{}>", opt.value_name);
    return s;
}

std::string positional_display(const Pos& pos) {
    std::string s = pos.required ? fmt::format("<{}>", pos.value_name) : fmt::format("[{}]", pos.value_name);
    if (pos.multiple) s += "...";
    return s;
}

bool has_real_options(const Cmd& cmd) {
    return std::any_of(cmd.opts.begin(), cmd.opts.end(),
                       [](const Opt& o) { return o.id != OptId::Help && o.id != OptId::Version; });
}

class Pages {
public:
    Pages(std::string bin_name, Styling styling) : bin_(std::move(bin_name)), styling_(styling) {}

    Cell usage(const std::vector<const Cmd*>& path, const Style& st) const {
        Cell c{bin_, st.literal(bin_)};
        auto add_plain = [&](const std::string& s) {
            c.plain += " " + s;
            c.styled += " " + s;
        };
        for (std::size_t i = 1; i < path.size(); ++i) {
            c.plain += fmt::format(" {}", path[i]->name);
            c.styled += " " + st.literal(path[i]->name);
        }
        const Cmd& cmd = *path.back();
        if (has_real_options(cmd)) add_plain("[OPTIONS]");
        for (const Pos& p : cmd.pos) add_plain(positional_display(p));
        if (!cmd.subs.empty()) add_plain(cmd.sub_required ? "<COMMAND>" : "[COMMAND]");
        return c;
    }

    std::string help(const std::vector<const Cmd*>& path, bool to_stderr) const {
        const Style st{to_stderr ? styling_.err : styling_.out};
        const Cmd& cmd = *path.back();
        std::string out = fmt::format("{}\n\n{} {}\n", cmd.about, st.heading("Usage:"), usage(path, st).styled);

        auto section = [&](std::string_view name, const std::vector<std::pair<Cell, std::string_view>>& rows) {
            if (rows.empty()) return;
            std::size_t width = 0;
            for (const auto& [cell, help] : rows) width = std::max(width, cell.plain.size());
            out += fmt::format("\n{}\n", st.heading(fmt::format("{}:", name)));
            for (const auto& [cell, help] : rows) {
                if (help.empty()) {
                    out += fmt::format("  {}\n", cell.styled);
                } else {
                    out += fmt::format("  {}{}  {}\n", cell.styled, std::string(width - cell.plain.size(), ' '), help);
                }
            }
        };

        std::vector<std::pair<Cell, std::string_view>> commands;
        for (const Cmd& sub : cmd.subs) {
            if (sub.hidden) continue;
            commands.push_back({Cell{std::string(sub.name), st.literal(sub.name)}, sub.about});
        }
        section("Commands", commands);

        std::vector<std::pair<Cell, std::string_view>> arguments;
        for (const Pos& p : cmd.pos) {
            const std::string d = positional_display(p);
            arguments.push_back({Cell{d, d}, p.help});
        }
        section("Arguments", arguments);

        std::vector<std::pair<Cell, std::string_view>> options;
        for (const Opt& o : cmd.opts) {
            Cell c;
            if (o.short_name != 0) {
                const std::string s = fmt::format("-{}", o.short_name);
                c.plain = s + ", ";
                c.styled = st.literal(s) + ", ";
            } else {
                c.plain = c.styled = "    ";
            }
            const std::string l = fmt::format("--{}", o.long_name);
            c.plain += l;
            c.styled += st.literal(l);
            if (!o.value_name.empty()) {
                const std::string v = fmt::format(" <{}>", o.value_name);
                c.plain += v;
                c.styled += v;
            }
            options.push_back({std::move(c), o.help});
        }
        section("Options", options);
        return out;
    }

    Page help_page(const std::vector<const Cmd*>& path, bool to_stderr, int status) const {
        return Page{help(path, to_stderr), to_stderr, status};
    }

    Page error(const std::vector<const Cmd*>& path, const std::string& message,
               const std::optional<std::string>& tip = std::nullopt) const {
        const Style st{styling_.err};
        std::string out = fmt::format("{} {}\n", st.error_label(), message);
        if (tip) out += fmt::format("\n  {} {}\n", st.tip_label(), *tip);
        out += fmt::format("\n{} {}\n\nFor more information, try '{}'.\n", st.heading("Usage:"),
                           usage(path, st).styled, st.literal("--help"));
        return Page{out, true, 2};
    }

private:
    std::string bin_;
    Styling styling_;
};

std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

// A visible subcommand whose name is close to `word`, for the hint.
std::optional<std::string> similar_subcommand(const Cmd& cmd, std::string_view word) {
    std::optional<std::string> best;
    std::size_t best_distance = 0;
    for (const Cmd& sub : cmd.subs) {
        if (sub.hidden) continue;
        const std::size_t d = edit_distance(word, sub.name);
        const std::size_t limit = std::max<std::size_t>(1, sub.name.size() / 3);
        if (d <= limit && (!best || d < best_distance)) {
            best = std::string(sub.name);
            best_distance = d;
        }
    }
    return best;
}

const Cmd* find_sub(const Cmd& cmd, std::string_view name) {
    for (const Cmd& sub : cmd.subs) {
        if (sub.name == name || (!sub.alias.empty() && sub.alias == name)) return &sub;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Matching.

struct Match {
    const Cmd* cmd = nullptr;
    std::map<OptId, std::string> values;  // flags map to ""
    std::vector<OptId> order;             // options in the order given
    std::vector<std::string> positionals;
    std::unique_ptr<Match> sub;
};

class Parser {
public:
    Parser(const std::vector<std::string>& args, Styling styling)
        : args_(args), pages_(bin_name(args), styling) {}

    std::variant<Match, Page> run() {
        std::vector<const Cmd*> path{&tree()};
        Match m;
        if (auto page = parse_command(path, 1, m)) return std::move(*page);
        return m;
    }

private:
    static std::string bin_name(const std::vector<std::string>& args) {
        if (args.empty()) return std::string(kProgramName);
        std::string name = std::filesystem::path(args[0]).filename().native();
        if (name.empty() || !is_utf8(name)) return std::string(kProgramName);
        return name;
    }

    static bool looks_like_flag(std::string_view w) { return w.size() > 1 && w[0] == '-'; }

    Page unexpected(const std::vector<const Cmd*>& path, const std::string& word) const {
        std::optional<std::string> tip;
        if (!path.back()->pos.empty() && !word.empty() && word[0] == '-') {
            tip = fmt::format("to pass '{}' as a value, use '-- {}'", word, word);
        }
        return pages_.error(path, fmt::format("unexpected argument '{}' found", word), tip);
    }

    // Records one option occurrence; `value` is set when the value came attached.
    std::optional<Page> take_option(const std::vector<const Cmd*>& path, const Opt& opt,
                                     std::optional<std::string> value, std::size_t& i, Match& m) {
        if (opt.id == OptId::Help) return pages_.help_page(path, false, 0);
        if (opt.id == OptId::Version) return Page{fmt::format("{} {}\n", kProgramName, kVersion), false, 0};
        if (m.values.contains(opt.id)) {
            return pages_.error(path,
                                fmt::format("the argument '{}' cannot be used multiple times", option_display(opt)));
        }
        if (opt.value_name.empty()) {
            if (value) {
                return pages_.error(path, fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                                      vuq_base::lossy_utf8(*value), option_display(opt)));
            }
            m.values[opt.id] = "";
            m.order.push_back(opt.id);
            return std::nullopt;
        }
        if (!value) {
            if (i + 1 < args_.size() && !looks_like_flag(args_[i + 1])) {
                value = args_[++i];
            }
        }
        if (!value || (opt.path_value && value->empty())) {
            return pages_.error(path, fmt::format("a value is required for '{}' but none was supplied",
                                                  option_display(opt)));
        }
        if (!opt.path_value && !is_utf8(*value)) {
            return pages_.error(path, "invalid UTF-8 was detected in one or more arguments");
        }
        m.values[opt.id] = std::move(*value);
        m.order.push_back(opt.id);
        return std::nullopt;
    }

    std::optional<Page> parse_command(std::vector<const Cmd*>& path, std::size_t i, Match& m) {
        const Cmd& cmd = *path.back();
        m.cmd = &cmd;
        bool only_positionals = false;
        for (; i < args_.size(); ++i) {
            const std::string& w = args_[i];
            if (!only_positionals && w == "--") {
                only_positionals = true;
                continue;
            }
            if (!only_positionals && w.starts_with("--")) {
                const std::size_t eq = w.find('=');
                const std::string name = w.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
                std::optional<std::string> value;
                if (eq != std::string::npos) value = w.substr(eq + 1);
                const auto found = std::find_if(cmd.opts.begin(), cmd.opts.end(),
                                                [&](const Opt& o) { return o.long_name == name; });
                if (found == cmd.opts.end()) return unexpected(path, vuq_base::lossy_utf8(w));
                if (auto page = take_option(path, *found, std::move(value), i, m)) return page;
                continue;
            }
            if (!only_positionals && looks_like_flag(w)) {
                for (std::size_t k = 1; k < w.size(); ++k) {
                    const char c = w[k];
                    const auto found = std::find_if(cmd.opts.begin(), cmd.opts.end(),
                                                    [&](const Opt& o) { return o.short_name != 0 && o.short_name == c; });
                    if (found == cmd.opts.end()) {
                        return unexpected(path, vuq_base::lossy_utf8(fmt::format("-{}", w.substr(k, 1))));
                    }
                    std::optional<std::string> value;
                    if (!found->value_name.empty() && k + 1 < w.size()) {
                        value = w.substr(w[k + 1] == '=' ? k + 2 : k + 1);
                        k = w.size();
                    }
                    if (auto page = take_option(path, *found, std::move(value), i, m)) return page;
                }
                continue;
            }
            if (!only_positionals && !cmd.subs.empty()) {
                const Cmd* sub = find_sub(cmd, w);
                if (sub == nullptr) {
                    std::optional<std::string> tip;
                    if (auto similar = similar_subcommand(cmd, w)) {
                        tip = fmt::format("a similar subcommand exists: '{}'", *similar);
                    }
                    return pages_.error(path, fmt::format("unrecognized subcommand '{}'", vuq_base::lossy_utf8(w)),
                                        tip);
                }
                path.push_back(sub);
                m.sub = std::make_unique<Match>();
                if (auto page = parse_command(path, i + 1, *m.sub)) return page;
                path.pop_back();
                return validate(path, m);
            }
            const bool room = m.positionals.size() < cmd.pos.size() || (!cmd.pos.empty() && cmd.pos.back().multiple);
            if (!room) return unexpected(path, vuq_base::lossy_utf8(w));
            if (!cmd.is_help && !is_utf8(w)) {
                return pages_.error(path, "invalid UTF-8 was detected in one or more arguments");
            }
            m.positionals.push_back(w);
        }
        if (cmd.is_help) return help_for(path, m);
        return validate(path, m);
    }

    // The page that `help` names, looked up from the command that holds `help`.
    std::optional<Page> help_for(std::vector<const Cmd*>& path, const Match& m) {
        std::vector<const Cmd*> target(path.begin(), path.end() - 1);
        for (const std::string& name : m.positionals) {
            const Cmd* sub = find_sub(*target.back(), name);
            if (sub == nullptr) {
                return pages_.error(target, fmt::format("unrecognized subcommand '{}'", vuq_base::lossy_utf8(name)));
            }
            target.push_back(sub);
        }
        return pages_.help_page(target, false, 0);
    }

    std::optional<Page> validate(const std::vector<const Cmd*>& path, const Match& m) const {
        const Cmd& cmd = *path.back();
        std::string missing;
        for (std::size_t k = m.positionals.size(); k < cmd.pos.size(); ++k) {
            if (cmd.pos[k].required) missing += fmt::format("\n  {}", positional_display(cmd.pos[k]));
        }
        if (!missing.empty()) {
            return pages_.error(path, "the following required arguments were not provided:" + missing);
        }
        if (cmd.sub_required && !m.sub) return pages_.help_page(path, true, 2);
        // --eula and --export-report stand alone among the top-level options.
        if (path.size() == 1) {
            const bool has_eula = m.values.contains(OptId::Eula);
            const bool has_export = m.values.contains(OptId::ExportReport);
            if (has_eula && has_export) {
                const OptId first = *std::find_if(m.order.begin(), m.order.end(), [](OptId id) {
                    return id == OptId::Eula || id == OptId::ExportReport;
                });
                const Opt& opt = *std::find_if(cmd.opts.begin(), cmd.opts.end(),
                                               [&](const Opt& o) { return o.id == first; });
                return pages_.error(path, fmt::format("the argument '{}' cannot be used with one or more of the "
                                                      "other specified arguments",
                                                      option_display(opt)));
            }
        }
        return std::nullopt;
    }

    const std::vector<std::string>& args_;
    Pages pages_;
};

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
        AutoStartCommands c{AutoStartCommands::Status{}};
        if (sub == "enable") c.value = AutoStartCommands::Enable{};
        if (sub == "disable") c.value = AutoStartCommands::Disable{};
        return Commands{Commands::AutoStart{AutoStart{c}}};
    }
    if (name == "launch") return Commands{Commands::Launch{gst_tools::launch::CmdStruct{m.positionals}}};
    gst_tools::device_monitor::CmdStruct dm;
    if (!m.positionals.empty()) dm.filter = m.positionals[0];
    dm.follow = m.values.contains(OptId::Follow);
    dm.include_hidden = m.values.contains(OptId::IncludeHidden);
    return Commands{Commands::DeviceMonitor{dm}};
}

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

bool stream_styled(int fd) {
    const char* force = std::getenv("CLICOLOR_FORCE");
    if (force != nullptr && *force != '\0' && std::string_view(force) != "0") return true;
    if (env_set("NO_COLOR")) return false;
    const char* clicolor = std::getenv("CLICOLOR");
    if (clicolor != nullptr && std::string_view(clicolor) == "0") return false;
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::string_view(term) == "dumb") return false;
    return isatty(fd) == 1;
}

std::string quote(std::string_view text) { return vuq_base::files::quoted(text); }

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

std::string debug_text(const CliArgs& args) {
    return fmt::format("CliArgs {{ eula: {}, export_report: {}, command: {} }}", args.eula,
                       args.export_report ? fmt::format("Some({})", quote(args.export_report->native())) : "None",
                       args.command ? fmt::format("Some({})", debug_command(*args.command)) : "None");
}

Styling styling_from_environment() { return Styling{stream_styled(STDOUT_FILENO), stream_styled(STDERR_FILENO)}; }

std::variant<CliArgs, Page> parse(const std::vector<std::string>& args, Styling styling) {
    Parser parser(args, styling);
    auto result = parser.run();
    if (auto* page = std::get_if<Page>(&result)) return std::move(*page);
    const Match& m = std::get<Match>(result);
    CliArgs out;
    out.eula = m.values.contains(OptId::Eula);
    if (auto it = m.values.find(OptId::ExportReport); it != m.values.end()) out.export_report = it->second;
    if (m.sub) out.command = to_commands(*m.sub);
    return out;
}

CliArgs CliArgs::from_command_line(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    auto result = parse(args, styling_from_environment());
    if (auto* cli = std::get_if<CliArgs>(&result)) return std::move(*cli);
    const Page& page = std::get<Page>(result);
    std::FILE* stream = page.to_stderr ? stderr : stdout;
    std::fwrite(page.text.data(), 1, page.text.size(), stream);
    std::fflush(stream);
    std::exit(page.exit_status);
}

} // namespace vuq_roraravu_service_lib::commandline
