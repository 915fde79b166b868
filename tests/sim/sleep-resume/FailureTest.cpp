// SPDX-License-Identifier: BSD-2-Clause
// Every stop and every survived failure of the resume path, on the real image.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "Guid/S3Resume.h"
#include "Ppi/EndOfPeiPhase.h"
#include "Ppi/S3Resume2.h"
#include "S3Fixture.h"
#include "core/Guid.h"
#include "s3/S3Layout.h"

namespace corvane::test {
namespace {

using Codes = std::vector<std::pair<uint32_t, uint32_t>>;

// One way to stop the resume, with the two pieces of text that identify the stop.
struct StopCase {
  const char *name;
  const char *scenario;
  const char *console;    // printed before the stop
  const char *assertion;  // in the ASSERT line
};

TEST(S3ResumeFailures, EveryLockBoxAndContextFailureStopsTheResume) {
  // The cases that fail by status share one assertion text, so their console line with the status
  // tells them apart. For the zero addresses it is the other way round: the assertion names the
  // variable. The case with two context pointer boxes shows that the first match is used, since
  // the second holds a good address and would let the resume go on.
  const StopCase cases[] = {
      {"no context pointer box",
       R"({"lock_boxes": ["acpi_s3_context", "executor_pointer", "executor_context"]})",
       "ASSERT_EFI_ERROR (Status = Not Found)", "!EFI_ERROR (Status)"},
      {"no context box",
       R"({"lock_boxes": ["acpi_s3_pointer", "executor_pointer", "executor_context"]})",
       "ASSERT_EFI_ERROR (Status = Not Found)", "!EFI_ERROR (Status)"},
      {"no executor pointer box",
       R"({"lock_boxes": ["acpi_s3_pointer", "acpi_s3_context", "executor_context"]})",
       "ASSERT_EFI_ERROR (Status = Not Found)", "!EFI_ERROR (Status)"},
      {"no executor context box",
       R"({"lock_boxes": ["acpi_s3_pointer", "acpi_s3_context", "executor_pointer"]})",
       "ASSERT_EFI_ERROR (Status = Not Found)", "!EFI_ERROR (Status)"},
      {"a context pointer box of 9 bytes",
       R"({"lock_boxes": [{"guid": "acpi_s3_pointer", "size": 9}, "acpi_s3_context",
                          "executor_pointer", "executor_context"]})",
       "ASSERT_EFI_ERROR (Status = Buffer Too Small)", "!EFI_ERROR (Status)"},
      {"a context box not restorable in place",
       R"({"lock_boxes": ["acpi_s3_pointer", {"guid": "acpi_s3_context", "in_place": false},
                          "executor_pointer", "executor_context"]})",
       "ASSERT_EFI_ERROR (Status = Write Protected)", "!EFI_ERROR (Status)"},
      {"a zero context address",
       R"({"lock_boxes": [{"guid": "acpi_s3_pointer", "data": 0}, "acpi_s3_context",
                          "executor_pointer", "executor_context"]})",
       "Enter S3 PEIM", "AcpiS3Context != ((void *) 0)"},
      {"a zero executor record address",
       R"({"lock_boxes": ["acpi_s3_pointer", "acpi_s3_context",
                          {"guid": "executor_pointer", "data": 0}, "executor_context"]})",
       "Enter S3 PEIM", "EfiBootScriptExecutorVariable != ((void *) 0)"},
      {"the first of two context pointer boxes holds zero",
       R"({"lock_boxes": [{"guid": "acpi_s3_pointer", "data": 0}, "acpi_s3_pointer",
                          "acpi_s3_context", "executor_pointer", "executor_context"]})",
       "Enter S3 PEIM", "AcpiS3Context != ((void *) 0)"},
      {"no PeiS3ResumeState from the pool", R"({"pool_fails": true})",
       "S3ResumeExecuteBootScript()", "((BOOLEAN)(0==1))"},
  };
  for (const StopCase &c : cases) {
    S3Run r(c.scenario);
    EXPECT_EQ(r.outcome().kind, sim::OutcomeKind::Halted) << c.name << "\n" << r.Describe();
    EXPECT_TRUE(r.Printed(c.console)) << c.name << ": expected \"" << c.console << "\"\n"
                                      << r.Describe();
    // Only a part of the assertion is compared, so the rest of its text is free to change.
    EXPECT_NE(r.outcome().assertion.find(c.assertion), std::string::npos)
        << c.name << ": " << r.outcome().assertion;
    // A stop must come before control passes to the boot script executor.
    EXPECT_FALSE(r.seen().executor.entered) << c.name;
  }
}

TEST(S3ResumeFailures, PoolFailureReportsTheResumeFailedCodeBeforeItsAssertion) {
  S3Run r(R"({"pool_fails": true})");
  // This is the complete list of codes, so no other status code may come before or after the
  // failure.
  EXPECT_EQ(r.seen().statusCodes, (Codes{{0x80000002, 0x03031005}}));
  // The line about the allocated state must not appear when there is no allocation.
  EXPECT_FALSE(r.Printed("PeiS3ResumeState - "));
}

TEST(S3ResumeFailures, ASmallerContextPointerBoxFillsOnlyItsOwnBytes) {
  // The context's address fits in four bytes; the module's local starts at zero.
  S3Run r(R"({"lock_boxes": [{"guid": "acpi_s3_pointer", "size": 4}, "acpi_s3_context",
                              "executor_pointer", "executor_context"]})");
  // A size of 4 leaves the upper half of the 8-byte pointer as it was, and that half is zero, so
  // the address is still right. The 9-byte box in the stop cases is refused because it does not
  // fit the pointer.
  EXPECT_TRUE(r.wake()) << r.Describe();
}

TEST(S3ResumeFailures, WithoutTheSmramAccessPpiSmisAndTheInitDoneSignalStillGoOut) {
  S3Run r(R"({"smm": {"access_ppi": false}})");
  ASSERT_TRUE(r.wake()) << r.Describe();
  EXPECT_TRUE(r.seen().smram.empty());
  // The APIC commands go out even though no SMRAM region was opened, closed or locked.
  EXPECT_EQ(r.platform().apicCommands().size(), 2u);
  EXPECT_FALSE(r.Printed("Close all SMRAM regions"));
  EXPECT_FALSE(r.Printed("Lock all SMRAM regions"));
  // Guards the index below; an empty list would otherwise be read out of bounds.
  ASSERT_FALSE(r.seen().ppisInstalled.empty());
  EXPECT_EQ(sim::FormatGuid(r.seen().ppisInstalled[0]),
            sim::FormatGuid(EFI_GUID(S3_SMM_INIT_DONE_GUID)));
  // Both SMM messages are sent as well, so they do not depend on the access PPI.
  EXPECT_EQ(r.seen().smmMessages.size(), 2u);
}

TEST(S3ResumeFailures, WithoutTheCommunicationPpiEachSignalIsSkippedWithALine) {
  S3Run r(R"({"smm": {"communication_ppi": false}})");
  ASSERT_TRUE(r.wake()) << r.Describe();
  EXPECT_TRUE(r.Printed("Locate Smm Communicate Ppi failed (Not Found)!\n"));
  // The exit line belongs to a message that was sent, so it must be missing, while the line that
  // announces the signal is still printed.
  EXPECT_FALSE(r.Printed("to SMM - Exit"));
  EXPECT_TRUE(r.Printed("Signal EndOfS3Resume\n"));
}

TEST(S3ResumeFailures, AFailingCommunicateIsPrintedAndTheResumeGoesOn) {
  // The top bit marks an EFI error and 7 is its number, which the module prints as Device Error.
  S3Run r(R"({"smm": {"communicate_status": "0x8000000000000007"}})");
  ASSERT_TRUE(r.wake()) << r.Describe();
  EXPECT_TRUE(r.Printed("SmmCommunicationPpi->Communicate return failure (Device Error)!\n"));
  EXPECT_TRUE(r.Printed("to SMM - Exit (Device Error)\n"));
  // The first failure must not keep the second message from being sent.
  EXPECT_EQ(r.seen().smmMessages.size(), 2u);
}

TEST(S3ResumeFailures, ANonZeroReturnStatusGivesTheMinorCodeAndStillAWake) {
  S3Run r(R"({"executor": {"return_status": "0x8000000000000007"}})");
  ASSERT_TRUE(r.wake()) << r.Describe();
  // The executor's error adds the middle entry between the two codes that frame the boot script;
  // the last one is still reported, because the resume goes on to the wake.
  EXPECT_EQ(r.seen().statusCodes,
            (Codes{{0x00000001, 0x03031005}, {0x40000002, 0x03031003}, {0x00000001, 0x03031006}}));
}

TEST(S3ResumeFailures, ASixteenBitWakeWithoutRealModeTransferHaltsInsteadOfCallingZero) {
  // With x_waking_vector at zero the resume falls back to the 32-bit waking_vector, whose wake
  // goes through the real mode transfer code. The executor in this scenario leaves that transfer's
  // address unset.
  S3Run r(R"({"executor": {"writes_real_mode_transfer": false},
              "facs": {"waking_vector": "0x9A000", "x_waking_vector": 0}})");
  EXPECT_EQ(r.outcome().kind, sim::OutcomeKind::Halted) << r.Describe();
  EXPECT_FALSE(r.seen().realModeTransfer.entered);
  // The last code reported before the halt is the OS wake error.
  EXPECT_EQ(r.seen().statusCodes.back(), (std::pair<uint32_t, uint32_t>{0x80000002, 0x03031004}));
}

// One PPI whose installation is made to fail, and the point of the run at which the module
// installs it.
struct InstallCase {
  const char *name;
  EFI_GUID guid;
  bool atEntry;  // the entry point's own installation
  const char *scenario;
};

TEST(S3ResumeFailures, AFailedPpiInstallationIsAnAssertionWhereverItHappens) {
  // The S3SmmInitDone case needs an smm entry in its scenario, since a run without one does not
  // install that PPI and the failure would never be met.
  const InstallCase cases[] = {
      {"the resume PPI at the entry", EFI_PEI_S3_RESUME2_PPI_GUID, true, "{}"},
      {"S3SmmInitDone", S3_SMM_INIT_DONE_GUID, false, R"({"smm": {}})"},
      {"BootScriptReplayed", BOOT_SCRIPT_REPLAYED_PPI_GUID, false, "{}"},
      {"the end of PEI", EFI_PEI_END_OF_PEI_PHASE_PPI_GUID, false, "{}"},
  };
  for (const InstallCase &c : cases) {
    auto fail = [&c](S3Run &run) { FailInstallOf(run.pei(), c.guid); };
    // The resume PPI is installed while the module is dispatched, so its failure has to be in
    // place before that; a beforeResume hook would come too late. The other PPIs are installed
    // during the resume itself.
    S3Options options{.scenario = c.scenario};
    (c.atEntry ? options.beforeDispatch : options.beforeResume) = fail;
    S3Run r(options);
    EXPECT_EQ(r.outcome().kind, sim::OutcomeKind::Halted) << c.name << "\n" << r.Describe();
    EXPECT_TRUE(r.Printed("ASSERT_EFI_ERROR (Status = Out of Resources)")) << c.name;
    EXPECT_FALSE(r.wake()) << c.name;
  }
}

TEST(S3ResumeFailures, AListTheFoundationRefusesIsNoInstalledPpi) {
  // Before each of the module's own lists, InstallPpi is given one whose
  // descriptor lacks the PPI flag: the foundation refuses it.
  constexpr EFI_GUID kRefused = {0x5EF05ED0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  // Filled by the host function during the run, one entry for each list the module installs.
  std::vector<EFI_STATUS> refusals;
  // Hooking in just before the resume leaves the entry point's own installation alone, so only the
  // resume's two installations pass through the wrapper.
  S3Run r(S3Options{.beforeResume = [&refusals, &kRefused](S3Run &run) {
    sim::PeiFoundation &pei = run.pei();
    sim::GuestAddress guid = pei.memory().Allocate(sizeof(EFI_GUID));
    pei.memory().Write(guid, kRefused);
    sim::GuestAddress list = pei.memory().Allocate(sizeof(EFI_PEI_PPI_DESCRIPTOR));
    // The terminate flag without the PPI flag makes the list well ended but invalid.
    pei.memory().Write(list,
                       EFI_PEI_PPI_DESCRIPTOR{EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                              reinterpret_cast<EFI_GUID *>(guid.value), nullptr});
    // Replaces the InstallPpi pointer in the guest's services table. The original address is read
    // first, because the wrapper has to call it for both lists.
    sim::GuestAddress entry = pei.servicesTable() + offsetof(EFI_PEI_SERVICES, InstallPpi);
    sim::GuestAddress original(pei.memory().Read<uint64_t>(entry));
    sim::GuestAddress twice = pei.HostFunction(
        "Test.InstallPpiAfterARefusedList", [&pei, &refusals, list, original](sim::ServiceCall &c) {
          // The refused list goes in first and its status is kept; the module is then given only
          // the result of its own list, so it sees nothing unusual.
          refusals.push_back(pei.machine().Call(original, {c.arg(0), list.value}).value);
          return pei.machine().Call(original, {c.arg(0), c.arg(1)}).value;
        });
    pei.memory().Write<uint64_t>(entry, twice.value);
  }});
  ASSERT_TRUE(r.wake()) << r.Describe();
  // Two refusals, one ahead of BootScriptReplayed and one ahead of the end of PEI.
  EXPECT_EQ(refusals, (std::vector<EFI_STATUS>{EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER}));
  std::vector<std::string> installed;
  for (const EFI_GUID &g : r.seen().ppisInstalled) installed.push_back(sim::FormatGuid(g));
  // The fixture's record must hold what was really installed, not each list that was passed to
  // InstallPpi.
  EXPECT_EQ(installed, (std::vector<std::string>{
                           sim::FormatGuid(EFI_GUID(BOOT_SCRIPT_REPLAYED_PPI_GUID)),
                           sim::FormatGuid(EFI_GUID(EFI_PEI_END_OF_PEI_PHASE_PPI_GUID))}));
  for (const std::string &line : r.seen().story) {
    EXPECT_EQ(line.find(sim::FormatGuid(kRefused)), std::string::npos) << line;
  }
}

TEST(S3ResumeFailures, AnExecutorThatReturnsStopsAtTheStackSwitchAssertion) {
  // The change is made before dispatch, so it is there when the resume restores the lock box.
  S3Run r(S3Options{.beforeDispatch = [](S3Run &run) {
    // The executor's record, as its lock box saved it, names an entry that just returns.
    sim::GuestAddress returning =
        run.pei().HostFunction("Test.ReturningExecutor", [](sim::ServiceCall &) { return 0; });
    const sim::s3::LaidOutBox &context = run.platform().lockBoxes().boxes()[3];
    // Writes to the lock box's saved copy, since a change to the record itself would be
    // overwritten when the box is restored. The entry address is the first 8 bytes.
    run.pei().memory().Write<uint64_t>(sim::GuestAddress(context.copy), returning.value);
  }});
  EXPECT_EQ(r.outcome().kind, sim::OutcomeKind::Halted) << r.Describe();
  // The stack switch is not meant to come back, so the module has an always-false assertion behind
  // it. The pool failure stops with the same text.
  EXPECT_NE(r.outcome().assertion.find("((BOOLEAN)(0==1))"), std::string::npos) << r.Describe();
  // The fixture's own executor was replaced by the returning function and so must not have been
  // entered.
  EXPECT_FALSE(r.seen().executor.entered);
}

// A boot script stack whose top is not 16-byte aligned is refused before the
// switch: the module halts at its alignment check and the executor is never
// entered on a stack the calling convention forbids.
TEST(S3ResumeFailures, AnUnalignedExecutorStackHaltsBeforeTheSwitch) {
  for (uint64_t shortBy : {8u, 4u, 1u}) {
    S3Run r(S3Options{.beforeDispatch = [shortBy](S3Run &run) {
      for (const sim::s3::LaidOutBox &box : run.platform().lockBoxes().boxes()) {
        if (box.standard != sim::s3::StandardBox::AcpiS3Context) continue;
        // BootScriptStackSize, at offset 32 of the context the lock box restores.
        run.pei().memory().Write<uint64_t>(sim::GuestAddress(box.copy + 32),
                                           sim::s3::layout::kBootScriptStackSize - shortBy);
      }
    }});
    EXPECT_EQ(r.outcome().kind, sim::OutcomeKind::Halted) << shortBy << "\n" << r.Describe();
    EXPECT_NE(r.outcome().assertion.find("((UINTN)NewStack & (16 - 1)) == 0"), std::string::npos)
        << shortBy << ": " << r.Describe();
    EXPECT_FALSE(r.seen().executor.entered) << shortBy;
  }
}

TEST(S3ResumeFailures, ARealModeTransferThatReturnsGivesTheOsWakeErrorAndAHalt) {
  S3Run r(S3Options{.scenario = R"({"facs": {"waking_vector": "0x9A000", "x_waking_vector": 0}})",
                    .beforeResume = [](S3Run &run) {
                      // 0xC3 is the x86 near return. As the first byte of the transfer code it
                      // sends control straight back to the module.
                      run.pei().memory().Write<uint8_t>(
                          sim::GuestAddress(sim::s3::layout::kRealModeTransferCode), 0xC3);
                    }});
  EXPECT_EQ(r.outcome().kind, sim::OutcomeKind::Halted) << r.Describe();
  EXPECT_FALSE(r.wake());
  // The same last code as when the transfer address is missing: in both cases the wake did not
  // happen.
  EXPECT_EQ(r.seen().statusCodes.back(), (std::pair<uint32_t, uint32_t>{0x80000002, 0x03031004}));
}

}  // namespace
}  // namespace corvane::test
