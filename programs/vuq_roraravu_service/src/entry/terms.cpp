/*
 * Holds the terms as a raw Markdown string and renders any such text line by line for a terminal.
 * Headings and list items are recognised per line, and the inline markup within each line is
 * either turned into style sequences or dropped.
 */
#include "entry/terms.hpp"

#include <vector>

namespace vuq_roraravu_service_lib::entry {

std::string_view terms_text() {
    return R"(# VUQ Roraravu End&#8209;User License Agreement

This agreement is between you and **Tarvelo** and covers the use of VUQ Roraravu and the
VUQ Roraravu Service ("the software").

## Use

- You may install and use the software on computers that you own or control.
- You may record the desktop only where you are allowed to record what it shows.
- You may not sell, rent or sublicense the software.

## Third-party components

The software contains open-source libraries. Their licence notices are shipped beside the
program and apply to those libraries.

## No warranty

The software is provided "as is", without warranty of any kind. Tarvelo is not liable for
lost recordings, data or profits arising from the use of the software.
)";
}

namespace {

// Inline markup: **strong**, __strong__, *emphasis*, _emphasis_ and `code`.
std::string render_inline(std::string_view text, bool styled) {
    std::string out;
    bool strong = false;
    bool emphasis = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A doubled * or _ toggles strong and both characters are consumed; the state carries to
        // the end of the line, where any style still open is reset.
        if ((c == '*' || c == '_') && i + 1 < text.size() && text[i + 1] == c) {
            strong = !strong;
            if (styled) out += strong ? "\x1b[1m" : "\x1b[22m";
            ++i;
        } else if (c == '*' || (c == '_' && (i == 0 || text[i - 1] == ' ' || emphasis))) {
            emphasis = !emphasis;
            if (styled) out += emphasis ? "\x1b[3m" : "\x1b[23m";
        } else if (c == '`') {
            // Backticks are dropped, and code text gets no style.
            continue;
        } else {
            out += c;
        }
    }
    if (styled && (strong || emphasis)) out += "\x1b[0m";
    return out;
}

} // namespace

std::string render_markdown(std::string_view markdown, bool styled) {
    std::string out;
    while (!markdown.empty()) {
        const std::size_t end = markdown.find('\n');
        std::string_view line = markdown.substr(0, end);
        // A final newline leaves the view empty and ends the loop, so no extra blank line is
        // printed; a last line without a newline still gets one.
        markdown = end == std::string_view::npos ? std::string_view{} : markdown.substr(end + 1);

        std::size_t level = 0;
        while (level < line.size() && line[level] == '#') ++level;
        // A heading needs one or more # followed by a space: "## Use" gives the title "Use", while
        // "#tag" stays a plain line. The title's inline markup is stripped, then the whole title
        // is styled.
        if (level > 0 && level < line.size() && line[level] == ' ') {
            const std::string title = render_inline(line.substr(level + 1), false);
            out += styled ? "\x1b[1m\x1b[4m" + title + "\x1b[0m" : title;
            out += '\n';
            continue;
        }
        if (line.starts_with("- ") || line.starts_with("* ")) {
            out += "  • " + render_inline(line.substr(2), styled) + '\n';
            continue;
        }
        out += render_inline(line, styled) + '\n';
    }
    return out;
}

} // namespace vuq_roraravu_service_lib::entry
