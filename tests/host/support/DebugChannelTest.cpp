// SPDX-License-Identifier: BSD-2-Clause
// The debug channel: level mask, probe-once console detection, CR LF
// translation, the 255-character cut, and the assertion family's lines.
#include "Debug.h"
#include "SupportTest.h"

namespace {

using DebugChannel = SupportTest;

// Gives the expected line without its closing CR LF. It fits only assertions written in this very
// file, because __FILE__ expands to this file's path.
std::string AssertLine(int Line, const std::string &Description) {
  return std::string("ASSERT ") + __FILE__ + "(" + std::to_string(Line) + "): " + Description;
}

// A level of 0 shares no bit with any mask, so it can never print. The empty access list shows
// that the mask is tested before the console probe.
TEST_F(DebugChannel, VerboseMessageNeitherPrintsNorProbes) {
  DebugMessage(DEBUG_LEVEL_VERBOSE, "hidden\n");
  DebugMessage(0, "hidden\n");
  EXPECT_TRUE(Machine().PortAccesses().empty());
}

TEST_F(DebugChannel, MessageSharingAnyMaskBitIsPrintedOnce) {
  DebugMessage(DEBUG_LEVEL_ERROR | DEBUG_LEVEL_INFO, "both");
  DebugMessage(0x1, "bit0");
  EXPECT_EQ(Machine().ConsoleText(), "bothbit0");
}

TEST_F(DebugChannel, ConsoleIsProbedOnceAndTextGoesInOneBlock) {
  DebugMessage(DEBUG_LEVEL_INFO, "abc\n");
  DebugMessage(DEBUG_LEVEL_INFO, "%a=%d\n", "x", 5);
  EXPECT_EQ(Machine().ConsoleText(), "abc\r\nx=5\r\n");
  EXPECT_EQ(Machine().PortReadCount(DEBUG_CONSOLE_PORT), 1u);
  ASSERT_EQ(Machine().StringTransfers().size(), 2u);
  // The line "abc\n" leaves as one string write of 5 characters: three letters plus CR LF.
  EXPECT_EQ(Machine().StringTransfers()[0].Count, 5u);
  EXPECT_TRUE(Machine().StringTransfers()[0].Write);
  EXPECT_TRUE(DebugConsolePresent());
  // The count is still 1 because DebugConsolePresent() answers from the remembered probe result
  // instead of reading the port again.
  EXPECT_EQ(Machine().PortReadCount(DEBUG_CONSOLE_PORT), 1u);
}

TEST_F(DebugChannel, AbsentConsoleIsNeverTouchedAgain) {
  // Only the first read gets the scripted value. A second probe would find a console, so it would
  // show up both in the read count and as written text.
  Machine().ScriptPortReads(DEBUG_CONSOLE_PORT, {0xE8});  // anything but 0xE9
  Machine().SetConsolePresent(true);                      // later reads would answer
  DebugMessage(DEBUG_LEVEL_ERROR, "first\n");
  DebugMessage(DEBUG_LEVEL_ERROR, "second\n");
  AssertFailed("File.c", 1, "Condition");
  EXPECT_FALSE(DebugConsolePresent());
  EXPECT_EQ(Machine().PortReadCount(DEBUG_CONSOLE_PORT), 1u);
  EXPECT_EQ(Machine().PortWriteCount(DEBUG_CONSOLE_PORT), 0u);
  EXPECT_EQ(Machine().HaltCount(), 1u) << "an assertion halts without a console too";
}

TEST_F(DebugChannel, LongMessageIsCutAt255Characters) {
  std::string Long(300, 'x');
  DebugMessage(DEBUG_LEVEL_INFO, "%a", Long.c_str());
  // There is no line end in the text, so exactly 255 of the 300 characters arrive and nothing
  // follows them.
  EXPECT_EQ(Machine().ConsoleText(), std::string(255, 'x'));
}

TEST_F(DebugChannel, NullFormatAssertsAndWritesNothingForTheMessage) {
  DebugMessage(DEBUG_LEVEL_INFO, nullptr);
  EXPECT_EQ(AssertionDescriptions(), (std::vector<std::string>{"(Format != ((void *) 0))"}));
  EXPECT_EQ(Machine().ConsoleText().find("ASSERT "), 0u) << "only the assertion line";
  EXPECT_EQ(Machine().AssertionLines().size(), 1u);
  // The 2 covers the CR LF that ends the line on the console and is not part of AssertionLines().
  EXPECT_EQ(Machine().ConsoleText().size(), Machine().AssertionLines()[0].size() + 2);
}

TEST_F(DebugChannel, AssertionLineNamesFileLineAndDescription) {
  AssertFailed("firmware/x/Module.cpp", 1234, "Value < 3");
  EXPECT_EQ(Machine().ConsoleText(), "ASSERT firmware/x/Module.cpp(1234): Value < 3\r\n");
  EXPECT_EQ(Machine().HaltCount(), 1u);
}

TEST_F(DebugChannel, AssertDescribesConditionWithNullSpelledOut) {
  const void *PeiServices = nullptr;
  // The ASSERT must stay on the line right after this one, or the expected number is wrong.
  int Line = __LINE__ + 1;
  ASSERT(PeiServices != NULL);
  EXPECT_EQ(Machine().AssertionLines(),
            (std::vector<std::string>{AssertLine(Line, "PeiServices != ((void *) 0)")}));
}

TEST_F(DebugChannel, PassingAssertIsSilent) {
  int Value = 2;
  ASSERT(Value == 2);
  EXPECT_TRUE(Machine().PortAccesses().empty());
  EXPECT_EQ(Machine().HaltCount(), 0u);
}

TEST_F(DebugChannel, CodeAfterAReleasedAssertRuns) {
  bool RanOn = false;
  // Unless a test asks for StopAtHalt(), the fake machine counts the halt and returns, so control
  // comes back here as if a debugger had released it.
  ASSERT(false);
  RanOn = true;
  EXPECT_TRUE(RanOn);
  EXPECT_EQ(Machine().HaltCount(), 1u);
}

TEST_F(DebugChannel, NullRewriteTouchesOnlyTheWholeToken) {
  struct RewriteCase {
    const char *Written;
    const char *Described;
  };
  static constexpr RewriteCase kRewrites[] = {
      {"Hob != NULL", "Hob != ((void *) 0)"},
      {"(Buffer != NULL)", "(Buffer != ((void *) 0))"},
      {"A == NULL || B != NULL", "A == ((void *) 0) || B != ((void *) 0)"},
      {"NULLABLE != IS_NULL", "NULLABLE != IS_NULL"},
      {"Count > 0", "Count > 0"},
  };
  for (const auto &Case : kRewrites) {
    // The rewriting is the same code the compiler runs for ASSERT; here it
    // runs at test time on a buffer big enough for every case.
    std::string Text = AssertText::Describe<64>(Case.Written).Text;
    EXPECT_EQ(Text, Case.Described);
    // The length leaves out the terminator. "Hob != NULL" has 11 characters and each replaced NULL
    // grows from 4 to 12, which gives 19.
    EXPECT_EQ(AssertText::DescribedLength(Case.Written), Text.size());
  }
}

TEST_F(DebugChannel, FailedEfiAssertPrintsEmptyLineStatusNameThenAssertion) {
  EFI_STATUS Status = EFI_NOT_FOUND;
  int Line = __LINE__ + 1;
  ASSERT_EFI_ERROR(Status);
  EXPECT_EQ(Machine().ConsoleText(), "\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n" +
                                         AssertLine(Line, "!EFI_ERROR (Status)") + "\r\n");
  EXPECT_EQ(Machine().HaltCount(), 1u);
}

TEST_F(DebugChannel, FailedReturnAssertNamesItsExpression) {
  RETURN_STATUS PcdStatus = EFI_UNSUPPORTED;
  int Line = __LINE__ + 1;
  // The printed status line uses a fixed label, "Status", while the assertion line quotes the
  // caller's own expression, here PcdStatus.
  ASSERT_RETURN_ERROR(PcdStatus);
  EXPECT_EQ(Machine().ConsoleText(), "\r\nASSERT_RETURN_ERROR (Status = Unsupported)\r\n" +
                                         AssertLine(Line, "!RETURN_ERROR (PcdStatus)") + "\r\n");
}

// Warning codes are nonzero but have the top bit clear, and EFI_ERROR looks at that bit alone, so
// they count as passing.
TEST_F(DebugChannel, SuccessAndWarningsPassStatusAssertionsSilently) {
  for (EFI_STATUS Status : {EFI_SUCCESS, EFI_WARN_UNKNOWN_GLYPH, EFI_WARN_STALE_DATA}) {
    ASSERT_EFI_ERROR(Status);
    ASSERT_RETURN_ERROR(Status);
  }
  EXPECT_TRUE(Machine().PortAccesses().empty());
  EXPECT_EQ(Machine().HaltCount(), 0u);
}

// The macro needs the value twice, to test it and to print its name, so it has to keep the first
// result. Evaluating the argument again would call Fail() a second time and repeat its side
// effects.
TEST_F(DebugChannel, StatusExpressionIsEvaluatedOnce) {
  int Calls = 0;
  auto Fail = [&Calls] {
    Calls++;
    return EFI_DEVICE_ERROR;
  };
  ASSERT_EFI_ERROR(Fail());
  EXPECT_EQ(Calls, 1);
  EXPECT_EQ(AssertionDescriptions(), (std::vector<std::string>{"!EFI_ERROR (Fail())"}));
}

}  // namespace
