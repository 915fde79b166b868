// SPDX-License-Identifier: BSD-2-Clause
// Local APIC base, mode and ID rules, and both interrupt command sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeMachine.h"
#include "SleepResume.h"

namespace {

// Checks the local APIC functions against the fake machine: a test sets MSR 0x1B, CPUID leaves and
// memory-mapped registers, makes the call, then compares the returned value, the assertion lines
// or the exact event list. The fixture's family 6 default lets the value of MSR 0x1B count, and
// the ID rules run from a table through a derived fixture.
constexpr UINT64 kApicBaseMsrEnabled = 1ULL << 11;
constexpr UINT64 kApicBaseMsrX2Apic = 1ULL << 10;

class LocalApicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Machine().Reset();
    Family(6);
  }
  // The family sits in bits 11:8 of leaf 1 EAX, so family 6 is stored as 0x600.
  static void Family(UINT32 Family) { Machine().SetCpuid(1, {.Eax = Family << 8}); }
  static bool ReadAnyMsr() {
    for (const std::string &Query : Machine().CpuQueries()) {
      // rfind with position 0 matches only at the start of the text, so this is a prefix test.
      if (Query.rfind("rdmsr", 0) == 0) return true;
    }
    return false;
  }
};

TEST_F(LocalApicTest, FamiliesFourAndFiveHaveTheDefaultBaseInXApicModeWithoutMsrReads) {
  for (UINT32 Old : {4u, 5u}) {
    Machine().ClearRecords();
    Family(Old);
    // The MSR holds another base and the x2APIC bit on purpose: code that used it would return
    // 0x12345000 and the wrong mode.
    Machine().SetMsr(0x1B, 0x12345000 | kApicBaseMsrEnabled | kApicBaseMsrX2Apic);
    EXPECT_EQ(LocalApicBase(), 0xFEE00000u);
    EXPECT_EQ(LocalApicMode(), static_cast<UINTN>(LOCAL_APIC_MODE_XAPIC));
    EXPECT_FALSE(ReadAnyMsr()) << "family " << Old;
  }
}

TEST_F(LocalApicTest, BaseAndModeComeFromTheApicBaseMsr) {
  // The base lies above 4 GB, so a result cut to 32 bits would fail, and the flag bits 0x100 and
  // 0x800 must be masked off.
  Machine().SetMsr(0x1B, 0x0000000FFEC00000ULL | 0x100 | kApicBaseMsrEnabled);
  EXPECT_EQ(LocalApicBase(), 0x0000000FFEC00000ULL);
  EXPECT_EQ(LocalApicMode(), static_cast<UINTN>(LOCAL_APIC_MODE_XAPIC));
  Machine().SetMsr(0x1B, 0xFEE00000ULL | kApicBaseMsrEnabled | kApicBaseMsrX2Apic);
  EXPECT_EQ(LocalApicMode(), static_cast<UINTN>(LOCAL_APIC_MODE_X2APIC));
}

TEST_F(LocalApicTest, ADisabledApicFailsTheEnableCheck) {
  Machine().SetMsr(0x1B, 0xFEE00000ULL);
  // The returned mode does not matter here; the call is made for its assertion.
  LocalApicMode();
  ASSERT_EQ(Machine().AssertionLines().size(), 1u);
  EXPECT_NE(Machine().AssertionLines()[0].find(": ApicBaseMsr.Bits.EN != 0"), std::string::npos);
}

// One row of the ID rule. A zero Leaf0BEbx means leaf 0xB reports no levels, so its EDX value must
// be ignored.
struct IdCase {
  const char *Name;
  bool X2Apic;
  UINT32 MaxLeaf;
  UINT32 Leaf0BEbx;
  UINT32 Leaf0BEdx;
  UINT32 Leaf1Ebx;
  UINT32 Expected;
};

// The xAPIC ID register holds 0x05 in bits 31:24; the x2APIC ID MSR 0x1234.
const IdCase kIdCases[] = {
    {"x2apic reads its msr", true, 0x16, 1, 0x999, 0, 0x1234},
    {"xapic register when leaf 0xB gives a small id", false, 0x16, 1, 0x05, 0, 0x05},
    {"xapic initial id of 0x100 or more wins", false, 0x16, 1, 0x100, 0, 0x100},
    {"leaf 0xB without levels falls back to leaf 1", false, 0x16, 0, 0x200, 0x05000000, 0x05},
    {"no leaf 0xB: leaf 1", false, 0x0A, 1, 0x200, 0x07000000, 0x05},
};

class LocalApicIdTest : public LocalApicTest, public ::testing::WithParamInterface<IdCase> {};

// In xAPIC mode an initial ID below 0x100 only sends the code to the ID register. The last row
// shows it: leaf 1 gives 0x07, but the register's 0x05 is expected.
TEST_P(LocalApicIdTest, FollowsTheInitialIdRule) {
  const IdCase &Case = GetParam();
  Machine().SetMsr(0x1B,
                   0xFEE00000ULL | kApicBaseMsrEnabled | (Case.X2Apic ? kApicBaseMsrX2Apic : 0));
  Machine().SetMsr(0x802, 0x1234);
  Machine().SetMmio(0xFEE00020, 0x05000000);
  Machine().SetCpuid(0, {.Eax = Case.MaxLeaf});
  Machine().SetCpuidEx(0xB, 0, {.Ebx = Case.Leaf0BEbx, .Edx = Case.Leaf0BEdx});
  // Leaf 1 carries both the family and the initial ID, so the family is given again with EBX.
  Machine().SetCpuid(1, {.Eax = 6 << 8, .Ebx = Case.Leaf1Ebx});
  EXPECT_EQ(LocalApicId(), Case.Expected);
}

INSTANTIATE_TEST_SUITE_P(LocalApic, LocalApicIdTest, ::testing::ValuesIn(kIdCases),
                         [](const auto &Info) {
                           std::string Name = Info.param.Name;
                           // Test names may hold only letters, digits and underscores: "no leaf
                           // 0xB: leaf 1" becomes no_leaf_0xB__leaf_1.
                           for (char &c : Name)
                             c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return Name;
                         });

// One 64-bit write holds command and destination, so no wait and no interrupt masking appear. For
// the send to self, the ID 0x21 from MSR 0x802 lands in the upper 32 bits, above the command
// 0x4200.
TEST_F(LocalApicTest, X2ApicSendsAreOneIcrMsrWriteEach) {
  Machine().SetMsr(0x1B, 0xFEE00000ULL | kApicBaseMsrEnabled | kApicBaseMsrX2Apic);
  Machine().SetMsr(0x802, 0x21);
  SendSmiIpiAllExcludingSelf();
  SendSmiIpiToSelf();
  EXPECT_EQ(Machine().Events(),
            (std::vector<std::string>{"wrmsr 0x830 0xC4200", "wrmsr 0x830 0x2100004200"}));
}

TEST_F(LocalApicTest, XApicSendWaitsForDeliveryAndRestoresTheHighHalf) {
  Machine().SetMsr(0x1B, 0xFEC00000ULL | kApicBaseMsrEnabled);
  Machine().SetMmio(0xFEC00310, 0xAB000000);
  // One pending read before the send and two after it.
  Machine().ScriptMmioReads(0xFEC00300, {0x1000, 0x0, 0x1000, 0x1000, 0x0});
  // The destination 0x07 goes to bits 31:24 of the high half, giving 0x7000000. That half must be
  // written first, because writing the low half starts the send; 0x1000 in the low half means
  // delivery is still pending.
  SendLocalApicIpi(LOCAL_APIC_ICR_SMI, 0x07);

  EXPECT_EQ(Machine().Events(), (std::vector<std::string>{
                                    "cli",
                                    "mmio read 0xFEC00310 0xAB000000",
                                    "mmio read 0xFEC00300 0x1000",
                                    "mmio read 0xFEC00300 0x0",
                                    "mmio write 0xFEC00310 0x7000000",
                                    "mmio write 0xFEC00300 0x4200",
                                    "mmio read 0xFEC00300 0x1000",
                                    "mmio read 0xFEC00300 0x1000",
                                    "mmio read 0xFEC00300 0x0",
                                    "mmio write 0xFEC00310 0xAB000000",
                                    "sti",
                                }));
  EXPECT_EQ(Machine().Mmio(0xFEC00310), 0xAB000000u);
}

TEST_F(LocalApicTest, XApicSendKeepsInterruptsOffWhenTheyWereOff) {
  Machine().SetMsr(0x1B, 0xFEE00000ULL | kApicBaseMsrEnabled);
  Machine().InterruptsEnabled = false;
  SendSmiIpiAllExcludingSelf();
  EXPECT_FALSE(Machine().InterruptsEnabled);
  // With interrupts off beforehand there is no closing sti, so the cli stays the last event.
  EXPECT_EQ(Machine().Events().back(), "cli");
  EXPECT_EQ(Machine().Mmio(0xFEE00300), LOCAL_APIC_ICR_SMI_ALL_EXCLUDING_SELF);
}

TEST_F(LocalApicTest, XApicDestinationMustFitEightBits) {
  Machine().SetMsr(0x1B, 0xFEE00000ULL | kApicBaseMsrEnabled);
  // 0x100 is the smallest ID that no longer fits the eight destination bits.
  SendLocalApicIpi(LOCAL_APIC_ICR_SMI, 0x100);
  ASSERT_GE(Machine().AssertionLines().size(), 1u);
  EXPECT_NE(Machine().AssertionLines()[0].find(": ApicId <= 0xff"), std::string::npos);
}

}  // namespace
