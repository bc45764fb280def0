#include "ui/about/terms.hpp"

#include <cmark.h>

#include <cstdlib>
#include <map>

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
    std::string out;
    std::size_t at = 0;
    while (at < html.size()) {
        const std::size_t open = html.find('<', at);
        out.append(html.substr(at, open - at));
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
        out += closing ? found->second.second : found->second.first;
    }
    // Blocks are apart by one empty line at most; the text ends without a line feed.
    std::string text;
    for (char c : out) {
        if (c == '\n' && text.ends_with("\n\n")) continue;
        text.push_back(c);
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

vuq_base::Result<std::string> terms_markup() { return html_to_pango(markdown_to_html(terms_markdown())); }

}  // namespace vuq_roraravu::ui::about
