// SPDX-License-Identifier: BSD-2-Clause
// The last step: the FACS checks and the choice of waking vector, the codes
// and PPIs around them, and the refusals (64-bit wake, a vector a 32-bit jump
// cannot reach, no real-mode transfer routine).
#include <gtest/gtest.h>

#include <algorithm>

#include "ResumeTestSupport.h"
#include "SleepResume.h"

namespace {

// The ways a run can end: a 32-bit jump, a real-mode transfer, a halt without assertion text and a
// halt with it.
enum class Wake { Protected32, Real16, StopBare, StopAsserted };

// FACS contents and the ending they should lead to. With Present false the other fields are still
// written, but the context no longer points to them.
struct FacsCase {
  const char *Name;
  bool Present;
  UINT32 Signature;
  UINT32 Vector16;
  UINT64 Vector32;
  UINT8 Version;
  UINT32 Flags;
  UINT32 OspmFlags;
  bool WritesRealModeTransfer;
  Wake Expected;
};

constexpr UINT32 kFacs = EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE_SIGNATURE;

// A nonzero 32-bit vector wins over the 16-bit one, and only then do version and flags count. A
// 64-bit wake needs version 2, Flags 2 and OspmFlags 1 together, and the rows around it change one
// of these at a time. 0x100009000 is above 0xFFFFFFFF, so a 32-bit jump would land on its low
// half, 0x9000.
const FacsCase kFacsCases[] = {
    {"no facs", false, kFacs, 0x7000, 0x9000, 1, 0, 0, true, Wake::StopBare},
    {"wrong signature", true, 0x53434147, 0x7000, 0x9000, 1, 0, 0, true, Wake::StopBare},
    {"no vector at all", true, kFacs, 0, 0, 2, 2, 1, true, Wake::StopBare},
    {"both vectors take the 32-bit one", true, kFacs, 0x7000, 0x9000, 1, 0, 0, true,
     Wake::Protected32},
    {"version 1 with both flags is 32-bit", true, kFacs, 0, 0x9000, 1, 2, 1, true,
     Wake::Protected32},
    {"version 2 without the os flag is 32-bit", true, kFacs, 0, 0x9000, 2, 2, 0, true,
     Wake::Protected32},
    {"version 2 without the support flag is 32-bit", true, kFacs, 0, 0x9000, 2, 0, 1, true,
     Wake::Protected32},
    {"version 3 with both flags is 32-bit", true, kFacs, 0, 0x9000, 3, 2, 1, true,
     Wake::Protected32},
    {"version 2 with both flags asks for 64-bit", true, kFacs, 0x7000, 0x9000, 2, 2, 1, true,
     Wake::StopAsserted},
    {"vector above 4 GiB cannot be entered", true, kFacs, 0x7000, 0x100009000ULL, 1, 0, 0, true,
     Wake::StopBare},
    {"only the 16-bit vector", true, kFacs, 0x7000, 0, 2, 2, 1, true, Wake::Real16},
    {"16-bit vector without a transfer routine", true, kFacs, 0x7000, 0, 1, 0, 0, false,
     Wake::StopBare},
};

class WakingVectorTest : public ::testing::TestWithParam<FacsCase> {
 protected:
  void SetUp() override {
    const FacsCase &Case = GetParam();
    Platform.AddStandardLockBoxes();
    // Cleared in the saved copy, because the restore overwrites Platform.Context during the run.
    if (!Case.Present) Platform.SavedContext.AcpiFacsTable = 0;
    Platform.Facs.Signature = Case.Signature;
    Platform.Facs.FirmwareWakingVector = Case.Vector16;
    Platform.Facs.XFirmwareWakingVector = Case.Vector32;
    Platform.Facs.Version = Case.Version;
    Platform.Facs.Flags = Case.Flags;
    Platform.Facs.OspmFlags = Case.OspmFlags;
    // The real-mode routine is supplied while the executor runs. Without it a 16-bit vector cannot
    // be entered.
    Platform.ExecutorWritesRealModeTransfer = Case.WritesRealModeTransfer;
  }
  bool Installed(const EFI_GUID &Guid) const {
    // Kept in a local so that both iterators come from the same vector.
    std::vector<std::string> Ppis = Platform.InstalledPpis();
    return std::find(Ppis.begin(), Ppis.end(), GuidName(Guid)) != Ppis.end();
  }
  S3Platform Platform;
};

TEST_P(WakingVectorTest, ChoosesTheTransferOfTheDecisionTable) {
  const FacsCase &Case = GetParam();
  ResumeOutcome Outcome = Platform.Run();
  std::vector<std::string> Codes = CodeList(Platform);
  ASSERT_GE(Codes.size(), 1u);
  EXPECT_EQ(Codes[0], "0x1/0x3031005");
  // The executor came back: the replayed signal always, the rest only with a
  // usable FACS.
  EXPECT_TRUE(Installed(gBootScriptReplayedPpiGuid));
  // The OR is nonzero if either vector is set. Usable does not mean that the wake succeeds: the
  // 64-bit row, the row above 4 GiB and the row without a transfer routine are usable and still
  // halt.
  bool Usable = Case.Present && Case.Signature == kFacs && (Case.Vector16 | Case.Vector32) != 0;
  EXPECT_EQ(Installed(gEfiEndOfPeiSignalPpiGuid), Usable);
  EXPECT_EQ(HasLine("Signal EndOfS3Resume"), Usable);

  switch (Case.Expected) {
    case Wake::Protected32: {
      ASSERT_EQ(Outcome.How, ResumeOutcome::LeftLongMode32);
      EXPECT_FALSE(Outcome.Transfer.Call);
      EXPECT_EQ(Outcome.Transfer.EntryPoint, 0x9000u);
      EXPECT_EQ(Outcome.Transfer.StackTop % 16, 0u);
      EXPECT_TRUE(HasLine("S3ResumeBootOs() Stack Base: 0x" + Hex(Outcome.Transfer.StackTop) +
                          ", Stack Size: 0x80"));
      EXPECT_TRUE(HasLine("Transfer to 32bit OS waking vector - 9000"));
      EXPECT_EQ(Codes, (std::vector<std::string>{"0x1/0x3031005", "0x1/0x3031006"}));
      // Out of long mode with interrupts off, on ResumeGdt's selectors.
      std::vector<std::string> Events = Machine().Events();
      // The checks below index from the end, so they need at least four events. The one at size
      // minus 3, between cli and the selectors, is not compared.
      ASSERT_GE(Events.size(), 4u);
      EXPECT_EQ(Events[Events.size() - 4], "cli");
      EXPECT_EQ(Events[Events.size() - 2], "data selectors 0x18");
      EXPECT_EQ(Events.back(), "leave long mode");
      break;
    }
    case Wake::Real16:
      ASSERT_EQ(Outcome.How, ResumeOutcome::RealMode16);
      EXPECT_EQ(Outcome.RealModeVector, 0x7000u);
      EXPECT_EQ(Outcome.RealModeSecond, 0u);
      EXPECT_TRUE(HasLine("Transfer to 16bit OS waking vector - 7000"));
      EXPECT_EQ(Codes, (std::vector<std::string>{"0x1/0x3031005", "0x1/0x3031006"}));
      break;
    case Wake::StopBare:
      ASSERT_EQ(Outcome.How, ResumeOutcome::Halted);
      EXPECT_EQ(Outcome.Assertion, "");
      // Rows with usable and unusable FACS tables both end here and may have sent different codes
      // before, so only the last one is compared. The full list for unusable tables is checked
      // after the switch.
      EXPECT_EQ(Codes.back(), "0x80000002/0x3031004");
      // A refusal must come before any mode change, while the module can still report the error
      // and halt.
      EXPECT_TRUE(ModeSwitches().Steps.size() == 1u);  // only the executor's stack switch
      break;
    case Wake::StopAsserted:
      ASSERT_EQ(Outcome.How, ResumeOutcome::Halted);
      // This is the text of ASSERT (FALSE) once FALSE has been expanded.
      EXPECT_EQ(ConditionOf(Outcome.Assertion), "((BOOLEAN)(0==1))");
      EXPECT_TRUE(HasLine("Transfer to 64bit OS waking vector - 9000"));
      EXPECT_TRUE(HasLine("Unsupported for 32bit DXE transfer to 64bit OS waking vector!"));
      // The 64-bit refusal comes after the wake has been announced, so the progress code 0x3031006
      // stands before the error.
      EXPECT_EQ(Codes, (std::vector<std::string>{"0x1/0x3031005", "0x1/0x3031006",
                                                 "0x80000002/0x3031004"}));
      break;
  }
  if (!Usable) {
    // The unusable-FACS stop prints nothing of its own.
    EXPECT_FALSE(HasText("Transfer to"));
    // No 0x3031006 here: the FACS is rejected before the wake is announced.
    EXPECT_EQ(Codes, (std::vector<std::string>{"0x1/0x3031005", "0x80000002/0x3031004"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Facs, WakingVectorTest, ::testing::ValuesIn(kFacsCases),
                         [](const auto &Info) {
                           // Spaces and hyphens become underscores, since googletest allows
                           // neither in a test name; "no facs" turns into no_facs.
                           std::string Name = Info.param.Name;
                           for (char &c : Name)
                             c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return Name;
                         });

TEST(BootScriptErrorTest, AFailedScriptIsAMinorErrorAndTheWakeGoesOn) {
  S3Platform Platform;
  Platform.AddStandardLockBoxes();
  // The top bit is what makes a 64-bit EFI_STATUS an error; 7 alone would not count as one.
  Platform.ExecutorReturnStatus = 0x8000000000000007ULL;
  ResumeOutcome Outcome = Platform.Run();
  ASSERT_EQ(Outcome.How, ResumeOutcome::LeftLongMode32);
  // The error type differs from the 0x80000002 of the halts only in its severity bits, and the
  // wake code still follows it.
  EXPECT_EQ(CodeList(Platform),
            (std::vector<std::string>{"0x1/0x3031005", "0x40000002/0x3031003", "0x1/0x3031006"}));
}

}  // namespace
