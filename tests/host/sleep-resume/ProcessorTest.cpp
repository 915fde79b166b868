// SPDX-License-Identifier: BSD-2-Clause
// The processor primitives' checks and ResumeGdt loading. The stack switch
// and mode changes themselves run only in the simulator; here their fakes
// record what the module asked for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeMachine.h"
#include "FakeModeSwitch.h"
#include "SleepResume.h"

namespace {

// Calls the processor helpers directly and compares the conditions of failed assertions with the
// events the fakes recorded. In these tests a failed assertion is logged and the call goes on, so
// one call can yield several conditions, listed in the order they were checked. Entry returns at
// once, which a real stack switch target must not do.
VOID EFIAPI Entry(VOID *, VOID *) {}

class ProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Machine().Reset();
    ResetModeSwitches();
  }
  // Keeps what follows the "): " marker of each assertion line, skipping its three characters.
  // Every line must contain the marker.
  static std::vector<std::string> Conditions() {
    std::vector<std::string> Found;
    for (const std::string &Line : Machine().AssertionLines()) {
      Found.push_back(Line.substr(Line.find("): ") + 3));
    }
    return Found;
  }
};

TEST_F(ProcessorTest, SwitchStackChecksItsArgumentsBeforeTouchingTheStack) {
  alignas(16) static UINT8 Stack[64];
  // Eight bytes into a 16-byte aligned array breaks only the alignment rule, giving the first
  // condition.
  SwitchStack(Entry, nullptr, nullptr, Stack + 8);
  // A null stack passes the alignment test, as 0 & 15 is 0, so this call adds just the two null
  // checks.
  SwitchStack(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(Conditions(),
            (std::vector<std::string>{"((UINTN)NewStack & (16 - 1)) == 0",
                                      "EntryPoint != ((void *) 0)", "NewStack != ((void *) 0)"}));
  EXPECT_TRUE(ModeSwitches().StackSwitches.empty());
}

TEST_F(ProcessorTest, SwitchStackWhoseEntryReturnsFailsItsLastCheck) {
  alignas(16) static UINT8 Stack[64];
  int Context = 0;
  // The stack grows downwards, so its top is the address one past the array; 64 is a multiple of
  // 16 and keeps it aligned.
  SwitchStack(Entry, &Context, nullptr, Stack + 64);
  ASSERT_EQ(ModeSwitches().StackSwitches.size(), 1u);
  const StackSwitch &Switch = ModeSwitches().StackSwitches[0];
  EXPECT_EQ(Switch.NewStack, reinterpret_cast<UINTN>(Stack + 64));
  EXPECT_EQ(Switch.Context1, reinterpret_cast<UINTN>(&Context));
  EXPECT_EQ(Conditions(), (std::vector<std::string>{"((BOOLEAN)(0==1))"}));
}

TEST_F(ProcessorTest, LongModeEntryOnlyChecksAndFails) {
  // Selector 0x38 is entry 7 of ResumeGdt (0x38 / 8). The zero entry point and zero stack each
  // fail a check, and the final assertion follows regardless.
  X86EnablePaging64(0x38, 0, 0, 0, 0);
  EXPECT_EQ(Conditions(),
            (std::vector<std::string>{"EntryPoint != 0", "NewStack != 0", "((BOOLEAN)(0==1))"}));
  EXPECT_TRUE(Machine().Events().empty());
}

TEST_F(ProcessorTest, ResumeGdtIsLoadedWithItsDataSelectorAndTheInterruptStateKept) {
  EXPECT_EQ(ResumeGdt[2], 0x00CF9B000000FFFFULL);
  EXPECT_EQ(ResumeGdt[3], 0x00CF93000000FFFFULL);
  EXPECT_EQ(ResumeGdt[5], 0x008F9B000000FFFFULL);
  EXPECT_EQ(ResumeGdt[6], 0x008F93000000FFFFULL);
  EXPECT_EQ(ResumeGdt[7], 0x00AF9B000000FFFFULL);
  for (int Empty : {0, 1, 4, 8}) EXPECT_EQ(ResumeGdt[Empty], 0u) << Empty;

  char Lgdt[64];
  // The limit is the table size minus one: nine entries of eight bytes are 72 bytes, so 71 or
  // 0x47. Data selector 0x18 picks entry 3.
  std::snprintf(Lgdt, sizeof Lgdt, "lgdt 0x%llX/0x47",
                static_cast<unsigned long long>(reinterpret_cast<UINTN>(ResumeGdt)));
  LoadResumeGdtWithInterruptsDisabled();
  // The first load started with interrupts on and ends in sti; this second one must end with cli.
  Machine().InterruptsEnabled = false;
  LoadResumeGdtWithInterruptsDisabled();
  EXPECT_EQ(Machine().Events(),
            (std::vector<std::string>{"cli", Lgdt, "data selectors 0x18", "sti", "cli", Lgdt,
                                      "data selectors 0x18", "cli"}));
  EXPECT_FALSE(Machine().InterruptsEnabled);
}

TEST_F(ProcessorTest, MmioAccessMustBeFourByteAligned) {
  Machine().SetMmio(0x1000, 7);
  EXPECT_EQ(MmioRead32(0x1000), 7u);
  EXPECT_TRUE(Machine().AssertionLines().empty());
  // 0x1002 & 3 is 2, so the address is not a multiple of four.
  MmioWrite32(0x1002, 1);
  EXPECT_EQ(Conditions(), (std::vector<std::string>{"(Address & 3) == 0"}));
}

}  // namespace
