// SPDX-License-Identifier: BSD-2-Clause
#include "cli/ConsoleText.h"

#include <ostream>

namespace corvane::sim::cli {

void PrintConsole(std::ostream &out, std::string_view title, std::string_view text) {
  out << title << ":\n" << text;
  // Empty text leaves just the title line.
  if (!text.empty() && text.back() != '\n') out << "\n";
}

void PrintConsoleIndented(std::ostream &out, std::string_view title, std::string_view text) {
  out << title << ":\n";
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline takes the whole rest, which ends the loop: "a\r\nb" gives the
    // lines "  a" and "  b".
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out << "  " << line << "\n";
  }
}

}  // namespace corvane::sim::cli
