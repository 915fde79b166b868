// SPDX-License-Identifier: BSD-2-Clause
// The entry point, S3RestoreConfig2 and the SMM resume hand-off, and the
// module's status code reporting, over the fake S3 platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Hob.h"
#include "ResumeTestSupport.h"
#include "SleepResume.h"
#include "StatusNames.h"

namespace {

// Each test gets a fresh platform. The lock boxes restore from the saved copies in it, so a test
// that wants other contents changes those copies or the slots before Platform.Run().
class S3RestoreConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { Platform.AddStandardLockBoxes(); }
  S3Platform Platform;
};

TEST_F(S3RestoreConfigTest, EveryBootStampsTheAreaAndInstallsTheResumePpi) {
  Platform.InstallStatusCodePpi();
  // Called directly instead of through Platform.Run(), so the entry point runs but no resume is
  // requested, and the checks below see what a normal boot leaves behind.
  ASSERT_STATUS(EFI_SUCCESS, SleepResumeEntry(nullptr, Platform.Foundation.Services()));
  EXPECT_EQ(Platform.LockBoxes.Storage().Header.Signature, LOCK_BOX_STORAGE_SIGNATURE);
  EXPECT_EQ(Platform.InstalledPpis().back(), GuidName(gEfiPeiS3Resume2PpiGuid));
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
  VOID *Ppi = nullptr;
  // Looked up through the services table, as a caller of the PPI would do it, so the flags and the
  // function pointer checked next belong to what was really installed.
  ASSERT_STATUS(EFI_SUCCESS, (*Platform.Foundation.Services())
                                 ->LocatePpi(Platform.Foundation.Services(),
                                             &gEfiPeiS3Resume2PpiGuid, 0, &Descriptor, &Ppi));
  // 0x10 marks the descriptor as a PPI and 0x80000000 ends the list. Without the second flag an
  // installer would read on past this single descriptor.
  EXPECT_EQ(Descriptor->Flags, 0x80000010u);
  EXPECT_EQ(static_cast<EFI_PEI_S3_RESUME2_PPI *>(Ppi)->S3RestoreConfig2, &S3RestoreConfig2);
  // A normal boot sees nothing of the resume path.
  EXPECT_FALSE(HasText("S3"));
  // The status code PPI was installed at the top, so an empty list means that no code was sent,
  // not that none could be delivered.
  EXPECT_TRUE(Platform.Codes.empty());
}

TEST_F(S3RestoreConfigTest, AFailedPpiInstallStopsTheEntryPoint) {
  // The fake refuses this one GUID and accepts others. It answers with its preset failure status,
  // which the console line below shows as Out of Resources.
  Platform.Foundation.FailInstallOf = &gEfiPeiS3Resume2PpiGuid;
  ResumeOutcome Outcome = Platform.Run();
  ASSERT_EQ(Outcome.How, ResumeOutcome::Halted);
  EXPECT_EQ(ConditionOf(Outcome.Assertion), "!EFI_ERROR (Status)");
  EXPECT_TRUE(HasLine("ASSERT_EFI_ERROR (Status = Out of Resources)"));
}

TEST_F(S3RestoreConfigTest, WithoutSmmTheContextGoesStraightToTheBootScript) {
  ResumeOutcome Outcome = Platform.Run();
  ASSERT_EQ(Outcome.How, ResumeOutcome::LeftLongMode32) << Outcome.Assertion << "\n"
                                                        << Machine().ConsoleText();

  // Restored in place, then printed.
  EXPECT_EQ(std::memcmp(&Platform.Context, &Platform.SavedContext, sizeof(AcpiS3Context)), 0);
  // The order is part of the contract: the context is restored and printed before the executor
  // record, and the last line marks the start of the boot script step. Addresses of live objects
  // change from run to run, so those lines are built with Hex32, while values the platform fixes
  // are literals.
  std::vector<std::string> Expected = {
      "Enter S3 PEIM",
      "AcpiS3Context = " + Hex32(reinterpret_cast<UINTN>(&Platform.Context)),
      "Waking Vector = 7000",
      "AcpiS3Context->AcpiFacsTable = " + Hex32(reinterpret_cast<UINTN>(&Platform.Facs)),
      "AcpiS3Context->IdtrProfile = 1111",
      "AcpiS3Context->S3NvsPageTableAddress = 2222",
      "AcpiS3Context->S3DebugBufferAddress = 3333",
      "AcpiS3Context->BootScriptStackBase = " +
          Hex32(reinterpret_cast<UINTN>(Platform.ExecutorStack.data())),
      "AcpiS3Context->BootScriptStackSize = 1000",
      "EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint = " +
          Hex32(Platform.SavedExecutor.BootScriptExecutorEntrypoint),
      "S3ResumeExecuteBootScript()",
  };
  std::vector<std::string> Lines = ConsoleLines();
  // Guards the prefix comparison: with fewer lines than expected, begin() plus the expected size
  // would point past the end. Later lines are allowed and not compared.
  ASSERT_GE(Lines.size(), Expected.size());
  EXPECT_EQ(std::vector<std::string>(Lines.begin(), Lines.begin() + Expected.size()), Expected);

  // No SMRAM descriptor HOB: nothing opened, no SMI, no S3SmmInitDone.
  EXPECT_TRUE(Platform.Smram.empty());
  EXPECT_FALSE(Platform.SmmResumeEntered.has_value());
  for (const std::string &Event : Machine().Events()) {
    EXPECT_EQ(Event.find("wrmsr"), std::string::npos) << Event;
    EXPECT_EQ(Event.find("mmio"), std::string::npos) << Event;
  }
  // Compared as a sequence, not as a set. The resume PPI comes from the entry point, the replayed
  // signal follows the executor's return, and the end-of-PEI signal follows only once the FACS has
  // been accepted.
  EXPECT_EQ(
      Platform.InstalledPpis(),
      (std::vector<std::string>{
          GuidName({0x229832D3, 0x7A30, 0x4B36, {0xB8, 0x27, 0xF4, 0x0C, 0xB7, 0xD4, 0x54, 0x36}}),
          GuidName(gEfiPeiS3Resume2PpiGuid), GuidName(gBootScriptReplayedPpiGuid),
          GuidName(gEfiEndOfPeiSignalPpiGuid)}));
  // Each entry is type/value. The second code is sent only when the FACS is usable, as it is on
  // the standard platform.
  EXPECT_EQ(CodeList(Platform), (std::vector<std::string>{"0x1/0x3031005", "0x1/0x3031006"}));
}

TEST_F(S3RestoreConfigTest, APointerBoxSmallerThanTheAddressFillsOnlyItsOwnBytes) {
  // A context low enough for four bytes, in the page after the lock box area.
  auto *LowContext = reinterpret_cast<AcpiS3Context *>(0x807000);
  // The saved pointer and the saved-from address of slot 1 must name the same place. Otherwise the
  // context would be restored at one address and read at another.
  Platform.SavedContextAddress = 0x807000;
  // Half of the 8-byte address. Only the low four bytes get written, so the upper four must
  // already be zero in the destination for the pointer to come out as 0x807000.
  Platform.LockBoxes.Slot(0).Size = 4;
  Platform.LockBoxes.Slot(1).SavedFromAddress = 0x807000;
  ResumeOutcome Outcome = Platform.Run();
  ASSERT_EQ(Outcome.How, ResumeOutcome::LeftLongMode32) << Outcome.Assertion << "\n"
                                                        << Machine().ConsoleText();
  ASSERT_TRUE(Platform.ExecutorEntered.has_value());
  // The executor receives the restored pointer as its first argument, so leftover upper bytes
  // would show up here.
  EXPECT_EQ(Platform.ExecutorEntered->Context1, 0x807000u);
  // One field read at the low address is enough to show that the in-place restore landed there and
  // not in Platform.Context.
  EXPECT_EQ(LowContext->BootScriptStackSize, Platform.SavedContext.BootScriptStackSize);
}

// One way to spoil the lock boxes and how the halt then reads. Break is a plain function pointer,
// so the lambdas in the table cannot capture anything and get the platform as their argument.
struct RestoreFailure {
  const char *Name;
  void (*Break)(S3Platform &);
  const char *Condition;
  const char *StatusLine;  // the ASSERT_EFI_ERROR line, or null
};

// Slot 0 holds the context pointer, 1 the context, 2 the executor pointer and 3 the executor
// record; a size of 0 makes a box count as missing. Box problems give an error status and its
// console line, for example 9 saved bytes for an 8-byte pointer. A zero address is restored
// without error and is caught by the null check after it, so those two rows expect no status line.
const RestoreFailure kRestoreFailures[] = {
    {"context pointer box larger than 8 bytes", [](S3Platform &P) { P.LockBoxes.Slot(0).Size = 9; },
     "!EFI_ERROR (Status)", "ASSERT_EFI_ERROR (Status = Buffer Too Small)"},
    {"no context box", [](S3Platform &P) { P.LockBoxes.Slot(1).Size = 0; }, "!EFI_ERROR (Status)",
     "ASSERT_EFI_ERROR (Status = Not Found)"},
    {"context box not restorable in place",
     [](S3Platform &P) { P.LockBoxes.Slot(1).Attributes = 0; }, "!EFI_ERROR (Status)",
     "ASSERT_EFI_ERROR (Status = Write Protected)"},
    {"no executor pointer box", [](S3Platform &P) { P.LockBoxes.Slot(2).Size = 0; },
     "!EFI_ERROR (Status)", "ASSERT_EFI_ERROR (Status = Not Found)"},
    {"executor context box not restorable in place",
     [](S3Platform &P) { P.LockBoxes.Slot(3).Attributes = 0; }, "!EFI_ERROR (Status)",
     "ASSERT_EFI_ERROR (Status = Write Protected)"},
    {"context address zero", [](S3Platform &P) { P.SavedContextAddress = 0; },
     "AcpiS3Context != ((void *) 0)", nullptr},
    {"executor record address zero", [](S3Platform &P) { P.SavedExecutorAddress = 0; },
     "EfiBootScriptExecutorVariable != ((void *) 0)", nullptr},
};

class RestoreFailureTest : public S3RestoreConfigTest,
                           public ::testing::WithParamInterface<RestoreFailure> {};

TEST_P(RestoreFailureTest, StopsTheResumeBeforeTheBootScript) {
  // Runs after SetUp has filled the boxes and before the resume reads them, so a row differs from
  // a working platform in just the one thing it breaks.
  GetParam().Break(Platform);
  ResumeOutcome Outcome = Platform.Run();
  ASSERT_EQ(Outcome.How, ResumeOutcome::Halted);
  EXPECT_EQ(ConditionOf(Outcome.Assertion), GetParam().Condition);
  if (GetParam().StatusLine != nullptr) {
    EXPECT_TRUE(HasLine(GetParam().StatusLine)) << Machine().ConsoleText();
  }
  // The halt must come before control leaves for the executor: a script run with a half-restored
  // context could not be taken back.
  EXPECT_FALSE(Platform.ExecutorEntered.has_value());
  EXPECT_FALSE(HasText("S3ResumeExecuteBootScript()"));
}

INSTANTIATE_TEST_SUITE_P(LockBoxes, RestoreFailureTest, ::testing::ValuesIn(kRestoreFailures),
                         [](const auto &Info) {
                           // googletest accepts only letters, digits and underscores here, so "no
                           // context box" becomes no_context_box. Two rows must not end up with
                           // the same name after the replacement.
                           std::string Name = Info.param.Name;
                           for (char &c : Name)
                             c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return Name;
                         });

TEST_F(S3RestoreConfigTest, WithoutAFacsTheWakingVectorLineShowsZero) {
  // The zero travels through the lock box into the restored context. The log line then has to
  // print 0 instead of reading a vector through a null pointer, and the run halts later because
  // there is no FACS to wake from.
  Platform.SavedContext.AcpiFacsTable = 0;
  ResumeOutcome Outcome = Platform.Run();
  EXPECT_TRUE(HasLine("Waking Vector = 0"));
  EXPECT_EQ(Outcome.How, ResumeOutcome::Halted);
}

// Adds the services the SMM path calls on. The SMRAM HOB is left to each test, because the
// signature in its record decides how the SMM code is entered.
class SmmHandOffTest : public S3RestoreConfigTest {
 protected:
  void SetUp() override {
    S3RestoreConfigTest::SetUp();
    // Three regions, 0 to 2, so a call for index 3 is the first one to fail.
    Platform.InstallMmAccess(3);
    Platform.InstallMmCommunication();
    // The machine is reset when the foundation is built, so this must come after Platform exists.
    // The value differs from the 0x38 the SMM code runs on, which lets the record's Return CS be
    // told apart from it.
    Machine().Cs = 0x30;  // the PEI phase's own code selector
  }
};

TEST_F(SmmHandOffTest, Smm64ResumeCodeRunsOnItsStackAndComesBackIntoTheBootScript) {
  // This signature selects the entry that stays in long mode and switches stacks. The 32-bit one
  // leaves long mode instead.
  Platform.AddSmramHob(SMM_S3_RESUME_SMM_64);
  ResumeOutcome Outcome = Platform.Run();
  ASSERT_EQ(Outcome.How, ResumeOutcome::LeftLongMode32) << Outcome.Assertion << "\n"
                                                        << Machine().ConsoleText();

  const SmmS3ResumeRecord &Record = Platform.Record;
  // The unary plus yields a value, so EXPECT_EQ does not have to bind a reference to a field of
  // the record.
  EXPECT_EQ(+Record.ReturnCs, 0x30);
  // These fields are the SMM code's way back: it returns to S3ResumeExecuteBootScript with the
  // context and the executor record as the two arguments. They must be filled in before SMM is
  // entered.
  EXPECT_EQ(+Record.ReturnEntryPoint, reinterpret_cast<UINT64>(&S3ResumeExecuteBootScript));
  EXPECT_EQ(+Record.ReturnContext1, reinterpret_cast<UINT64>(&Platform.Context));
  EXPECT_EQ(+Record.ReturnContext2, reinterpret_cast<UINT64>(&Platform.Executor));
  EXPECT_EQ(+Record.ReturnStackPointer % 16, 0u);
  // Zero would pass the alignment check too, so it is ruled out separately.
  EXPECT_NE(+Record.ReturnStackPointer, 0u);

  // Entered with the SMM page tables, CS on the 64-bit selector of ResumeGdt
  // and its own stack.
  ASSERT_TRUE(Platform.SmmResumeEntered.has_value());
  EXPECT_EQ(Platform.SmmResumeEntered->Context1, reinterpret_cast<UINTN>(&Platform.Context));
  EXPECT_EQ(Platform.SmmResumeEntered->Context2, 0u);
  EXPECT_EQ(Platform.SmmResumeEntered->Cs, 0x38);
  EXPECT_EQ(Platform.SmmResumeEntered->Cr3, 0x7F000u);
  ASSERT_GE(ModeSwitches().StackSwitches.size(), 1u);
  // Stacks grow downwards, so the switch must load the end of the buffer, base plus size. Entry 0
  // is this switch; the executor's own comes later.
  EXPECT_EQ(ModeSwitches().StackSwitches[0].NewStack,
            reinterpret_cast<UINTN>(Platform.SmmStack.data()) + Platform.SmmStack.size());

  std::vector<std::string> Events = Machine().Events();
  // An event that never happened gets the index Events.size(), which is above any real one, so it
  // fails a comparison in which it stands on the left.
  auto At = [&](const std::string &Event) {
    return std::find(Events.begin(), Events.end(), Event) - Events.begin();
  };
  // Open 3 is the failing call that ends the opening pass, so once it is logged the three regions
  // are open.
  EXPECT_LT(At("smram open 3"), At("data selectors 0x18"));
  EXPECT_LT(At("data selectors 0x18"), At("cr3 0x7F000"));
  // This event prints the selector in decimal: 56 is the 0x38 checked above.
  EXPECT_LT(At("cr3 0x7F000"), At("code selector 56"));
  EXPECT_LT(At("code selector 56"), At("switch stack"));
  EXPECT_LT(At("switch stack"), At("smram close 0"));
  // Paging stays on: CR0 is never written.
  for (const std::string &Event : Events) EXPECT_EQ(Event.rfind("cr0", 0), std::string::npos);

  // Opened before the hand-off; closed and locked after the SMM code came back.
  std::vector<std::string> Ops;
  for (const SmramOperation &Op : Platform.Smram) {
    Ops.push_back(Op.Op + " " + std::to_string(Op.Index) + (Op.Failed ? " failed" : ""));
  }
  // Each pass counts up until a call fails, so with three regions it ends at index 3. The closing
  // pass is complete before the first lock.
  EXPECT_EQ(Ops, (std::vector<std::string>{"open 0", "open 1", "open 2", "open 3 failed", "close 0",
                                           "close 1", "close 2", "close 3 failed", "lock 0",
                                           "lock 1", "lock 2", "lock 3 failed"}));
}

TEST_F(SmmHandOffTest, TheRecordIsPrintedInThirteenAlignedLines) {
  Platform.AddSmramHob(SMM_S3_RESUME_SMM_64);
  const ResumeOutcome Outcome = Platform.Run();
  ASSERT_EQ(Outcome.How, ResumeOutcome::LeftLongMode32) << Outcome.Assertion;
  std::vector<std::string> Labels = {"SMM S3 Signature",
                                     "SMM S3 Stack Base",
                                     "SMM S3 Stack Size",
                                     "SMM S3 Resume Entry Point",
                                     "SMM S3 CR0",
                                     "SMM S3 CR3",
                                     "SMM S3 CR4",
                                     "SMM S3 Return CS",
                                     "SMM S3 Return Entry Point",
                                     "SMM S3 Return Context1",
                                     "SMM S3 Return Context2",
                                     "SMM S3 Return Stack Pointer",
                                     "SMM S3 Smst"};
  std::vector<std::string> Printed;
  for (const std::string &Line : ConsoleLines()) {
    if (Line.rfind("SMM S3 ", 0) == 0) Printed.push_back(Line);
  }
  ASSERT_EQ(Printed.size(), Labels.size());
  for (size_t i = 0; i < Labels.size(); i++) {
    EXPECT_EQ(Printed[i].rfind(Labels[i] + " ", 0), 0u) << Printed[i];
    EXPECT_EQ(Printed[i].find('='), 32u) << Printed[i];
  }
  EXPECT_EQ(Printed[0], "SMM S3 Signature                = 534D4D53");
  EXPECT_EQ(Printed[7], "SMM S3 Return CS                = 30");
  EXPECT_EQ(Printed[12], "SMM S3 Smst                     = 7E000");
}

TEST_F(SmmHandOffTest, Smm32ResumeCodeIsCalledInProtectedModeWithStackArguments) {
  Platform.AddSmramHob(SMM_S3_RESUME_SMM_32);
  ResumeOutcome Outcome = Platform.Run();
  ASSERT_EQ(Outcome.How, ResumeOutcome::LeftLongMode32) << Outcome.Assertion << "\n"
                                                        << Machine().ConsoleText();
  // A jump to the waking vector also ends with LeftLongMode32, so Call is what shows that this
  // transfer went into SMM code with arguments.
  EXPECT_TRUE(Outcome.Transfer.Call);
  // The record holds 64-bit fields, but code in protected mode takes 32-bit addresses, so the
  // expected values are cut to their low halves.
  EXPECT_EQ(Outcome.Transfer.EntryPoint, static_cast<UINT32>(Platform.Record.ResumeEntryPoint));
  EXPECT_EQ(Outcome.Transfer.StackTop,
            static_cast<UINT32>(Platform.Record.StackBase + Platform.Record.StackSize));
  EXPECT_EQ(Outcome.Transfer.Context1,
            static_cast<UINT32>(reinterpret_cast<UINTN>(&Platform.Context)));
  EXPECT_EQ(Outcome.Transfer.Context2, 0u);
  std::vector<std::string> Events = Machine().Events();
  ASSERT_GE(Events.size(), 4u);
  // Interrupts go off first, because one arriving between the GDT load and the mode change would
  // be handled on half-changed state.
  std::vector<std::string> Last(Events.end() - 4, Events.end());
  EXPECT_EQ(Last[0], "cli");
  // The operand varies, so only the instruction is compared.
  EXPECT_EQ(Last[1].rfind("lgdt ", 0), 0u) << Last[1];
  EXPECT_EQ(Last[2], "data selectors 0x18");
  EXPECT_EQ(Last[3], "leave long mode");
}

TEST_F(SmmHandOffTest, AnUnknownSignatureGoesOnWithTheBootScript) {
  // Matches neither known signature. The record is still filled in and printed and SMRAM is still
  // opened, but no SMM code is entered and the resume goes on to the boot script.
  Platform.AddSmramHob(0x3336345F4D4D53ULL);
  // Only the first HOB counts: a second one naming a 64-bit record is ignored.
  SmmS3ResumeRecord Other = Platform.Record;
  Other.Signature = SMM_S3_RESUME_SMM_64;
  EFI_HOB_GUID_TYPE *Second =
      Platform.Foundation.Hobs().AddGuidHob(gAcpiS3PointerGuid, sizeof(EFI_MMRAM_DESCRIPTOR));
  // CpuStart leads to the record, so code that followed this HOB would write its return fields
  // into Other.
  reinterpret_cast<EFI_MMRAM_DESCRIPTOR *>(GuidHobData(Second))->CpuStart =
      reinterpret_cast<UINT64>(&Other);

  ResumeOutcome Outcome = Platform.Run();
  ASSERT_EQ(Outcome.How, ResumeOutcome::LeftLongMode32) << Outcome.Assertion << "\n"
                                                        << Machine().ConsoleText();
  EXPECT_FALSE(Outcome.Transfer.Call);  // the waking vector, not SMM code
  EXPECT_FALSE(Platform.SmmResumeEntered.has_value());
  EXPECT_TRUE(ModeSwitches().CodeSelectors.empty());
  EXPECT_EQ(+Platform.Record.ReturnContext1, reinterpret_cast<UINT64>(&Platform.Context));
  // Other was copied before the run, so a value still at zero shows that the second HOB was not
  // followed.
  EXPECT_EQ(+Other.ReturnContext1, 0u);
  EXPECT_TRUE(HasText("SMM S3 Smst                     = 7E000"));
  EXPECT_EQ(Platform.Smram.front().Op, "open");
  EXPECT_TRUE(HasLine("Lock all SMRAM regions before executing boot script"));
}

struct CodeClassCase {
  EFI_STATUS_CODE_TYPE Type;
  bool Reported;
};

TEST(ReportResumeCodeTest, ReportsOnlyProgressErrorAndDebugCodes) {
  // The low byte is the class (1 progress, 2 error, 3 debug) and the top bits are the severity.
  // 0x80000002 and 0x40000002 are both errors and pass, while 0x80000005 has a severity but class
  // 5 and is refused.
  const CodeClassCase kCases[] = {
      {0x00000001, true},  {0x80000002, true},  {0x40000002, true},  {0x00000003, true},
      {0x00000000, false}, {0x00000004, false}, {0x80000005, false},
  };
  S3Platform Platform;
  Platform.InstallStatusCodePpi();
  for (const CodeClassCase &Case : kCases) {
    // Cleared for each case, so the count below covers this code alone.
    Platform.Codes.clear();
    EFI_STATUS Status = ReportResumeCode(Case.Type, 0x03031005);
    EXPECT_STATUS(Case.Reported ? EFI_SUCCESS : EFI_UNSUPPORTED, Status) << Case.Type;
    ASSERT_EQ(Platform.Codes.size(), Case.Reported ? 1u : 0u) << Case.Type;
    if (Case.Reported) {
      EXPECT_EQ(Platform.Codes[0].Type, Case.Type);
      EXPECT_TRUE(Platform.Codes[0].FromModule);
      EXPECT_EQ(Platform.Codes[0].Instance, 0u);
    }
  }
}

TEST(ReportResumeCodeTest, NotAvailableYetIsSuccessAndOtherResultsPassThrough) {
  S3Platform Platform;
  // No status code PPI: the foundation says EFI_NOT_AVAILABLE_YET.
  EXPECT_STATUS(EFI_SUCCESS, ReportResumeCode(EFI_PROGRESS_CODE, 0x03031005));
  Platform.InstallStatusCodePpi();
  Platform.StatusCodeResult = EFI_DEVICE_ERROR;
  EXPECT_STATUS(EFI_DEVICE_ERROR, ReportResumeCode(EFI_PROGRESS_CODE, 0x03031005));
  // Now the listener itself returns this status, and it still becomes success: the mapping goes by
  // the value, not by who produced it.
  Platform.StatusCodeResult = EFI_NOT_AVAILABLE_YET;
  EXPECT_STATUS(EFI_SUCCESS, ReportResumeCode(EFI_PROGRESS_CODE, 0x03031005));
}

}  // namespace
