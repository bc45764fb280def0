#pragma once
// The product data of the about window: web site, copyright and the terms of use, which the
// program holds as Markdown and shows as Pango markup.

#include <string>
#include <string_view>

#include "vuq_base/error.hpp"

namespace vuq_roraravu::ui::about {

inline constexpr const char* kWebsite = "https://vuq.tarvelo.com/roraravu";
inline constexpr const char* kCopyright = "© 2026 Tarvelo";

// The terms of use as Markdown (CommonMark).
std::string_view terms_markdown();

// Markdown to HTML (CommonMark, default options).
std::string markdown_to_html(std::string_view markdown);

// HTML as a CommonMark renderer writes it to Pango markup: paragraphs and headings become lines
// (headings bold and larger), emphasis, strong and code their Pango tags, list items bulleted
// lines, links stay links. A tag Pango cannot show and that has no rendering here is an error.
vuq_base::Result<std::string> html_to_pango(std::string_view html);

// The terms as Pango markup.
vuq_base::Result<std::string> terms_markup();

}  // namespace vuq_roraravu::ui::about
