// SPDX-License-Identifier: BSD-2-Clause
// A console's text as a section of a command's text report.
#pragma once

#include <iosfwd>
#include <string_view>

namespace corvane::sim::cli {

// "TITLE:", then the text as the guest wrote it, ended with a newline when
// the guest did not end it.
void PrintConsole(std::ostream &out, std::string_view title, std::string_view text);

// "TITLE:", then each line of the text indented by two spaces, a trailing
// CR dropped (a firmware debug console writes CR LF).
void PrintConsoleIndented(std::ostream &out, std::string_view title, std::string_view text);

}  // namespace corvane::sim::cli
