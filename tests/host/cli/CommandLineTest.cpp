// SPDX-License-Identifier: BSD-2-Clause
// The command line under fwsim and pecheck: refusals from an option's reader
// and from the number options, repeated options in the order given, and the
// words left over for the subcommand that was named. The texts each tool
// prints are checked on the tools: tests/sim/cli/FwsimTest.cpp.
#include <gtest/gtest.h>

#include "cli/CommandLine.h"

namespace corvane::test {
namespace {

using sim::cli::CommandLine;
using sim::cli::OptionError;
using sim::cli::OptionSet;
using sim::cli::ParsedLine;

// The reader's OptionError doesn't escape Parse: it comes back in parsed.error as the option, a
// colon and the message. Help stays unset, so a caller can tell a refusal from a help request.
TEST(CommandLine, ReaderRefusalNamesTheOption) {
  CommandLine line("test", "prog");
  line.options().Text(
      "--mode", [](const std::string &text) { throw OptionError("--mode", "\"" + text + "\"?"); },
      "a mode", "M");
  const ParsedLine parsed = line.Parse({"--mode", "x"});
  EXPECT_EQ(parsed.error, "--mode: \"x\"?");
  EXPECT_FALSE(parsed.help);
}

struct NumberCase {
  const char *text;
  // When this is empty the test expects the bound variable to keep its earlier value.
  std::optional<uint64_t> value;  // nothing: refused
  std::string error;
};

TEST(CommandLine, NumbersFitTheirField) {
  // 65535 is the largest value a uint16_t holds, so 70000 must be refused rather than wrapped to
  // 4464. A bare "0x" has no digits and is refused too.
  const NumberCase kCases[] = {
      {"0xffff", 0xffff, ""},
      {"65535", 65535, ""},
      {"70000", std::nullopt, "-n: \"70000\" is not a 16-bit number (decimal or 0x hex)"},
      {"-1", std::nullopt, "-n: \"-1\" is not a 16-bit number (decimal or 0x hex)"},
      {"0x", std::nullopt, "-n: \"0x\" is not a 16-bit number (decimal or 0x hex)"},
  };
  for (const NumberCase &c : kCases) {
    CommandLine line("test", "prog");
    // 7 is in no case's text, so finding it afterwards shows that a refused value never reached n.
    uint16_t n = 7;
    line.options().Number("-n,--number", n, "a number");
    const ParsedLine parsed = line.Parse({"--number", c.text});
    EXPECT_EQ(parsed.error, c.error) << c.text;
    EXPECT_EQ(n, c.value.value_or(7)) << c.text;
    // The option counts as given even when its value was refused. It is looked up by its long name
    // here, while the error text uses "-n", the first name declared.
    EXPECT_EQ(line.options().Given("--number"), true) << c.text;
  }
}

TEST(CommandLine, RepeatedOptionsKeepTheOrderGiven) {
  CommandLine line("test", "prog");
  OptionSet &o = line.options();
  std::vector<std::string> selects, actions, images;
  o.Texts("--select", selects, "pick", "P=O");
  o.Texts("--action", actions, "act", "P");
  o.Positionals("IMAGE", images, "images", "FILE");
  const ParsedLine parsed =
      line.Parse({"--select", "a=1", "--action", "b", "x.efi", "--select", "c=2", "y.efi"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(selects, (std::vector<std::string>{"a=1", "c=2"}));
  EXPECT_EQ(actions, (std::vector<std::string>{"b"}));
  EXPECT_EQ(images, (std::vector<std::string>{"x.efi", "y.efi"}));
  // There is one entry per occurrence, with positionals under their declared name. The two images
  // therefore show where they stood among the options, which the separate value lists can't tell.
  EXPECT_EQ(o.GivenInOrder(),
            (std::vector<std::string>{"--select", "--action", "IMAGE", "--select", "IMAGE"}));
  EXPECT_TRUE(parsed.leftOver.empty());
}

TEST(CommandLine, WordsLeftOverBelongToTheSubcommandNamed) {
  CommandLine line("test", "prog");
  bool flag = false;
  line.AddSubcommand("one", "the first");
  line.AddSubcommand("two", "the second").Flag("--flag", flag, "a flag");

  const ParsedLine named = line.Parse({"two", "--flag", "--other", "word"});
  EXPECT_EQ(named.error, "");
  // Subcommands are numbered from 0 in the order they were added, so "two" is 1.
  EXPECT_EQ(named.subcommand, 1u);
  EXPECT_TRUE(flag);
  // An option the subcommand doesn't declare is no error: it is handed back with the word after
  // it, and --flag, which was recognised, is not.
  EXPECT_EQ(named.leftOver, (std::vector<std::string>{"--other", "word"}));

  CommandLine bare("test", "prog");
  bare.AddSubcommand("one", "the first");
  const ParsedLine none = bare.Parse({"three"});
  // No subcommand is an empty optional, distinct from index 0, which would mean "one".
  EXPECT_FALSE(none.subcommand);
  EXPECT_EQ(none.leftOver, (std::vector<std::string>{"three"}));
  // Asking about an option that was never declared answers false.
  EXPECT_FALSE(bare.options().Given("--flag"));
}

TEST(CommandLine, HelpIsTheNamedSubcommands) {
  CommandLine line("test", "prog");
  line.AddSubcommand("one", "the first");
  const ParsedLine parsed = line.Parse({"one", "--help"});
  // This has to be an ASSERT, since the next line dereferences the optional.
  ASSERT_TRUE(parsed.help);
  EXPECT_NE(parsed.help->find("Usage: prog one"), std::string::npos) << *parsed.help;
}

}  // namespace
}  // namespace corvane::test
