#pragma once
// What the two report dialogs share (problem_report_dialog, create_report_dialog): the default
// report file names, the support-mail link, the success and error texts of their pages.
//
//   report_dialog::default_report_file("vuq_roraravu", report_dialog::Kind::Problem)
//       // "vuq_roraravu_problem_report.zip"
//   report_dialog::support_mail_markup("VUQ Roraravu", "Problem report file for ")
//       // <a href="mailto:support@tarvelo.com?subject=Problem%20report%20file%20for%20VUQ%20Roraravu&amp;body=...">
//
// Every text that goes into Pango markup here is escaped: a report file named "a&b<c>.zip" shows as
// it is named.

#include <string>
#include <string_view>

#include "vuq_base/error.hpp"

namespace vuq_investigator::report_dialog {

// Where reports go.
inline constexpr std::string_view kSupportMail = "support@tarvelo.com";

enum class Kind { Problem, Create };

// The catalogue id of the dialog ("problem-report-dialog" or "create-report-dialog").
std::string_view dialog_id(Kind kind);
// "Problem report file for " or "Report file for ".
std::string_view subject_prefix(Kind kind);

// <binary_name>_problem_report.zip or <binary_name>_report.zip.
std::string default_report_file(std::string_view binary_name, Kind kind);

// Every byte other than ASCII letters, digits, "-", ".", "_" and "~" as %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// The mailto link to the support address with subject <prefix><app_name> and a short body.
std::string support_mail_markup(std::string_view app_name, std::string_view prefix);

// The success page's description (markup): where the report was saved, and the support link.
std::string success_markup(Kind kind, std::string_view report_file, std::string_view app_name);

// The error page's description (markup): the error's outermost message alone.
std::string error_markup(const vuq_base::Error& error);

// `text` escaped for Pango markup.
std::string markup_escaped(std::string_view text);

// The folder of a report file, with its trailing separator (/home/u/r.zip gives /home/u/).
std::string report_folder(std::string_view report_file);

}  // namespace vuq_investigator::report_dialog
