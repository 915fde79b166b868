// SPDX-License-Identifier: BSD-2-Clause
// The readers of fwsim dxe's option values: what each takes, and the
// message each gives for what it refuses.
#include <gtest/gtest.h>

#include "Protocol/HiiConfigAccess.h"
#include "cli/CommandLine.h"
#include "cli/DxeOptions.h"

namespace corvane::test {
namespace {

using namespace sim::cli;

// Every refusal names its option and the part that is wrong.
TEST(DxeOptions, RefusalsNameTheOptionAndThePart) {
  // Each message is only a part of the expected text, so a case can pin the option, the offending
  // piece or both. Several inputs sit just past a limit: 4294967296 and 0x100000000 are one more
  // than 32 bits hold, 65536 one more than 16 bits hold, and the 65-letter tag is one over 64. In
  // the seed ending "00,11" the fourth field runs to the end of the text, so the extra comma lands
  // in the hex bytes and is refused there.
  const struct {
    std::function<void()> read;
    const char *message;
  } kCases[] = {
      {[] { ParseGopModeList("--gop", "800y600"); }, "--gop: graphics mode \"800y600\""},
      {[] { ParseGopWhen("soon"); }, "--gop-when: \"soon\" is not before, after-entry or never"},
      {[] { ParseQueryFailure("later:x"); }, "--gop-query-fails: \"x\" is not a 32-bit number"},
      {[] { ParseQueryFailure("4294967296"); }, "\"4294967296\" is not a 32-bit number"},
      {[] { ParseLanguages("en-US,,fr-FR"); }, "--languages: an empty language tag"},
      {[] { ParseLanguages("en-US;"); }, "--languages: an empty language tag"},
      {[] { ParseLanguages(std::string(65, 'a')); }, "is longer than 64 characters"},
      {[] { ParsePcdEntry("34"); }, "--pcd: \"34\" is not TOKEN=VALUE (32-bit)"},
      {[] { ParsePcdEntry("34=0x100000000"); }, "is not TOKEN=VALUE"},
      {[] { ParseVariableSeed("A,B,7"); }, "is not NAME,GUID,ATTRIBUTES,HEXBYTES"},
      {[] { ParseVariableSeed(",7235C51C-0C80-4CAB-87AC-3B084A6304B1,7,00"); }, "no name"},
      {[] { ParseVariableSeed("A,nope,7,00"); }, "\"nope\" is not a GUID"},
      {[] { ParseVariableSeed("A,7235C51C-0C80-4CAB-87AC-3B084A6304B1,x,00"); },
       "\"x\" is not a 32-bit number"},
      {[] { ParseVariableSeed("A,7235C51C-0C80-4CAB-87AC-3B084A6304B1,7,0"); },
       "\"0\" is not a run of hex byte pairs"},
      {[] { ParseVariableSeed("A,7235C51C-0C80-4CAB-87AC-3B084A6304B1,7,00,11"); },
       "\"00,11\" is not a run of hex byte pairs"},
      {[] { ParseBrowserSteps({"--select"}, {"=800x600"}, {}); }, "is not PROMPT=OPTION"},
      {[] { ParseCallbackCall("changed"); }, "\"changed\" is not ACTION,QUESTION[,VALUE]"},
      {[] { ParseCallbackCall("1,2,3,4"); }, "is not ACTION,QUESTION[,VALUE]"},
      {[] { ParseCallbackCall("sideways,2"); }, "\"sideways\" is not an action"},
      {[] { ParseCallbackCall("changed,65536"); }, "\"65536\" is not a 16-bit number"},
  };
  for (const auto &c : kCases) {
    try {
      c.read();
      // Reached only when the reader accepted the value. An exception of another type isn't caught
      // below and fails the test as well.
      ADD_FAILURE() << "taken: " << c.message;
    } catch (const OptionError &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << e.what() << " / " << c.message;
    }
  }
}

TEST(DxeOptions, ValuesAreReadAsGiven) {
  // "none" is a valid value that yields an empty list, not a refusal.
  EXPECT_TRUE(ParseGopModeList("--gop", "none").empty());
  const auto modes = ParseGopModeList("--gop", "1024x768/1056,640x480");
  ASSERT_EQ(modes.size(), 2u);
  // The number after the slash is the scan line length, which may exceed the visible width: 1056
  // pixels for a mode 1024 wide.
  EXPECT_EQ(modes[0].pixelsPerScanLine, 1056u);

  // A bare number leaves later false; the "later:" prefix sets it, and the mode after it may be
  // decimal or hex.
  EXPECT_FALSE(ParseQueryFailure("3").later);
  EXPECT_EQ(ParseQueryFailure("later:0x2").mode, 2u);
  EXPECT_TRUE(ParseQueryFailure("later:0x2").later);

  // Commas and semicolons both separate tags, and the tags come out in the order written.
  EXPECT_EQ(ParseLanguages("en-US,x-UEFI-ns;fr-FR"),
            (std::vector<std::string>{"en-US", "x-UEFI-ns", "fr-FR"}));
  // Token and value are each read in their own base: 0x22 is 34, while 800 is decimal.
  EXPECT_EQ(ParsePcdEntry("0x22=800"), (std::pair<uint64_t, uint32_t>{34, 800}));

  // Spaces and colons may part the bytes; no bytes at all is a value too.
  const auto seed =
      ParseVariableSeed("PlatformConfig,7235C51C-0C80-4CAB-87AC-3B084A6304B1,7,20:03 00");
  // The name arrives as narrow text and is held as UTF-16, the form in which the variable store
  // keys its variables.
  EXPECT_EQ(seed.name, u"PlatformConfig");
  EXPECT_EQ(seed.attributes, 7u);
  EXPECT_EQ(seed.data, (std::vector<uint8_t>{0x20, 0x03, 0x00}));
  // The comma after the attributes is still needed: with it the data is empty, while "A,B,7" in
  // the refusals above has too few fields. Attributes of 0 are accepted by the reader as well.
  EXPECT_TRUE(ParseVariableSeed("A,7235C51C-0C80-4CAB-87AC-3B084A6304B1,0,").data.empty());
}

// Selects and actions keep the order of the command line; a prompt may hold
// '=' (the option is after the last one); other options between them count
// for nothing.
TEST(DxeOptions, BrowserStepsKeepTheirOrder) {
  // The first list gives only the order of the options; the values come from the other two, each
  // used up in turn. Here --action takes "Save", --gop takes nothing, --select takes "A=B=800x600"
  // and the second --action takes "Exit", which makes three steps from four options.
  const auto steps = ParseBrowserSteps({"--action", "--gop", "--select", "--action"},
                                       {"A=B=800x600"}, {"Save", "Exit"});
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].prompt, "Save");
  EXPECT_EQ(steps[1].kind, sim::dxe::BrowserStep::Kind::Select);
  // Splitting at the first '=' instead would give the prompt "A" and the option "B=800x600".
  EXPECT_EQ(steps[1].prompt, "A=B");
  EXPECT_EQ(steps[1].option, "800x600");
  EXPECT_EQ(steps[2].prompt, "Exit");
}

TEST(DxeOptions, CallbackTakesActionNamesOrNumbers) {
  const CallbackCall named = ParseCallbackCall("form-open,0x1001,0xFFFFFFFFFFFFFFFF");
  EXPECT_EQ(named.action, uint64_t{EFI_BROWSER_ACTION_FORM_OPEN});
  EXPECT_EQ(named.question, 0x1001);
  // The value uses the full 64 bits, unlike the question, which is limited to 16.
  EXPECT_EQ(named.value, UINT64_MAX);
  const CallbackCall numbered = ParseCallbackCall("0x1000,2");
  // A number is taken as the action itself, so 0x1000 needs no name to match the constant.
  EXPECT_EQ(numbered.action, uint64_t{EFI_BROWSER_ACTION_DEFAULT_STANDARD});
  // The value may be left out and then reads as 0, so the result alone doesn't tell an omitted
  // value from a given 0.
  EXPECT_EQ(numbered.value, 0u);
}

}  // namespace
}  // namespace corvane::test
