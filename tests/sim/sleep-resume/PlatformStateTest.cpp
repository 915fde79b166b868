// SPDX-License-Identifier: BSD-2-Clause
// What the real image leaves in the platform, as the simulator's records of
// it show: the PM timer's programming at the module's entry (a block whose
// decoding is on is left alone, the base register keeps its bits outside the
// base field, 0xCF8 holds afterwards what it held before, an unknown host
// bridge is named in four hex digits before the module halts), the xAPIC
// interrupt command's high half after the SMIs, and the lock box messages
// that are verbose and so never reach the console.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "S3Fixture.h"

namespace corvane::test {
namespace {

using sim::HostBridge;

struct PmBlock {
  unsigned device, function, base, enable;
  uint32_t mask, orValue;
  uint8_t enableBit;
};
constexpr PmBlock kPiix4 = {1, 3, 0x40, 0x80, 0xFFFF003F, 0xB000, 0x01};
constexpr PmBlock kIch9 = {31, 0, 0x40, 0x44, 0xFFFF007F, 0x0600, 0x80};

bool WroteAny(const sim::PciConfig &pci) {
  for (const sim::PciConfig::Access &a : pci.accesses())
    if (a.write) return true;
  return false;
}

TEST(PmTimer, ProgramsTheBaseKeepingOtherBitsOrLeavesAnEnabledBlockAlone) {
  struct Case {
    const char *name;
    HostBridge bridge;
    PmBlock block;
    uint32_t baseBefore;
    bool enabledBefore;
  };
  const Case kCases[] = {
      {"440FX, bits outside the base field", HostBridge::I440fx, kPiix4, 0x5A5A0025, false},
      {"Q35, bits outside the base field", HostBridge::Q35, kIch9, 0xA5A5FF41, false},
      {"440FX, decoding on at another base", HostBridge::I440fx, kPiix4, 0x0000C001, true},
      {"Q35, decoding on at another base", HostBridge::Q35, kIch9, 0x00000C01, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const PmBlock b = c.block;
    S3Options options{.hostBridge = c.bridge};
    options.beforeDispatch = [&](S3Run &run) {
      sim::PciConfig &pci = run.pei().machine().pci();
      pci.Write(0, b.device, b.function, b.base, 4, c.baseBefore);
      if (c.enabledBefore) pci.Write(0, b.device, b.function, b.enable, 1, b.enableBit);
    };
    S3Run run(options);
    sim::PciConfig &pci = run.pei().machine().pci();
    const uint32_t before = pci.Read(0, b.device, b.function, b.base, 4);
    if (c.enabledBefore) {
      EXPECT_FALSE(WroteAny(pci)) << run.Describe();
      EXPECT_EQ(before, c.baseBefore);
      continue;
    }
    ASSERT_TRUE(WroteAny(pci)) << run.Describe();
    EXPECT_EQ(before, (c.baseBefore & b.mask) | b.orValue) << std::hex << before;
    EXPECT_EQ(pci.Read(0, b.device, b.function, b.enable, 1) & b.enableBit, b.enableBit);
  }
}

TEST(PmTimer, EveryAccessLeavesTheAddressPortAsItWas) {
  constexpr uint32_t kFound = 0x8000FA10;  // another driver's address, enable bit set
  S3Options options;
  options.beforeDispatch = [](S3Run &run) { run.pei().machine().pci().Out(0xCF8, 4, kFound); };
  S3Run run(options);
  const sim::PciConfig &pci = run.pei().machine().pci();
  EXPECT_EQ(pci.addressRegister(), kFound) << std::hex << pci.addressRegister();
  // The module read the device ID and programmed both registers on the way.
  EXPECT_GE(pci.accesses().size(), 5u) << run.Describe();
}

TEST(PmTimer, AnUnknownHostBridgeIsNamedInFourHexDigitsAndHalts) {
  S3Options options;
  options.beforeDispatch = [](S3Run &run) {
    sim::PciConfig::Function *host = run.pei().machine().pci().Find(0, 0, 0);
    host->space[2] = 0x23;  // device ID 0x0123
    host->space[3] = 0x01;
  };
  S3Run run(options);
  EXPECT_EQ(run.outcome().kind, sim::OutcomeKind::Halted) << run.Describe();
  EXPECT_TRUE(run.Printed("AcpiTimerLibConstructor: Unknown Host Bridge Device ID: 0x0123\n"))
      << run.console();
  EXPECT_FALSE(WroteAny(run.pei().machine().pci()));
}

TEST(ResumePlatformState, AnXApicSendLeavesTheCommandHighHalfAsItFoundIt) {
  constexpr uint32_t kFound = 0x7F000000;  // another processor's destination
  S3Options options{.scenario = R"({"smm": {}, "apic": {"id": 5}})"};
  options.beforeResume = [](S3Run &run) {
    run.pei().machine().apic().Write(sim::LocalApic::kIcrHigh, 4, kFound);
  };
  S3Run run(options);
  ASSERT_TRUE(run.wake()) << run.Describe();
  const sim::LocalApic &apic = run.pei().machine().apic();
  ASSERT_EQ(apic.commands().size(), 2u);
  EXPECT_EQ(apic.commands()[1].destination, 5u);  // the send itself went to the processor
  EXPECT_EQ(run.pei().machine().apic().Read(sim::LocalApic::kIcrHigh, 4), kFound);
}

TEST(ResumePlatformState, LockBoxRestoresPrintNothingOnTheConsole) {
  S3Run run(R"({"smm": {}})");
  ASSERT_TRUE(run.wake()) << run.Describe();
  EXPECT_EQ(run.console().find("RestoreLockBox"), std::string::npos) << run.console();
  EXPECT_EQ(run.console().find("RestoreAllLockBoxInPlace"), std::string::npos) << run.console();
}

}  // namespace
}  // namespace corvane::test
