// SPDX-License-Identifier: BSD-2-Clause
// The boot script step: the SMM handshake and its order, the record the
// executor receives, the pool failure, and the SMM signal messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ResumeTestSupport.h"
#include "SleepResume.h"
#include "StatusNames.h"

namespace {

// Every test starts from a platform that has its standard lock boxes, changes what it needs and
// then calls Platform.Run(), which reports how the resume ended.
class BootScriptTest : public ::testing::Test {
 protected:
  void SetUp() override { Platform.AddStandardLockBoxes(); }
  S3Platform Platform;
};

TEST_F(BootScriptTest, TheExecutorGetsAClearedRecordOnItsOwnStack) {
  ResumeOutcome Outcome = Platform.Run();
  // A full resume ends by leaving long mode, so this outcome also shows that control came back
  // from the executor.
  ASSERT_EQ(Outcome.How, ResumeOutcome::LeftLongMode32);
  ASSERT_TRUE(Platform.ExecutorEntered.has_value());
  const ExecutorEntry &Entry = *Platform.ExecutorEntered;
  EXPECT_EQ(Entry.Context1, reinterpret_cast<UINTN>(&Platform.Context));
  const PeiS3ResumeState &State = Entry.State;
  // The unary plus hands the macro a copy of the value, so that no reference is bound to a field
  // inside the record.
  EXPECT_EQ(+State.ReturnCs, 0x10);
  EXPECT_EQ(+State.ReturnStatus, 0u);
  EXPECT_EQ(+State.RealModeTransfer, 0u);
  EXPECT_EQ(+State.ReturnEntryPoint, reinterpret_cast<UINT64>(&S3ResumeBootOs));
  EXPECT_EQ(+State.ReturnStackPointer % 16, 0u);
  EXPECT_NE(+State.ReturnStackPointer, 0u);
  // Copied to a local first, so that its fields are read from an ordinary variable and not from
  // within the record.
  IA32_DESCRIPTOR Idtr = State.Idtr;
  EXPECT_EQ(+Idtr.Base, Machine().IdtBase());  // restored on the way back
  // A descriptor limit is the table size less one: 256 gates of 16 bytes take 4096 bytes.
  EXPECT_EQ(+Idtr.Limit, 0xFFF);

  ASSERT_EQ(ModeSwitches().StackSwitches.size(), 1u);
  const StackSwitch &Switch = ModeSwitches().StackSwitches[0];
  EXPECT_EQ(Switch.EntryPoint, Platform.SavedExecutor.BootScriptExecutorEntrypoint);
  EXPECT_EQ(Switch.Context2, Entry.Context2);
  // Stacks grow downwards on x86, so the new stack pointer is the end of the buffer and not its
  // start.
  EXPECT_EQ(Switch.NewStack,
            reinterpret_cast<UINTN>(Platform.ExecutorStack.data()) + Platform.ExecutorStack.size());

  std::vector<std::string> Lines = ConsoleLines();
  auto Line = std::find(Lines.begin(), Lines.end(), "S3ResumeExecuteBootScript()");
  ASSERT_NE(Line, Lines.end());
  // The lines must follow each other directly. The printed address is the same Context2 that the
  // executor received.
  EXPECT_EQ(*(Line + 1), "PeiS3ResumeState - " + Hex32(Entry.Context2));
  EXPECT_EQ(*(Line + 2), "transfer control to Standalone Boot Script Executor");
  // ResumeGdt and its data selector, with interrupts off around them.
  const std::vector<std::string> &Events = Machine().Events();
  // A search with rfind at position 0 matches only the start of the string. The neighbours of the
  // first such event are then checked by position, so nothing may come between these four steps.
  auto Lgdt = std::find_if(Events.begin(), Events.end(),
                           [](const std::string &Event) { return Event.rfind("lgdt", 0) == 0; });
  ASSERT_NE(Lgdt, Events.end());
  EXPECT_EQ(*(Lgdt - 1), "cli");
  EXPECT_EQ(*(Lgdt + 1), "data selectors 0x18");
  EXPECT_EQ(*(Lgdt + 2), "sti");
}

TEST_F(BootScriptTest, NoPoolForTheRecordReportsTheFailureAndStops) {
  Platform.FailPool = true;
  ResumeOutcome Outcome = Platform.Run();
  ASSERT_EQ(Outcome.How, ResumeOutcome::Halted);
  EXPECT_EQ(ConditionOf(Outcome.Assertion), "((BOOLEAN)(0==1))");
  // The list must hold this one code and nothing else, so no later resume step may have reported
  // progress.
  EXPECT_EQ(CodeList(Platform), (std::vector<std::string>{"0x80000002/0x3031005"}));
  EXPECT_FALSE(Platform.ExecutorEntered.has_value());
}

// Adds an SMRAM record and a processor in x2APIC mode to the base set-up. In that mode the SMIs
// are sent through MSR writes, which the machine logs and Handshake() can put in order with the
// other steps.
class SmmHandshakeTest : public BootScriptTest {
 protected:
  void SetUp() override {
    BootScriptTest::SetUp();
    Platform.AddSmramHob(0);  // neither signature: straight on to the boot script
    // 6 << 8 puts 6 in the family field of CPUID leaf 1.
    Machine().SetCpuid(1, {.Eax = 6 << 8});
    // In the APIC base register bit 11 enables the local APIC and bit 10 selects x2APIC mode.
    // Without bit 10 the interrupt command would not go through MSR 0x830.
    Machine().SetMsr(0x1B, 0xFEE00000ULL | (1u << 11) | (1u << 10));  // x2APIC
    // The x2APIC ID of this processor. It comes back as the destination in the upper half of the
    // second SMI command, 0x300004200.
    Machine().SetMsr(0x802, 3);
  }
  // The handshake's steps in order, from the machine's and the providers' logs.
  static std::vector<std::string> Handshake() {
    std::vector<std::string> Steps;
    for (const std::string &Event : Machine().Events()) {
      // Keeps only the handshake's own events, so that other logged steps of the resume do not
      // disturb the exact comparison.
      if (Event.rfind("wrmsr", 0) == 0 || Event.rfind("smram close", 0) == 0 ||
          Event.rfind("smram lock", 0) == 0 || Event.rfind("smm message", 0) == 0) {
        Steps.push_back(Event);
      }
    }
    return Steps;
  }
};

TEST_F(SmmHandshakeTest, SmisThenSmramClosedAndLockedThenS3SmmInitDone) {
  Platform.InstallMmAccess(2);
  Platform.InstallMmCommunication();
  ASSERT_EQ(Platform.Run().How, ResumeOutcome::LeftLongMode32);
  // 0xC4200 is an SMI to all processors but this one: shorthand 0xC0000, level assert 0x4000 and
  // delivery mode 0x200. The second write has no shorthand and names APIC ID 3, this processor
  // itself. All regions are closed before the first is locked, and the first message comes only
  // after the last lock.
  EXPECT_EQ(Handshake(), (std::vector<std::string>{
                             "wrmsr 0x830 0xC4200", "wrmsr 0x830 0x300004200", "smram close 0",
                             "smram close 1", "smram close 2", "smram lock 0", "smram lock 1",
                             "smram lock 2", "smm message " + GuidName(gS3SmmInitDoneGuid),
                             "smm message " + GuidName(gEndOfS3ResumeGuid)}));
  std::vector<std::string> Ppis = Platform.InstalledPpis();
  // Gives the place of a GUID in the order of installation, so that a smaller number means an
  // earlier PPI.
  auto Position = [&](const EFI_GUID &Guid) {
    return std::find(Ppis.begin(), Ppis.end(), GuidName(Guid)) - Ppis.begin();
  };
  EXPECT_LT(Position(gS3SmmInitDoneGuid), Position(gBootScriptReplayedPpiGuid));
  for (const SmmMessage &Message : Platform.Messages) {
    EXPECT_EQ(Message.MessageLength, 0u);
    // The message is just its header: a 16-byte GUID and an 8-byte length, with no data after
    // them.
    EXPECT_EQ(Message.Size, 24u);
  }
  EXPECT_TRUE(HasLine("Close all SMRAM regions before executing boot script"));
  EXPECT_TRUE(HasLine("Signal S3SmmInitDone"));
  EXPECT_TRUE(HasLine("Signal " + GuidName(gS3SmmInitDoneGuid) + " to SMM - Exit (Success)"));
}

TEST_F(SmmHandshakeTest, WithoutSmramAccessTheSmisAndTheSignalStillHappen) {
  Platform.InstallMmCommunication();
  ASSERT_EQ(Platform.Run().How, ResumeOutcome::LeftLongMode32);
  // The same sequence as with SMRAM access, less the close and lock steps. Neither the SMIs nor
  // the messages depend on that PPI.
  EXPECT_EQ(Handshake(), (std::vector<std::string>{"wrmsr 0x830 0xC4200", "wrmsr 0x830 0x300004200",
                                                   "smm message " + GuidName(gS3SmmInitDoneGuid),
                                                   "smm message " + GuidName(gEndOfS3ResumeGuid)}));
  EXPECT_FALSE(HasText("SMRAM regions"));
}

TEST_F(SmmHandshakeTest, WithoutSmmCommunicationTheLocateFailureIsPrintedAndTheResumeGoesOn) {
  Platform.InstallMmAccess(1);
  ASSERT_EQ(Platform.Run().How, ResumeOutcome::LeftLongMode32);
  EXPECT_TRUE(HasLine("Signal " + GuidName(gS3SmmInitDoneGuid) + " to SMM - Enter"));
  EXPECT_TRUE(HasLine("Locate Smm Communicate Ppi failed (Not Found)!"));
  // The signal returns as soon as the locate fails, so the exit line, which carries the result of
  // Communicate, is not reached.
  EXPECT_FALSE(HasText("to SMM - Exit"));
  EXPECT_NE(std::find(Platform.InstalledPpis().begin(), Platform.InstalledPpis().end(),
                      GuidName(gS3SmmInitDoneGuid)),
            Platform.InstalledPpis().end());
}

// A message that fails does not end the resume: the second signal is still tried and the run
// reaches its normal end.
TEST_F(SmmHandshakeTest, AFailedMessageIsPrintedWithItsExitLine) {
  Platform.InstallMmCommunication(EFI_DEVICE_ERROR);
  ASSERT_EQ(Platform.Run().How, ResumeOutcome::LeftLongMode32);
  EXPECT_TRUE(HasLine("SmmCommunicationPpi->Communicate return failure (Device Error)!"));
  EXPECT_TRUE(HasLine("Signal " + GuidName(gS3SmmInitDoneGuid) + " to SMM - Exit (Device Error)"));
  EXPECT_TRUE(HasLine("Signal " + GuidName(gEndOfS3ResumeGuid) + " to SMM - Exit (Device Error)"));
}

// Unlike a failed message, a failed PPI install is caught by an assertion and halts the resume.
TEST_F(SmmHandshakeTest, AFailedS3SmmInitDoneInstallStops) {
  Platform.Foundation.FailInstallOf = &gS3SmmInitDoneGuid;
  ResumeOutcome Outcome = Platform.Run();
  ASSERT_EQ(Outcome.How, ResumeOutcome::Halted);
  EXPECT_EQ(ConditionOf(Outcome.Assertion), "!EFI_ERROR (Status)");
}

TEST(SignalSmmHandlerTest, CopiesAnUnalignedHandlerGuidIntoAnEmptyMessage) {
  S3Platform Platform;
  Platform.InstallMmCommunication();
  // Room for the 16-byte GUID and one byte before it. The array is aligned to 8, so Bytes + 1 is
  // certain to be an odd address.
  alignas(8) UINT8 Bytes[17];
  std::memcpy(Bytes + 1, &gEndOfS3ResumeGuid, sizeof(EFI_GUID));
  SignalSmmHandler(reinterpret_cast<const EFI_GUID *>(Bytes + 1));
  ASSERT_EQ(Platform.Messages.size(), 1u);
  EXPECT_EQ(GuidName(Platform.Messages[0].Guid), GuidName(gEndOfS3ResumeGuid));
  EXPECT_EQ(Platform.Messages[0].MessageLength, 0u);
  EXPECT_EQ(Platform.Messages[0].Size, 24u);
}

}  // namespace
