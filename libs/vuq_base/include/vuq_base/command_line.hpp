#pragma once
// The command-line parser of both programs: a tree of commands with options and positional
// arguments, and the exact help, version and error pages.
//
//   using namespace vuq_base::command_line;
//   Cmd root;
//   root.name = "my_program";
//   root.about = "What the program does";
//   root.opts = {Opt{0, "export-report", "ZIP_FILE", "Export a report", kExportReport, true},
//                help_option(), version_option()};
//   const Program program{"my_program", "1.0.0", "", std::move(root)};
//
//   auto result = parse(program, args);              // args[0] is the program path
//   if (auto* page = std::get_if<Page>(&result)) print_and_exit(*page);
//   const Match& m = std::get<Match>(result);
//   if (auto file = m.value(kExportReport)) ...
//
// Usage errors give a page on standard error with status 2; help and version give a page on
// standard output with status 0. Option ids below zero belong to the parser (help, version).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vuq_base::command_line {

inline constexpr int kHelp = -1;
inline constexpr int kVersion = -2;

struct Opt {
    char short_name = 0;
    std::string_view long_name;
    std::string_view value_name;  // empty: a flag
    std::string_view help;
    int id = 0;
    bool path_value = false;  // taken as the OS delivered it (any bytes), never empty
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
    bool is_help = false;       // the `help` subcommand: prints the page of the commands it names
    bool sub_required = false;  // without a subcommand the command prints its help, status 2
    std::vector<Opt> opts;
    std::vector<Pos> pos;
    std::vector<Cmd> subs;
    // Option ids of which at most one may be given.
    std::vector<int> exclusive;
};

// "-h, --help  Print help" and "-V, --version  Print version".
Opt help_option();
Opt version_option();
// The `help` subcommand of a command with subcommands.
Cmd help_command();

struct Program {
    std::string_view name;     // used when the program path gives no usable name
    std::string_view version;  // printed after the name by -V
    // Printed after the name by --version; empty: the same as `version`.
    std::string_view long_version;
    Cmd root;
};

// The matched words of one command level.
struct Match {
    const Cmd* cmd = nullptr;
    std::map<int, std::string> values;  // flags map to ""
    std::vector<int> order;             // options in the order given
    std::vector<std::string> positionals;
    std::unique_ptr<Match> sub;

    bool has(int id) const { return values.contains(id); }
    std::optional<std::string> value(int id) const;
};

// A page that ends the process instead of a match.
struct Page {
    std::string text;
    bool to_stderr = false;
    int exit_status = 0;
};

// Whether the pages written to standard output / standard error get terminal styles.
struct Styling {
    bool out = false;
    bool err = false;
};

// Styling for the real streams: terminals, honouring NO_COLOR, CLICOLOR and CLICOLOR_FORCE.
Styling styling_from_environment();

// `args` are the process arguments including the program path first.
std::variant<Match, Page> parse(const Program& program, const std::vector<std::string>& args,
                                Styling styling = {});

// Writes the page to its stream and ends the process with its status.
[[noreturn]] void print_and_exit(const Page& page);

} // namespace vuq_base::command_line
