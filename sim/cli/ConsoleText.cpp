#include "cli/ConsoleText.h"

#include <ostream>

namespace corvane::sim::cli {

void PrintConsole(std::ostream &out, std::string_view title, std::string_view text) {
  out << title << ":\n" << text;
  if (!text.empty() && text.back() != '\n') out << "\n";
}

}  // namespace corvane::sim::cli
