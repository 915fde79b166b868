// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include "ProbeFixture.h"

namespace corvane::test {
namespace {

using sim::ApicMode;
using sim::GuestAddress;
using sim::InterruptCommand;
using sim::OutcomeKind;

constexpr uint64_t kApicBase = 0xFEE00000;

// An x2APIC command is one 64-bit MSR write, with the destination in the upper half and the
// command in the lower: 0x0000123400004200 is recorded as command 0x4200 to destination 0x1234.
TEST(LocalApic, RecordsEveryX2ApicCommandInOrder) {
  ProbeMachine p({.apic = {.x2apic = true, .id = 0x1234}});
  EXPECT_EQ(p.Call("ReadMsr", {0x1B}).value, kApicBase | 0xD00);  // EN, EXTD, BSP
  // In x2APIC mode the ID fills the whole register; the xAPIC page, read in the tests below, holds
  // it in bits 31:24.
  EXPECT_EQ(p.Call("ReadMsr", {0x802}).value, 0x1234u);
  for (uint64_t value : {0x00000000000C4200ull, 0x0000123400004200ull, 0x00000007000000FEull})
    ASSERT_TRUE(p.Call("WriteMsr", {0x830, value}).returned) << p.machine.outcome().Describe();
  EXPECT_EQ(p.machine.apic().commands(),
            (std::vector<InterruptCommand>{{ApicMode::X2Apic, 0x000C4200, 0},
                                           {ApicMode::X2Apic, 0x00004200, 0x1234},
                                           {ApicMode::X2Apic, 0x000000FE, 7}}));
  // The log holds the three commands only; the two MSR reads above leave nothing in it.
  EXPECT_EQ(p.machine.msrs().writes().size(), 3u);
}

TEST(LocalApic, XApicSendWaitsWhileTheDeliveryStatusIsHeld) {
  ProbeMachine p({.apic = {.id = 3, .deliveryPendingReads = 4}});
  // Register 0x310 is the high half of the command register, which holds the destination. A value
  // of its own lets the last line show that the send puts it back.
  p.machine.apic().Write(0x310, 4, 0x5A000000);  // what the high half held before
  EXPECT_EQ(p.Call("MmioRead", {kApicBase + 0x20}).value, 3u << 24);
  sim::GuestCallResult r = p.Call("XApicSend", {kApicBase, 0x00004200, 0x21});
  ASSERT_TRUE(r.returned) << p.machine.outcome().Describe();
  EXPECT_EQ(r.value, 4u);  // the wait after the send turned once per pending read
  // Six reads of the low half: four that find the delivery pending, and two more around them that
  // do not.
  EXPECT_EQ(p.machine.apic().icrLowReads(), 1u + 4u + 1u);
  EXPECT_EQ(p.machine.apic().commands(),
            (std::vector<InterruptCommand>{{ApicMode::XApic, 0x00004200, 0x21}}));
  EXPECT_EQ(p.Call("MmioRead", {kApicBase + 0x310}).value, 0x5A000000u);
}

// One access that the APIC's mode forbids. Message need only be a part of the fault's detail, as
// it is looked up with find.
struct WrongModeCase {
  const char *name;
  sim::LocalApicConfig apic;
  const char *function;
  std::vector<uint64_t> args;
  const char *message;
};

TEST(LocalApic, RegistersOfTheOtherModeFault) {
  const WrongModeCase cases[] = {
      {"x2APIC MSR in xAPIC mode",
       {},
       "WriteMsr",
       {0x830, 0x4200},
       "WRMSR of x2APIC register MSR 0x830 while the local APIC is in xAPIC mode"},
      {"xAPIC page in x2APIC mode",
       {.x2apic = true},
       "MmioRead",
       {kApicBase + 0x20},
       "read of xAPIC register 0xfee00020 while the local APIC is in x2APIC mode"},
      {"disabled APIC",
       {.enabled = false},
       "ReadMsr",
       {0x802},
       "RDMSR of x2APIC register MSR 0x802 while the local APIC is disabled"},
  };
  for (const WrongModeCase &c : cases) {
    // A new machine for each case, so the outcome read below comes from this access alone.
    ProbeMachine p({.apic = c.apic});
    EXPECT_FALSE(p.machine.Call(p.Fn(c.function), std::span<const uint64_t>(c.args)).returned)
        << c.name;
    EXPECT_EQ(p.machine.outcome().kind, OutcomeKind::Fault) << c.name;
    EXPECT_NE(p.machine.outcome().detail.find(c.message), std::string::npos)
        << c.name << ": " << p.machine.outcome().detail;
  }
}

TEST(LocalApic, BaseMsrMovesTheRegisterPage) {
  ProbeMachine p({.apic = {.base = 0xFEC00000, .id = 9}});
  EXPECT_EQ(p.Call("ReadMsr", {0x1B}).value, 0xFEC00900u);
  EXPECT_EQ(p.Call("MmioRead", {0xFEC00020}).value, 9u << 24);
  // The low bits 0x900 keep the APIC enabled and marked as the boot processor while the base
  // moves; config() gives the base without them.
  ASSERT_TRUE(p.Call("WriteMsr", {0x1B, 0xFED00900}).returned);
  EXPECT_EQ(p.machine.apic().config().base, 0xFED00000u);
  EXPECT_EQ(p.Call("MmioRead", {0xFED00020}).value, 9u << 24);
  EXPECT_FALSE(p.Call("MmioRead", {0xFEC00020}).returned);  // nothing there any more
}

TEST(Cpuid, LeavesWithSubleavesAnswerEachSubleafApart) {
  ProbeMachine p;
  sim::CpuidModel &cpuid = p.machine.cpuid();
  cpuid.SetHighestLeaf(0x1F);
  cpuid.SetFamily(5);
  cpuid.SetInitialApicId(0x42);
  cpuid.Set(0xB, 0, {.eax = 1, .ebx = 1, .ecx = 0x100, .edx = 0x1000});
  cpuid.Set(0xB, 1, {.eax = 4, .ebx = 4, .ecx = 0x201, .edx = 0x1000});
  // Sixteen bytes for the four 32-bit registers, which the guest function stores in the order EAX,
  // EBX, ECX, EDX. The lambda below reuses the block for every leaf.
  GuestAddress out = p.machine.memory().Allocate(16);
  auto read = [&](uint32_t leaf, uint32_t subleaf) {
    EXPECT_TRUE(p.Call("Cpuid", {leaf, subleaf, out.value}).returned);
    return p.machine.memory().Read<std::array<uint32_t, 4>>(out);
  };
  EXPECT_EQ(read(0, 0)[0], 0x1Fu);
  // The family is in bits 11:8 of EAX, and the initial APIC ID in bits 31:24 of EBX.
  EXPECT_EQ((read(1, 0)[0] >> 8) & 0xF, 5u);
  EXPECT_EQ(read(1, 0)[1] >> 24, 0x42u);
  EXPECT_EQ(read(1, 7), read(1, 0));  // leaf 1 ignores ECX
  EXPECT_EQ(read(0xB, 0), (std::array<uint32_t, 4>{1, 1, 0x100, 0x1000}));
  EXPECT_EQ(read(0xB, 1), (std::array<uint32_t, 4>{4, 4, 0x201, 0x1000}));
  // A subleaf that was not set answers zeros, not the values of a neighbour.
  EXPECT_EQ(read(0xB, 2), (std::array<uint32_t, 4>{}));
}

}  // namespace
}  // namespace corvane::test
