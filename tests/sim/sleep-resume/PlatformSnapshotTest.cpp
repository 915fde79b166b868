// SPDX-License-Identifier: BSD-2-Clause
// The S3 platform's snapshot: taken after dispatch, a restore makes the next
// resume of the real image run as the first did, also after a resume that
// went elsewhere (another vector, another processor mode, other SMIs,
// another ending).
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "S3Fixture.h"
#include "s3/S3Layout.h"

namespace corvane::test {
namespace {

namespace layout = sim::s3::layout;

// What a resume shows from outside.
std::string Observed(S3Run &r) {
  const sim::Machine &m = r.pei().machine();
  const std::optional<sim::s3::Wake> w = r.wake();
  return fmt::format(
      "outcome {}\nwake {}\ninstructions {} ({} in the resume)\nAPIC commands {}\nMSR writes {}\n"
      "PCI accesses {}\nSMRAM calls {}\nstory:\n{}\nconsole:\n{}",
      r.outcome().Describe(), w ? fmt::format("{} 0x{:x} {}", w->mode, w->vector, w->esp) : "none",
      m.instructionCount(), r.platform().resumeInstructions(), r.platform().apicCommands().size(),
      r.pei().machine().msrs().writes().size(), r.pei().machine().pci().accesses().size(),
      r.seen().smram.size(), fmt::join(r.seen().story, "\n"), r.console());
}

TEST(S3PlatformSnapshot, ARestoreGivesTheFirstResumeAgain) {
  const char *kScenarios[] = {
      R"({"apic": {"mode": "x2apic", "id": "0x105"}, "smm": {"signature": "SMMS3_64"},
          "facs": {"waking_vector": "0x9A000", "x_waking_vector": "0xC50000"}})",
      R"({"smm": {"signature": "SMMS3_32"},
          "facs": {"waking_vector": "0x9A000", "x_waking_vector": 0}})",
      R"({"pool_fails": true})",
  };
  for (const char *scenario : kScenarios) {
    S3Run r(S3Options{.scenario = scenario,
                      .withStatusModules = true,
                      .beforeResume = [](S3Run &run) { run.platform().TakeSnapshot(); }});
    const std::string first = Observed(r);
    ASSERT_GT(r.platform().RestoreSnapshot(), 0u) << scenario;
    // Elsewhere from the snapshot: the first box's GUID changed (the module
    // stops at its lookup), then the X vector gone (a 16-bit wake where there
    // was a 32-bit one).
    sim::GuestMemory &mem = r.pei().memory();
    mem.Write<uint8_t>(sim::GuestAddress(LOCK_BOX_FIRST_SLOT_ADDRESS), 0);
    r.platform().Resume();
    EXPECT_EQ(r.outcome().kind, sim::OutcomeKind::Halted) << scenario;
    EXPECT_NE(Observed(r), first) << scenario;
    r.platform().RestoreSnapshot();
    mem.Write<uint64_t>(sim::GuestAddress(layout::kFacs + 24), 0);
    r.platform().Resume();
    r.platform().RestoreSnapshot();
    r.platform().Resume();
    EXPECT_EQ(Observed(r), first) << scenario;
  }
}

}  // namespace
}  // namespace corvane::test
