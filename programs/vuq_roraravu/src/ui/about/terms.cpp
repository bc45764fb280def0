#include "ui/about/terms.hpp"

#include <cmark.h>

#include <cstdlib>
#include <map>
#include <set>
#include <vector>

namespace vuq_roraravu::ui::about {

namespace {

constexpr std::string_view kTerms = R"(# End User License Agreement

VUQ Roraravu records the screens, windows, cameras and audio inputs that **you** choose, and writes
them to files on **your** computer only.

## Your responsibility

- Record only what you are allowed to record. Tell the people you record, where the law asks for it.
- Keep the recorded files safe: they can hold anything that was on the screen, passwords included.

## No warranty

The program is provided *as is*, without warranty of any kind. In no event shall the authors be liable
for any claim, damages or other liability arising from the use of the program.
)";

}  // namespace

std::string_view terms_markdown() { return kTerms; }

std::string markdown_to_html(std::string_view markdown) {
    char* html = cmark_markdown_to_html(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT);
    std::string out(html);
    std::free(html);
    return out;
}

vuq_base::Result<std::string> html_to_pango(std::string_view html) {
    // Opening and closing replacements of each tag cmark writes that Pango has no tag for.
    static const std::map<std::string, std::pair<std::string, std::string>, std::less<>> kTags = {
        {"p", {"", "\n"}},
        {"h1", {"<span weight=\"bold\" size=\"xx-large\">", "</span>\n"}},
        {"h2", {"<span weight=\"bold\" size=\"x-large\">", "</span>\n"}},
        {"h3", {"<span weight=\"bold\" size=\"large\">", "</span>\n"}},
        {"h4", {"<b>", "</b>\n"}},
        {"h5", {"<b>", "</b>\n"}},
        {"h6", {"<b>", "</b>\n"}},
        {"em", {"<i>", "</i>"}},
        {"strong", {"<b>", "</b>"}},
        {"code", {"<tt>", "</tt>"}},
        {"pre", {"", ""}},
        {"ul", {"", ""}},
        {"ol", {"", ""}},
        {"li", {"• ", ""}},
        {"blockquote", {"", ""}},
        {"del", {"<s>", "</s>"}},
        {"br", {"\n", ""}},
        {"hr", {"\n", ""}},
    };
    // The blocks open around the text, innermost last: the line breaks that a paragraph, a heading
    // or a list item holds in its text are soft ones (the writer's line ends), a space to Pango;
    // only the tags make lines.
    static const std::set<std::string, std::less<>> kBlocks = {"p",  "h1", "h2", "h3", "h4", "h5", "h6", "li",
                                                               "ul", "ol", "blockquote", "pre"};
    std::string out;
    std::vector<std::string_view> blocks;
    auto append_text = [&](std::string_view text) {
        const std::string_view inner = blocks.empty() ? std::string_view() : blocks.back();
        const bool in_list_item = inner == "li";
        const bool flowing = in_list_item || inner == "p" || (inner.size() == 2 && inner[0] == 'h');
        if (!flowing) {
            out.append(text);
            return;
        }
        // Between a list item's blocks only the blocks make lines.
        if (in_list_item && text.find_first_not_of(" \t\n") == std::string_view::npos) return;
        for (char c : text) {
            if (c == '\n') c = ' ';
            // No space at the start of a line.
            if (c == ' ' && (out.empty() || out.back() == '\n')) continue;
            out.push_back(c);
        }
    };
    std::size_t at = 0;
    while (at < html.size()) {
        const std::size_t open = html.find('<', at);
        append_text(html.substr(at, open - at));
        if (open == std::string_view::npos) break;
        const std::size_t close = html.find('>', open);
        if (close == std::string_view::npos) return vuq_base::fail("Unterminated tag at byte " + std::to_string(open));
        std::string_view tag = html.substr(open + 1, close - open - 1);
        at = close + 1;
        const bool closing = tag.starts_with('/');
        if (closing) tag.remove_prefix(1);
        if (tag.ends_with('/')) tag.remove_suffix(1);
        const std::size_t name_end = tag.find_first_of(" \t\n");
        const std::string_view name = tag.substr(0, name_end);
        if (name == "a") {
            // Links keep their target; Pango's labels show them as links.
            out += closing ? "</a>" : "<" + std::string(tag) + ">";
            continue;
        }
        const auto found = kTags.find(name);
        if (found == kTags.end()) return vuq_base::fail("Unsupported HTML tag <" + std::string(name) + ">");
        // A code block's text ends with the line end of its last line, which is no line of its own.
        if (closing && name == "code" && !blocks.empty() && blocks.back() == "pre" && out.ends_with('\n')) out.pop_back();
        out += closing ? found->second.second : found->second.first;
        if (const auto block = kBlocks.find(name); block != kBlocks.end()) {
            if (!closing) {
                blocks.push_back(*block);
            } else if (!blocks.empty()) {
                blocks.pop_back();
            }
        }
    }
    // Blocks are apart by one empty line at most; the text starts and ends without a line feed.
    std::string text;
    for (char c : out) {
        if (c == '\n' && (text.empty() || text.ends_with("\n\n"))) continue;
        text.push_back(c);
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

vuq_base::Result<std::string> terms_markup() { return html_to_pango(markdown_to_html(terms_markdown())); }

}  // namespace vuq_roraravu::ui::about
