// SPDX-License-Identifier: BSD-2-Clause
// The whole resume path of the real image, from S3RestoreConfig2 to the
// waking vector, read from the processor at each hand-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <string_view>

#include "Guid/S3Resume.h"
#include "Ppi/EndOfPeiPhase.h"
#include "S3Fixture.h"
#include "sleep-resume/S3ResumeRecords.h"
#include "core/Guid.h"
#include "s3/S3Layout.h"

namespace corvane::test {
namespace {

using sim::ApicMode;
using sim::InterruptCommand;
namespace layout = sim::s3::layout;

// Bits of CR0 (PE is bit 0, PG bit 31) and of EFER (LME is bit 8, LMA bit 10). The tests mask with
// a pair and compare, which checks set and clear bits together.
constexpr uint64_t kPe = 1, kPg = 1ull << 31;
constexpr uint64_t kLme = 1 << 8, kLma = 1 << 10;
// Used in two roles: as the GUID of a PPI that is installed and as that of the first message sent
// to SMM.
constexpr EFI_GUID kInitDone = S3_SMM_INIT_DONE_GUID;
constexpr EFI_GUID kEndOfS3 = END_OF_S3_RESUME_GUID;
constexpr EFI_GUID kReplayed = BOOT_SCRIPT_REPLAYED_PPI_GUID;
constexpr EFI_GUID kEndOfPei = EFI_PEI_END_OF_PEI_PHASE_PPI_GUID;

// Turns GUIDs into text, so that whole lists can be compared in order and a mismatch prints
// something readable.
std::vector<std::string> Names(const std::vector<EFI_GUID> &guids) {
  std::vector<std::string> names;
  for (const EFI_GUID &g : guids) names.push_back(sim::FormatGuid(g));
  return names;
}
// The conversion to a vector selects the overload above; passing guids on unchanged would call
// this function again without end.
std::vector<std::string> Names(std::initializer_list<EFI_GUID> guids) {
  return Names(std::vector<EFI_GUID>(guids));
}

// Writes each recorded SMRAM call as "open 0", or "open 3 fails" when its status is not zero.
// EveryRegion builds its expectation in the same wording, so the two have to change together.
std::vector<std::string> SmramCalls(const S3Run &r) {
  std::vector<std::string> calls;
  for (const sim::s3::SmramCall &c : r.seen().smram)
    calls.push_back(c.op + " " + std::to_string(c.index) + (c.status ? " fails" : ""));
  return calls;
}

// Open, Close and Lock each walk the regions until the first index past them fails.
std::vector<std::string> EveryRegion(std::initializer_list<const char *> ops, int regions) {
  std::vector<std::string> calls;
  for (const char *op : ops) {
    // Runs one past the last region: for two regions "open" gives "open 0", "open 1" and "open 2
    // fails".
    for (int i = 0; i <= regions; ++i)
      calls.push_back(std::string(op) + " " + std::to_string(i) + (i == regions ? " fails" : ""));
  }
  return calls;
}

// Checks the state the 32-bit vector must be entered in: flat protected mode code, paging and long
// mode off, interrupts off. The assertion on the wake leaves only this helper, so a calling test
// goes on after a failure here.
void ExpectProtectedModeWake(const S3Run &r, uint64_t vector) {
  ASSERT_TRUE(r.wake()) << r.Describe();
  const sim::s3::Wake w = *r.wake();
  EXPECT_EQ(w.mode, "protected32");
  EXPECT_EQ(w.vector, vector);
  EXPECT_EQ(w.cs, RESUME_GDT_CODE32_SELECTOR);
  EXPECT_EQ(w.csBits, 32u);
  EXPECT_EQ(w.cr0 & (kPe | kPg), kPe);
  EXPECT_EQ(w.efer & (kLme | kLma), 0u);
  EXPECT_FALSE(w.interrupts);
  EXPECT_EQ(w.esp % 16, 0u) << "the top of WakeStack";
  EXPECT_LT(w.esp, 1ull << 32);
}

// An empty scenario has no SMM part. The resume must then skip everything that belongs to SMM,
// namely the resume code, SMRAM calls, messages and SMIs, and still run the boot script executor
// before the wake.
TEST(S3Resume, WithoutSmmWakesTheThirtyTwoBitVectorInProtectedModeWithPagingOff) {
  S3Run r("{}");
  ExpectProtectedModeWake(r, layout::kWakingVector32);
  const sim::s3::ExecutorVisit &e = r.seen().executor;
  ASSERT_TRUE(e.entered);
  EXPECT_TRUE(e.problems.empty()) << r.Describe();
  EXPECT_EQ(e.state.mode, "long64");
  EXPECT_EQ(e.returnCs, 0x10);
  EXPECT_TRUE(e.idtrCurrent);
  EXPECT_EQ(e.context1, layout::kAcpiS3Context);
  EXPECT_FALSE(r.seen().smmResume.entered);
  EXPECT_TRUE(r.seen().smram.empty());
  EXPECT_TRUE(r.seen().smmMessages.empty());
  EXPECT_TRUE(r.platform().apicCommands().empty()) << "no SMI without the SMRAM descriptor HOB";
  // The list is complete and in order: without SMM, S3SmmInitDone is not among the installed PPIs.
  EXPECT_EQ(Names(r.seen().ppisInstalled), Names({kReplayed, kEndOfPei}));
  // Both in-place boxes were restored before the executor ran: the story
  // names them, at their ranges, by the time it was entered.
  const std::vector<std::string> &story = r.seen().story;
  // Gives the index of the first story line that begins with the text, or story.size() when there
  // is none. A result below size() therefore means found, and one equal to size() means absent.
  auto lineOf = [&](std::string_view start) {
    return static_cast<size_t>(
        std::find_if(story.begin(), story.end(),
                     [&](const std::string &line) { return line.starts_with(start); }) -
        story.begin());
  };
  const size_t restoredAt = lineOf("lock boxes restored in place: ");
  ASSERT_LT(restoredAt, story.size()) << r.Describe();
  EXPECT_LT(restoredAt, lineOf("boot script executor entered")) << r.Describe();
  EXPECT_EQ(lineOf("not restored: "), story.size()) << r.Describe();
  size_t inPlace = 0;
  for (const sim::s3::LaidOutBox &b : r.platform().lockBoxes().boxes()) {
    if (!b.restoresInPlace()) continue;
    ++inPlace;
    // The next line dereferences this optional, so a box that is not one of the standard ones must
    // stop the test first.
    ASSERT_TRUE(b.standard);
    std::string named = fmt::format("{} at 0x{:x} ({} bytes)",
                                    sim::s3::StandardBoxName(*b.standard), b.from, b.size);
    EXPECT_NE(story[restoredAt].find(named), std::string::npos) << story[restoredAt];
  }
  // Keeps the loop above from passing without having compared a single box.
  EXPECT_EQ(inPlace, 2u);
  // And they are still in place at the end.
  for (size_t i = 0; i < r.platform().lockBoxes().boxes().size(); ++i) {
    if (r.platform().lockBoxes().boxes()[i].inPlace) {
      EXPECT_TRUE(r.platform().lockBoxes().Restored(i));
    }
  }
  EXPECT_TRUE(r.Printed("Enter S3 PEIM\r\n"));
  EXPECT_TRUE(r.Printed("transfer control to Standalone Boot Script Executor\r\n"));
}

// Follows the 64-bit SMM path through all its hand-overs: the state the SMM code is entered with,
// the context it is given to return with, the two SMIs, the SMRAM calls, the messages and the
// PPIs.
TEST(S3Resume, Smm64ResumeCodeRunsInLongModeOnItsOwnPageTablesAndComesBack) {
  S3Run r(R"({"smm": {"signature": "SMMS3_64"}, "apic": {"id": 3}})");
  ExpectProtectedModeWake(r, layout::kWakingVector32);
  const sim::s3::SmmResumeVisit &s = r.seen().smmResume;
  ASSERT_TRUE(s.entered) << r.Describe();
  EXPECT_TRUE(s.problems.empty()) << r.Describe();
  EXPECT_EQ(s.state.mode, "long64");
  EXPECT_EQ(s.state.cs, RESUME_GDT_CODE64_SELECTOR);
  EXPECT_EQ(s.state.cr3, layout::kSmmPageTables);
  EXPECT_EQ(s.arg1, layout::kAcpiS3Context);
  EXPECT_EQ(s.returnContext1, layout::kAcpiS3Context);
  EXPECT_EQ(s.returnContext2, layout::kExecutorRecord);
  EXPECT_EQ(s.returnStackPointer % 16, 0u);

  // In both commands 0x4200 asks for an SMI (0x200) with the level asserted (0x4000). The first
  // adds 0xC0000, the shorthand for all processors but the sender, so its destination stays 0; the
  // second has no shorthand and needs the APIC ID, here 3.
  EXPECT_EQ(r.platform().apicCommands(),
            (std::vector<InterruptCommand>{{ApicMode::XApic, 0x000C4200, 0},
                                           {ApicMode::XApic, 0x00004200, 3}}));
  // Three regions give four calls for each operation, the fourth failing, and no operation starts
  // before the previous one has gone through its regions.
  EXPECT_EQ(SmramCalls(r), EveryRegion({"open", "close", "lock"}, 3));
  // Stops the test if a message is missing, since the next lines index both.
  ASSERT_EQ(r.seen().smmMessages.size(), 2u);
  EXPECT_EQ(sim::FormatGuid(r.seen().smmMessages[0].guid), sim::FormatGuid(kInitDone));
  EXPECT_EQ(sim::FormatGuid(r.seen().smmMessages[1].guid), sim::FormatGuid(kEndOfS3));
  // Neither message carries data: the length field is 0 and the 24 bytes are a 16-byte GUID plus
  // the 8-byte length.
  for (const sim::s3::SmmMessage &m : r.seen().smmMessages) {
    EXPECT_EQ(m.messageLength, 0u);
    EXPECT_EQ(m.size, 24u);
  }
  // Compared with the run without SMM, S3SmmInitDone is added at the front; the other two keep
  // their order.
  EXPECT_EQ(Names(r.seen().ppisInstalled), Names({kInitDone, kReplayed, kEndOfPei}));
  EXPECT_TRUE(r.Printed("Close all SMRAM regions before executing boot script\n"));
  EXPECT_TRUE(r.Printed("Lock all SMRAM regions before executing boot script\n"));
}

TEST(S3Resume, Smm32ResumeCodeRunsInProtectedModeAndTheSixteenBitVectorInRealMode) {
  // With x_waking_vector 0 the resume falls back to waking_vector, which is entered in real mode.
  S3Run r(R"({"smm": {"signature": "SMMS3_32"},
              "facs": {"waking_vector": "0x9A010", "x_waking_vector": 0}})");
  const sim::s3::SmmResumeVisit &s = r.seen().smmResume;
  ASSERT_TRUE(s.entered) << r.Describe();
  EXPECT_TRUE(s.problems.empty()) << r.Describe();
  EXPECT_EQ(s.state.mode, "protected32");
  EXPECT_EQ(s.state.cs, RESUME_GDT_CODE32_SELECTOR);
  EXPECT_EQ(s.state.csBits, 32u);
  EXPECT_EQ(s.state.cr0 & (kPe | kPg), kPe);
  // A 32-bit call with two stack arguments uses 12 bytes: two 4-byte arguments and a 4-byte return
  // address.
  EXPECT_EQ(s.state.sp, s.stackTop - 12);
  EXPECT_EQ(s.arg1, layout::kAcpiS3Context);
  EXPECT_EQ(s.arg2, 0u);

  ASSERT_TRUE(r.wake()) << r.Describe();
  const sim::s3::Wake w = *r.wake();
  EXPECT_EQ(w.mode, "real16");
  EXPECT_EQ(w.vector, 0x9A010u);
  // For 0x9A010 the segment is 0x9A01 and the offset 0.
  EXPECT_EQ(w.cs, 0x9A01) << "segment = vector >> 4, offset = vector & 0xF";
  EXPECT_EQ(w.csBits, 16u);
  EXPECT_EQ(w.cr0 & (kPe | kPg), 0u);
  EXPECT_EQ(w.efer & (kLme | kLma), 0u);
  EXPECT_FALSE(w.interrupts);
  EXPECT_EQ(w.esp, sim::s3::RealModeTransfer::wakeStack());
  EXPECT_TRUE(r.seen().realModeTransfer.entered);
  // The real-mode transfer must have been given the same vector the processor finally arrived at,
  // with 0 as its second argument.
  EXPECT_EQ(r.seen().realModeTransfer.vector, 0x9A010u);
  EXPECT_EQ(r.seen().realModeTransfer.second, 0u);
  EXPECT_TRUE(r.Printed("Transfer to 16bit OS waking vector - 9A010"));
}

// A signature that is neither SMMS3_32 nor SMMS3_64 skips only the jump into SMM resume code.
// SMRAM is still opened, closed and locked, and both SMIs are still sent.
TEST(S3Resume, UnknownSmmSignatureOpensSmramPrintsTheRecordAndGoesOnWithoutSmmCode) {
  S3Run r(R"({"smm": {"signature": "SMMS3_16", "regions": 2}})");
  ExpectProtectedModeWake(r, layout::kWakingVector32);
  EXPECT_FALSE(r.seen().smmResume.entered);
  EXPECT_EQ(SmramCalls(r), EveryRegion({"open", "close", "lock"}, 2));
  EXPECT_EQ(r.platform().apicCommands().size(), 2u);
  EXPECT_TRUE(r.Printed("SMM S3 Signature                = "));
  EXPECT_TRUE(r.Printed("SMM S3 Smst                     = "));
  // Read after the run: the return fields have been filled in although no SMM code was there to
  // use them. The entry point is only required to be non-zero, while the two contexts have known
  // addresses.
  auto record =
      r.pei().memory().Read<SmmS3ResumeRecord>(sim::GuestAddress(layout::kSmmResumeRecord));
  uint64_t context1 = record.ReturnContext1, context2 = record.ReturnContext2;
  uint64_t entryPoint = record.ReturnEntryPoint;
  EXPECT_EQ(context1, layout::kAcpiS3Context);
  EXPECT_EQ(context2, layout::kExecutorRecord);
  EXPECT_NE(entryPoint, 0u);
}

// One local APIC setup, given as the JSON text that goes into the scenario under "apic", and the
// exact commands expected from it.
struct ApicCase {
  const char *name;
  const char *apic;
  std::vector<InterruptCommand> commands;
};

// The same two SMIs must go out whichever mode the APIC is in. The x2APIC case uses ID 0x105,
// which needs nine bits, so a destination cut to eight bits would show up as 5.
TEST(S3Resume, SmisGoThroughTheLocalApicOfTheModeItIsIn) {
  const ApicCase cases[] = {
      {"xAPIC", R"({"id": 5})", {{ApicMode::XApic, 0x000C4200, 0}, {ApicMode::XApic, 0x4200, 5}}},
      {"xAPIC with a pending delivery status",
       R"({"id": 1, "delivery_pending_reads": 3})",
       {{ApicMode::XApic, 0x000C4200, 0}, {ApicMode::XApic, 0x4200, 1}}},
      {"x2APIC with a 32-bit ID",
       R"({"mode": "x2apic", "id": "0x105"})",
       {{ApicMode::X2Apic, 0x000C4200, 0}, {ApicMode::X2Apic, 0x4200, 0x105}}},
      {"family 5: no IA32_APIC_BASE, xAPIC at the default base",
       R"({"family": 5, "id": 2})",
       {{ApicMode::XApic, 0x000C4200, 0}, {ApicMode::XApic, 0x4200, 2}}},
  };
  for (const ApicCase &c : cases) {
    S3Run r(std::string(R"({"smm": {}, "apic": )") + c.apic + "}");
    EXPECT_TRUE(r.wake()) << c.name << "\n" << r.Describe();
    EXPECT_EQ(r.platform().apicCommands(), c.commands) << c.name;
  }
  // Each xAPIC send waits for the delivery status before and after it.
  S3Run pending(R"({"smm": {}, "apic": {"delivery_pending_reads": 3}})");
  ASSERT_TRUE(pending.wake()) << pending.Describe();
  // Two sends with three pending reads each give at least six reads of the low half. It is a lower
  // bound because reads that find the status idle count too.
  EXPECT_GE(pending.pei().machine().apic().icrLowReads(), 2u * 3u);
}

// The initial ID 0x100 is one above the 0xff the assertion allows, while the current ID is a valid
// 1, so the halt shows that the module looks at the initial one.
TEST(S3Resume, AnXApicWhoseInitialIdNeedsMoreThanEightBitsStopsAtTheIdAssertion) {
  S3Run r(R"({"smm": {}, "apic": {"id": 1, "initial_id": "0x100"}})");
  EXPECT_EQ(r.outcome().kind, sim::OutcomeKind::Halted) << r.Describe();
  EXPECT_NE(r.outcome().assertion.find("ApicId <= 0xff"), std::string::npos) << r.Describe();
  // The broadcast went out; the SMI to this processor could not be addressed.
  EXPECT_EQ(r.platform().apicCommands(),
            (std::vector<InterruptCommand>{{ApicMode::XApic, 0x000C4200, 0}}));
}

// Adds a second descriptor HOB before dispatch that points to a decoy record marked as 32-bit. A
// wake with the SMM code entered in long64 shows that the record of the first HOB was used.
TEST(S3Resume, OnlyTheFirstSmramDescriptorHobCounts) {
  S3Run r(S3Options{
      .scenario = R"({"smm": {"signature": "SMMS3_64"}})", .beforeDispatch = [](S3Run &run) {
        // A second HOB whose record would send the processor to address 0.
        sim::GuestAddress decoy = run.pei().memory().Allocate(sizeof(SmmS3ResumeRecord));
        SmmS3ResumeRecord record{};
        record.Signature = SMM_S3_RESUME_SMM_32;
        run.pei().memory().Write(decoy, record);
        // The descriptor's CpuStart is how a resume record is found, so this aims the second HOB
        // at the decoy.
        EFI_MMRAM_DESCRIPTOR d{.CpuStart = decoy.value};
        run.pei().CreateGuidHob(EFI_GUID(ACPI_S3_POINTER_GUID),
                                std::span(reinterpret_cast<const uint8_t *>(&d), sizeof(d)));
      }});
  ExpectProtectedModeWake(r, layout::kWakingVector32);
  EXPECT_EQ(r.seen().smmResume.state.mode, "long64");
}

// The interrupt flag at each hand-over when S3RestoreConfig2 is called with
// it set: the 64-bit hand-overs (SMM resume code, executor) get the state the
// GDT load found back, the 32-bit SMM call and every wake get it clear. The
// 32-bit SMM code returns with interrupts off, so the executor after it keeps
// them off. A caller with interrupts off shows off everywhere.
struct InterruptCase {
  const char *name;
  const char *scenario;
  bool called;
  std::optional<bool> smmResume;  // none: no SMM resume code runs
  bool executor;
  const char *wakeMode;
};

TEST(S3Resume, TheCallersInterruptFlagIsRestoredOnlyWhereTheHandOverStaysInLongMode) {
  // The cases separate the causes. On with no SMM or 64-bit SMM stays on into the executor; on
  // with 32-bit SMM is off in the SMM code and in the executor after it; off with 64-bit SMM shows
  // that nothing turns the flag on by itself.
  const InterruptCase cases[] = {
      {"no SMM, interrupts on", R"({"interrupts": true})", true, std::nullopt, true, "protected32"},
      {"64-bit SMM, interrupts on", R"({"interrupts": true, "smm": {"signature": "SMMS3_64"}})",
       true, true, true, "protected32"},
      {"32-bit SMM and a 16-bit wake, interrupts on",
       R"({"interrupts": true, "smm": {"signature": "SMMS3_32"},
           "facs": {"waking_vector": "0x9A010", "x_waking_vector": 0}})",
       true, false, false, "real16"},
      {"64-bit SMM, interrupts off", R"({"interrupts": false, "smm": {"signature": "SMMS3_64"}})",
       false, false, false, "protected32"},
  };
  for (const InterruptCase &c : cases) {
    SCOPED_TRACE(c.name);
    S3Run r(c.scenario);
    ASSERT_TRUE(r.wake()) << r.Describe();
    EXPECT_EQ(r.wake()->mode, c.wakeMode);
    EXPECT_FALSE(r.wake()->interrupts) << r.Describe();
    EXPECT_EQ(r.platform().calledWithInterrupts(), c.called);
    const sim::s3::SmmResumeVisit &s = r.seen().smmResume;
    // An empty optional is itself an expectation: the SMM code must not have been entered.
    EXPECT_EQ(s.entered, c.smmResume.has_value());
    // The state means something only after a visit, so it is compared only when one was expected
    // and took place.
    if (c.smmResume && s.entered) {
      EXPECT_EQ(s.state.interrupts, *c.smmResume) << r.Describe();
    }
    ASSERT_TRUE(r.seen().executor.entered);
    EXPECT_EQ(r.seen().executor.state.interrupts, c.executor) << r.Describe();
  }
}

// Changes only the host bridge and expects the same wake state, with the SMM resume code entered
// on the way.
TEST(S3Resume, AQ35PlatformResumesAsThe440fxDoes) {
  S3Run r(S3Options{.scenario = R"({"smm": {}})", .hostBridge = sim::HostBridge::Q35});
  ExpectProtectedModeWake(r, layout::kWakingVector32);
  EXPECT_TRUE(r.seen().smmResume.entered);
}

// Reads the recorder's log from guest memory after the wake. The pairs of type and value are
// compared oldest first as a whole list, so an extra code or a swapped order fails.
TEST(S3Resume, StatusCodesReachTheRecorderInOrder) {
  S3Run r(S3Options{.scenario = R"({"smm": {}})", .withStatusModules = true});
  ASSERT_TRUE(r.wake()) << r.Describe();
  std::optional<sim::StatusCodeLogView> log = sim::ReadStatusCodeLog(r.pei());
  ASSERT_TRUE(log);
  std::vector<std::pair<uint32_t, uint32_t>> codes;
  for (const sim::StatusCodeRecord &rec : log->OldestFirst())
    codes.emplace_back(rec.type, rec.value);
  EXPECT_EQ(codes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x00000001, 0x03031005},
                                                               {0x00000001, 0x03031006}}));
}

}  // namespace
}  // namespace corvane::test
