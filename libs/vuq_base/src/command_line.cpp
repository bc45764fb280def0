#include "vuq_base/command_line.hpp"

#include "vuq_base/error.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace vuq_base::command_line {

namespace {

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
                       [](const Opt& o) { return o.id != kHelp && o.id != kVersion; });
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


class Parser {
public:
    Parser(const Program& program, const std::vector<std::string>& args, Styling styling)
        : program_(program), args_(args), pages_(bin_name(program, args), styling) {}

    std::variant<Match, Page> run() {
        std::vector<const Cmd*> path{&program_.root};
        Match m;
        if (auto page = parse_command(path, 1, m)) return std::move(*page);
        return m;
    }

private:
    static std::string bin_name(const Program& program, const std::vector<std::string>& args) {
        if (args.empty()) return std::string(program.name);
        std::string name = std::filesystem::path(args[0]).filename().native();
        if (name.empty() || !is_utf8(name)) return std::string(program.name);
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
                                     std::optional<std::string> value, std::size_t& i, Match& m, bool long_form) {
        if (opt.id == kHelp) return pages_.help_page(path, false, 0);
        if (opt.id == kVersion) {
            const std::string_view version =
                long_form && !program_.long_version.empty() ? program_.long_version : program_.version;
            return Page{fmt::format("{} {}\n", program_.name, version), false, 0};
        }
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
                if (auto page = take_option(path, *found, std::move(value), i, m, true)) return page;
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
                    if (auto page = take_option(path, *found, std::move(value), i, m, false)) return page;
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
        // Options of one exclusive group stand alone: the first one given is named.
        if (!cmd.exclusive.empty()) {
            auto in_group = [&](int id) {
                return std::find(cmd.exclusive.begin(), cmd.exclusive.end(), id) != cmd.exclusive.end();
            };
            const auto given = std::count_if(m.order.begin(), m.order.end(), in_group);
            if (given > 1) {
                const int first = *std::find_if(m.order.begin(), m.order.end(), in_group);
                const Opt& opt = *std::find_if(cmd.opts.begin(), cmd.opts.end(),
                                               [&](const Opt& o) { return o.id == first; });
                return pages_.error(path, fmt::format("the argument '{}' cannot be used with one or more of the "
                                                      "other specified arguments",
                                                      option_display(opt)));
            }
        }
        return std::nullopt;
    }

    const Program& program_;
    const std::vector<std::string>& args_;
    Pages pages_;
};

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

bool stream_styled(int fd) {
    // NO_COLOR is the user's own word against colour: nothing forces colour past it.
    if (env_set("NO_COLOR")) return false;
    const char* force = std::getenv("CLICOLOR_FORCE");
    if (force != nullptr && *force != '\0' && std::string_view(force) != "0") return true;
    const char* clicolor = std::getenv("CLICOLOR");
    if (clicolor != nullptr && std::string_view(clicolor) == "0") return false;
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::string_view(term) == "dumb") return false;
    return isatty(fd) == 1;
}

} // namespace

Opt help_option() { return Opt{'h', "help", "", "Print help", kHelp}; }

Opt version_option() { return Opt{'V', "version", "", "Print version", kVersion}; }

Cmd help_command() {
    Cmd c;
    c.name = "help";
    c.about = "Print this message or the help of the given subcommand(s)";
    c.is_help = true;
    c.pos = {Pos{"COMMAND", false, true, "Print help for the subcommand(s)"}};
    return c;
}

std::optional<std::string> Match::value(int id) const {
    auto it = values.find(id);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

Styling styling_from_environment() { return Styling{stream_styled(STDOUT_FILENO), stream_styled(STDERR_FILENO)}; }

std::variant<Match, Page> parse(const Program& program, const std::vector<std::string>& args, Styling styling) {
    return Parser(program, args, styling).run();
}

void print_and_exit(const Page& page) {
    std::FILE* stream = page.to_stderr ? stderr : stdout;
    std::fwrite(page.text.data(), 1, page.text.size(), stream);
    std::fflush(stream);
    std::exit(page.exit_status);
}

} // namespace vuq_base::command_line
