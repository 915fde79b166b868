// SPDX-License-Identifier: BSD-2-Clause
// The debug channel of a real module image in the simulator: the recorder
// started without the router prints the failed status and its assertion line,
// then halts. The guard of the block port transfers runs on the real CPUID
// and RDMSR instructions here, and the console presence probe on the real
// port read.
#include <gtest/gtest.h>

#include "StatusFixture.h"

namespace corvane::test {
namespace {

constexpr uint32_t kSevStatusMsr = 0xC0010131;

// The processor as the guard sees it: leaf 1 ECX bit 31, the highest
// extended leaf, leaf 0x8000001F EAX bit 1; and the SEV status MSR, if set.
struct GuestCpu {
  bool hypervisor = true;
  uint32_t highestExtendedLeaf = 0x8000001F;
  bool sevSupported = true;
  std::optional<uint64_t> sevStatus;
};
const GuestCpu kBareCpu = {false, 0x8000001F, true, std::nullopt};

struct RecorderRun {
  sim::Outcome outcome;
  std::string console;
  unsigned probes = 0;
  uint64_t instructions = 0;
};

RecorderRun StartRecorderAlone(const GuestCpu &cpu, bool consolePresent = true) {
  sim::PeiConfig config;
  config.machine.debugConsolePresent = consolePresent;
  StatusSim s(config);
  sim::CpuidModel &cpuid = s.machine().cpuid();
  sim::CpuidResult leaf1 = cpuid.Get(1, 0);
  leaf1.ecx = cpu.hypervisor ? leaf1.ecx | (1u << 31) : leaf1.ecx & ~(1u << 31);
  cpuid.Set(1, leaf1);
  cpuid.Set(0x80000000, {.eax = cpu.highestExtendedLeaf});
  cpuid.Set(0x8000001F, {.eax = cpu.sevSupported ? 0x3u : 0x1u});
  if (cpu.sevStatus) s.machine().msrs().Set(kSevStatusMsr, *cpu.sevStatus);
  RecorderRun run;
  run.outcome = s.StartExpectingStop({kRecorderImage});
  run.console = s.machine().console().text();
  run.probes = s.machine().console().probeCount();
  run.instructions = s.machine().instructionCount();
  return run;
}

// What the recorder prints when the router's PPI is missing.
void ExpectNotFoundHalt(const RecorderRun &run, const std::string &where) {
  EXPECT_EQ(run.outcome.kind, sim::OutcomeKind::Halted) << where << ": " << run.outcome.Describe();
  EXPECT_TRUE(run.console.starts_with("\r\nASSERT_EFI_ERROR (Status = Not Found)\r\nASSERT "))
      << where << ": " << run.console;
  EXPECT_TRUE(run.console.ends_with("): !EFI_ERROR (Status)\r\n")) << where << ": " << run.console;
}

TEST(DebugChannelSim, GuardReadsTheSevStatusOnlyWhenItsFirstThreeTestsPass) {
  // The SEV status MSR is left unmodelled: a guard that reads it stops the
  // run with a fault naming it.
  struct GuardCase {
    const char *name;
    GuestCpu cpu;
    bool readsMsr;
  };
  const GuardCase cases[] = {
      {"bare processor", {false, 0x8000001F, true, std::nullopt}, false},
      {"no encryption leaf", {true, 0x8000001E, true, std::nullopt}, false},
      {"SEV not supported", {true, 0x8000001F, false, std::nullopt}, false},
      {"SEV supported under a hypervisor", {true, 0x8000001F, true, std::nullopt}, true},
  };
  for (const GuardCase &c : cases) {
    RecorderRun run = StartRecorderAlone(c.cpu);
    if (c.readsMsr) {
      EXPECT_EQ(run.outcome.kind, sim::OutcomeKind::Fault) << c.name;
      EXPECT_NE(run.outcome.detail.find("RDMSR of unmodelled MSR 0xc0010131"), std::string::npos)
          << c.name << ": " << run.outcome.detail;
      EXPECT_NE(run.outcome.detail.find("status-recorder.efi+0x"), std::string::npos)
          << c.name << ": " << run.outcome.detail;
    } else {
      ExpectNotFoundHalt(run, c.name);
    }
  }
}

TEST(DebugChannelSim, SevWithoutSevEsSendsTheSameTextOneOutAtATime) {
  RecorderRun block = StartRecorderAlone({.sevStatus = 0x3});     // SEV-ES on: string instruction
  RecorderRun unrolled = StartRecorderAlone({.sevStatus = 0x1});  // SEV alone: single transfers
  ExpectNotFoundHalt(block, "SEV-ES");
  ExpectNotFoundHalt(unrolled, "SEV");
  EXPECT_EQ(unrolled.console, block.console);
  // The two runs differ only in how the bytes leave: a loop of single port
  // writes costs several instructions per byte more than one repeated one.
  EXPECT_GE(unrolled.instructions, block.instructions + 2 * block.console.size())
      << "block " << block.instructions << ", unrolled " << unrolled.instructions;
}

TEST(DebugChannelSim, AbsentConsoleIsProbedOnceAndTheAssertionStillHalts) {
  RecorderRun run = StartRecorderAlone(kBareCpu, /*consolePresent=*/false);
  EXPECT_EQ(run.outcome.kind, sim::OutcomeKind::Halted) << run.outcome.Describe();
  EXPECT_EQ(run.console, "");
  EXPECT_EQ(run.probes, 1u);

  RecorderRun present = StartRecorderAlone(kBareCpu);
  EXPECT_EQ(present.probes, 1u) << "a message and an assertion line, one probe";
}

}  // namespace
}  // namespace corvane::test
