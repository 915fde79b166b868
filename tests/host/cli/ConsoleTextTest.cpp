// SPDX-License-Identifier: BSD-2-Clause
// A console's text in a text report: as written with its last line ended, or
// indented line by line without the CRs of a CR LF console.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/ConsoleText.h"

namespace corvane::test {
namespace {

struct ConsoleCase {
  const char *name;
  const char *text;
  const char *asWritten;
  const char *indented;
};
const ConsoleCase kCases[] = {
    {"empty", "", "c:\n", "c:\n"},
    {"ended", "a\r\nb\n", "c:\na\r\nb\n", "c:\n  a\n  b\n"},
    {"last line open", "a\nb", "c:\na\nb\n", "c:\n  a\n  b\n"},
    {"blank lines kept", "\n\r\n", "c:\n\n\r\n", "c:\n  \n  \n"},
    {"CR only at a line's end", "a\rb\r", "c:\na\rb\r\n", "c:\n  a\rb\n"},
};

TEST(ConsoleText, SectionsShowTheTextWithEveryLineEnded) {
  for (const ConsoleCase &c : kCases) {
    std::ostringstream asWritten, indented;
    sim::cli::PrintConsole(asWritten, "c", c.text);
    sim::cli::PrintConsoleIndented(indented, "c", c.text);
    EXPECT_EQ(asWritten.str(), c.asWritten) << c.name;
    EXPECT_EQ(indented.str(), c.indented) << c.name;
  }
}

}  // namespace
}  // namespace corvane::test
