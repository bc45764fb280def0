#pragma once
// The terms text (`--eula`) and the small Markdown renderer that prints it on a terminal.

#include <string>
#include <string_view>

namespace vuq_roraravu_service_lib::entry {

// The embedded Markdown document.
std::string_view terms_text();

// Markdown for a terminal: headings, emphasis and list items; with `styled` the headings and
// strong text are bold, otherwise the markup is only removed.
std::string render_markdown(std::string_view markdown, bool styled);

} // namespace vuq_roraravu_service_lib::entry
