// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include "ProbeFixture.h"
#include "core/MemoryLayout.h"

namespace corvane::test {
namespace {

using sim::GuestAddress;
using sim::OutcomeKind;
using sim::ProcessorMode;
using sim::Reg;

// Checks what the simulated processor reports about its mode as guest probe code moves it out of
// 64-bit mode. ModeSwitch puts the real-mode part of the probe image in low memory; a test then
// adds an arrival probe, calls Run(), and reads the processor state saved in the outcome. The
// probe has to be in place before Run(), because reaching it is what ends the guest call. Other
// tests read registers straight from a machine, or arrive at a probe from a nested call.
constexpr uint64_t kLowCode = 0x8000;

// Copies the probe image's real-mode tail to kLowCode and places the probes.
struct ModeSwitch {
  ProbeMachine p;

  ModeSwitch() {
    sim::GuestMemory &mem = p.machine.memory();
    // The range covers 0x8000 up to 0xA000. EXPECT is used since gtest's ASSERT macros cannot
    // return from a constructor.
    EXPECT_TRUE(mem.AllocateAt(GuestAddress(kLowCode), 0x2000));  // code, then its stack
    GuestAddress tail = p.Fn("RealModeTail");
    // The length is the distance between two symbols, so RealModeTailEnd must stay behind
    // RealModeTail in the image.
    std::vector<uint8_t> code = mem.ReadVector(tail, p.Fn("RealModeTailEnd").value - tail.value);
    mem.WriteBytes(GuestAddress(kLowCode), code);
  }
  GuestAddress RealModeArrival() {
    // The copy is what runs, so the symbol's offset within the tail is applied to kLowCode: a
    // label 0x40 bytes into the tail is at 0x8040.
    return GuestAddress(kLowCode + p.Fn("RealModeArrival").value - p.Fn("RealModeTail").value);
  }
  const sim::Outcome &Run() {
    // Expects no return: with a probe set, the guest stops there and the call is abandoned.
    EXPECT_FALSE(p.Call("LeaveLongMode", {kLowCode}).returned);
    return p.machine.outcome();
  }
};

TEST(Processor, StartsIn64BitModeWithTheGdtSegmentsLoaded) {
  ProbeMachine p;
  sim::ProcessorState s = p.machine.State();
  EXPECT_EQ(s.mode, ProcessorMode::Long64);
  EXPECT_EQ(s.cs.selector, 0x08);
  EXPECT_TRUE(s.cs.code());
  EXPECT_TRUE(s.cs.longMode());
  EXPECT_EQ(s.ss.selector, 0x10);
  EXPECT_FALSE(s.ds.code());
  EXPECT_EQ(s.gdtr.base, sim::layout::kGdtBase);
  EXPECT_EQ(s.idtr.base, sim::layout::kIdtBase);
  EXPECT_EQ(s.cr3, sim::layout::kPageTableBase);
  EXPECT_EQ(s.efer & 0x500, 0x500u);  // LME, LMA
  EXPECT_FALSE(s.interruptFlag);
}

TEST(Processor, LeavesLongModeFor32BitProtectedModeWithEferClearedByTheGuest) {
  ModeSwitch run;
  // This probe sits at the image's own address, while the real-mode test needs the address inside
  // the low copy.
  run.p.machine.AddArrivalProbe(run.p.Fn("ProtectedModeArrival"), "protected");
  const sim::Outcome &o = run.Run();
  ASSERT_EQ(o.kind, OutcomeKind::Arrived) << o.Describe();
  EXPECT_EQ(o.probe, "protected");
  ASSERT_TRUE(o.state.has_value());
  const sim::ProcessorState &s = *o.state;
  EXPECT_EQ(s.mode, ProcessorMode::Protected32) << s.Describe();
  EXPECT_EQ(s.codeBits(), 32u);
  EXPECT_EQ(s.cs.selector, 0x18);
  EXPECT_TRUE(s.cs.defaultBig());
  EXPECT_FALSE(s.cs.longMode());
  EXPECT_EQ(s.ss.selector, 0x10);
  // Bit 0 (protection) is set and bit 31 (paging) is clear, as protected mode with paging off
  // requires.
  EXPECT_EQ(s.cr0, 0x00010033u);
  EXPECT_EQ(s.efer & 0x500, 0u) << "EFER 0x" << std::hex << s.efer;  // LME cleared by WRMSR
  EXPECT_EQ(s.rip, run.p.Fn("ProtectedModeArrival").value);
  // The guest's WRMSR reached the processor, not the MSR table.
  EXPECT_EQ(run.p.machine.msrs().values().count(0xC0000080), 0u);
  // The write is still logged, although the value table has no entry for it.
  ASSERT_EQ(run.p.machine.msrs().writes().size(), 1u);
  EXPECT_EQ(run.p.machine.msrs().writes()[0].msr, 0xC0000080u);
}

TEST(Processor, GoesOnInto16BitRealModeBelowOneMebibyte) {
  ModeSwitch run;
  run.p.machine.AddArrivalProbe(run.RealModeArrival(), "real");
  const sim::Outcome &o = run.Run();
  ASSERT_EQ(o.kind, OutcomeKind::Arrived) << o.Describe();
  EXPECT_EQ(o.probe, "real");
  const sim::ProcessorState &s = *o.state;
  EXPECT_EQ(s.mode, ProcessorMode::Real16) << s.Describe();
  EXPECT_EQ(s.codeBits(), 16u);
  // A real-mode segment base is the selector times 16: 0x800 gives 0x8000.
  EXPECT_EQ(s.cs.selector, kLowCode >> 4);
  EXPECT_EQ(s.cs.base, kLowCode);
  // The protected-mode value less bit 0: 0x33 becomes 0x32.
  EXPECT_EQ(s.cr0, 0x00010032u);
  EXPECT_EQ(s.rip, run.RealModeArrival().value);
  EXPECT_NE(o.detail.find("arrived at probe \"real\" at 0x8"), std::string::npos) << o.detail;
  EXPECT_NE(o.detail.find("16-bit real mode"), std::string::npos) << o.detail;

  // The next run from the host starts in long mode again.
  run.p.machine.ClearStop();
  sim::GuestCallResult r = run.p.Call("WeightedSum", {1, 1, 1, 1, 1, 1, 1});
  ASSERT_TRUE(r.returned) << run.p.machine.outcome().Describe();
  EXPECT_EQ(r.value, 28u);
  EXPECT_EQ(run.p.machine.State().mode, ProcessorMode::Long64);
}

TEST(Processor, EferReadsAndWritesReachTheProcessor) {
  ProbeMachine p;
  const uint64_t efer = p.machine.Read(Reg::Efer);
  EXPECT_EQ(p.Call("ReadMsr", {0xC0000080}).value, efer);
  // LME cleared (the emulator leaves LMA alone until paging goes off).
  ASSERT_TRUE(p.Call("WriteMsr", {0xC0000080, efer & ~uint64_t{0x100}}).returned);
  // The register and the MSR model's Get() must agree, while the value table stays empty, so there
  // is no second copy to go stale.
  EXPECT_EQ(p.machine.Read(Reg::Efer), efer & ~uint64_t{0x100});
  EXPECT_EQ(p.machine.msrs().Get(0xC0000080), efer & ~uint64_t{0x100});
  EXPECT_EQ(p.machine.msrs().values().count(0xC0000080), 0u);
  // So do the segment base registers.
  ASSERT_TRUE(p.Call("WriteMsr", {0xC0000100, 0x123000}).returned);
  EXPECT_EQ(p.Call("ReadMsr", {0xC0000100}).value, 0x123000u);
}

TEST(Processor, ArrivalProbeIn64BitCodeNestedInAServiceEndsEveryLevel) {
  ProbeMachine p;
  p.machine.AddArrivalProbe(p.Fn("SelfPointer"), "self");
  GuestAddress selfPointer = p.Fn("SelfPointer");
  GuestAddress thunk = p.machine.services().Register("Test.CallSelf", [&](sim::ServiceCall &c) {
    // The inner call meets the probe first. The outer CallHost must then fail to return as well,
    // although this service handler itself goes on to return 0.
    EXPECT_FALSE(c.machine().Call(selfPointer, {}).returned);
    return uint64_t{0};
  });
  EXPECT_FALSE(p.Call("CallHost", {thunk.value, 0}).returned);
  const sim::Outcome &o = p.machine.outcome();
  ASSERT_EQ(o.kind, OutcomeKind::Arrived) << o.Describe();
  EXPECT_EQ(o.state->mode, ProcessorMode::Long64);
  EXPECT_EQ(o.state->rip, selfPointer.value);
  EXPECT_NE(o.detail.find("(SelfPointer"), std::string::npos) << o.detail;
}

}  // namespace
}  // namespace corvane::test
