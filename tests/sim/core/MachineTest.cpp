// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <cstring>
#include <fmt/format.h>
#include <functional>

#include "ProbeFixture.h"
#include "core/MemoryLayout.h"
#include "core/ServiceTable.h"

namespace corvane::test {
namespace {

using sim::CallingConvention;
using sim::GuestAddress;
using sim::OutcomeKind;
using sim::ServiceCall;

// The probe is loaded away from the base it was linked for, so its absolute addresses hold only if
// the loader applied the relocations. The entry point's 0x1234 shows that code runs there; the
// check on gSelf shows that data was fixed up as well.
TEST(Machine, RunsAnImageRelocatedAwayFromItsPreferredBase) {
  ProbeMachine p;
  // This is the premise of the test: at the preferred base the relocation delta would be zero, and
  // gSelf would be right even if no relocation had been applied.
  EXPECT_NE(p.image->base.value, p.image->pe.imageBase);
  sim::GuestCallResult r = p.machine.Call(p.image->entry, {0, 0});
  ASSERT_TRUE(r.returned) << p.machine.outcome().Describe();
  EXPECT_EQ(r.value, 0x1234u);
  // gSelf holds its own address only if its DIR64 relocation was applied.
  EXPECT_EQ(p.Call("SelfPointer", {}).value, p.Fn("gSelf").value);
}

// The weights differ for each position, so two arguments that change places, or one that is lost,
// change the sum. The expected value is 10 + 40 + 90 + 160 + 250 + 360 + 490 = 1400. The Microsoft
// convention puts four of the seven integers in registers and three on the stack; System V puts
// six in registers and one on the stack, so both paths are used in both conventions.
TEST(Machine, PassesArgumentsInRegistersAndOnTheStackInBothConventions) {
  ProbeMachine p;
  const uint64_t expected = 1 * 10 + 2 * 20 + 3 * 30 + 4 * 40 + 5 * 50 + 6 * 60 + 7 * 70;
  EXPECT_EQ(p.Call("WeightedSum", {10, 20, 30, 40, 50, 60, 70}).value, expected);
  EXPECT_EQ(
      p.Call("SysVWeightedSum", {10, 20, 30, 40, 50, 60, 70}, CallingConvention::SystemV).value,
      expected);
}

// CallHostWithSix passes 11 to 66, of which the first four travel in registers and the last two on
// the stack; arg(i) has to hide that difference from the handler.
TEST(Machine, HostServiceSeesRegisterAndStackArgumentsAndItsCaller) {
  ProbeMachine p;
  std::vector<uint64_t> seen;
  GuestAddress caller;
  GuestAddress thunk = p.machine.services().Register("Test.Record", [&](ServiceCall &c) {
    for (unsigned i = 0; i < 6; ++i) seen.push_back(c.arg(i));
    caller = c.returnAddress();
    return uint64_t{41};
  });
  EXPECT_EQ(p.Call("CallHostWithSix", {thunk.value}).value, 41u);
  // This comparison has to come before the CallHost call below, which runs the same handler again
  // and appends six more values. CallHost passes only one argument, so the rest of those would
  // mean nothing.
  EXPECT_EQ(seen, (std::vector<uint64_t>{11, 22, 33, 44, 55, 66}));
  EXPECT_TRUE(p.image->Contains(caller));
  EXPECT_NE(p.machine.Describe(caller).find("(CallHostWithSix+0x"), std::string::npos)
      << p.machine.Describe(caller);
  // CallHost adds one to what the handler returns: 41 + 1 = 42.
  EXPECT_EQ(p.Call("CallHost", {thunk.value, 5}).value, 42u);
}

// Host and guest take turns: Nest(12) calls the thunk with 11, whose handler calls Nest(11), and
// so on down to Nest(0), which returns 1 without calling the host. The results are then built on
// the way out: 1, then 1 * 2 + 1 = 3, then 3 * 2 + 2 = 8. A level that lost its registers or its
// stack pointer would spoil the value of the levels above it.
TEST(Machine, NestsGuestAndHostCallsToAnyDepth) {
  ProbeMachine p;
  // Nest(fn, d) = fn(d - 1) * 2 + d in the guest; the host's fn calls Nest again.
  GuestAddress nest = p.Fn("Nest");
  // Declared before the registration because the handler captures it by reference and passes it on
  // to the next level. It holds its address by the time the handler first runs.
  GuestAddress thunk;
  unsigned deepest = 0;
  thunk = p.machine.services().Register("Test.Nest", [&](ServiceCall &c) {
    deepest = std::max(deepest, c.machine().callDepth());
    sim::GuestCallResult r = c.machine().Call(nest, {thunk.value, c.arg(0)});
    return r.value;
  });
  std::function<uint64_t(uint64_t)> model = [&](uint64_t d) {
    return d == 0 ? 1 : model(d - 1) * 2 + d;
  };
  sim::GuestCallResult r = p.machine.Call(nest, {thunk.value, 12});
  ASSERT_TRUE(r.returned) << p.machine.outcome().Describe();
  EXPECT_EQ(r.value, model(12));
  // The handler runs once for each of the values 11 down to 0, which makes twelve levels.
  EXPECT_EQ(deepest, 12u);
  EXPECT_FALSE(p.machine.stopped());
}

TEST(Machine, FaultInANestedCallUnwindsEveryLevel) {
  ProbeMachine p;
  GuestAddress readAddress = p.Fn("ReadAddress");
  // Starts as true, so that a false afterwards proves that the handler ran and came back from the
  // failed inner call.
  bool innerReturned = true;
  GuestAddress thunk = p.machine.services().Register("Test.Fault", [&](ServiceCall &c) {
    // The failed inner call does not throw into the handler: it comes back with returned set to
    // false, and the handler goes on to its own return. The outer CallHost must still not resume
    // with that 0.
    innerReturned = c.machine().Call(readAddress, {0x8}).returned;
    return uint64_t{0};
  });
  sim::GuestCallResult r = p.Call("CallHost", {thunk.value, 0});
  EXPECT_FALSE(innerReturned);
  EXPECT_FALSE(r.returned);
  EXPECT_EQ(p.machine.outcome().kind, OutcomeKind::Fault);
  // A stopped machine runs nothing until the stop is cleared.
  EXPECT_FALSE(p.Call("SelfPointer", {}).returned);
  p.machine.ClearStop();
  EXPECT_TRUE(p.Call("SelfPointer", {}).returned);
}

// One way to crash the guest: the probe function to call, its arguments, and pieces of text that
// the outcome's detail must contain. The pieces are looked up one by one, so their order in the
// message is not checked.
struct FaultCase {
  const char *name;
  const char *function;
  std::vector<uint64_t> args;
  std::vector<const char *> messageParts;
};

TEST(Machine, FaultsEndTheRunNamingImageSymbolAndAddress) {
  const FaultCase cases[] = {
      {"null read",
       "ReadAddress",
       {0},
       {"guest fault: read of 8 bytes from unmapped address 0x0 by sim-core-probe.efi+0x",
        "(ReadAddress", ", tests/sim/core/Probe.cpp:"}},
      {"wild read above RAM",
       "ReadAddress",
       {0x40000000},
       {"unmapped address 0x40000000", "(ReadAddress"}},
      {"invalid instruction",
       "Trap",
       {},
       {"guest fault: invalid instruction (bytes 0f 0b", "(Trap"}},
      {"RDMSR of an unmodelled MSR",
       "ReadMsr",
       {0x999},
       {"RDMSR of unmodelled MSR 0x999 at sim-core-probe.efi+0x", "(ReadMsr"}},
      {"jump to null", "CallHost", {0, 0}, {"instruction fetch from unmapped address 0x0"}},
      {"store into code that ran",
       "StoreIntoOwnCode",
       {},
       {"guest fault: write into code at 0x", "bytes of code that already ran",
        "(StoreIntoOwnCode"}},
  };
  for (const FaultCase &c : cases) {
    // A new machine for each case, because a fault leaves the machine stopped and it would refuse
    // the next call.
    ProbeMachine p;
    sim::GuestCallResult r = p.machine.Call(p.Fn(c.function), std::span<const uint64_t>(c.args));
    EXPECT_FALSE(r.returned) << c.name;
    EXPECT_EQ(p.machine.outcome().kind, OutcomeKind::Fault)
        << c.name << ": " << p.machine.outcome().Describe();
    for (const char *part : c.messageParts) {
      EXPECT_NE(p.machine.outcome().detail.find(part), std::string::npos)
          << c.name << ": \"" << part << "\" not in \"" << p.machine.outcome().detail << "\"";
    }
  }
}

// RunZeros jumps into a page of zeros with RAX pointing at its start, so the first instruction
// already stores into the page being executed. The fault has to come at that store: a page of 4096
// bytes holds 2048 of these two-byte instructions, so a count below 1000 shows that the run did
// not slide through the page.
TEST(Machine, CodeStoringIntoThePageItRunsInFaultsAtOnce) {
  ProbeMachine p;
  GuestAddress zeros = p.machine.memory().AllocatePages(1);
  EXPECT_FALSE(p.Call("RunZeros", {zeros.value}).returned);
  EXPECT_EQ(p.machine.outcome().kind, OutcomeKind::Fault) << p.machine.outcome().Describe();
  EXPECT_NE(p.machine.outcome().detail.find(fmt::format("write into code at 0x{:x}", zeros.value)),
            std::string::npos)
      << p.machine.outcome().detail;
  EXPECT_LT(p.machine.instructionCount(), 1000u);  // the first block of zeros, counted whole
  // Writing code from the host and running it is no store into code.
  const uint8_t ret[] = {0xC3};
  // The page has just run as zeros, so this also checks that the new byte, a RET, is what executes
  // and not a stale translation of the old contents.
  p.machine.memory().WriteBytes(zeros, ret);
  p.machine.ClearStop();
  EXPECT_TRUE(p.machine.Call(zeros, {}).returned) << p.machine.outcome().Describe();
}

// Behind an arrival fence, a call into bytes the emulator would abort the
// process on while translating them (FF /5 with a register operand, in
// Unicorn 2.0.1) ends the run as an arrival there, with the caller's
// registers; the fenced page stays readable and writable, and code outside
// the fence runs as before.
TEST(Machine, AnArrivalFenceEndsTheRunBeforeTheCodeBehindItIsTranslated) {
  ProbeMachine p;
  const GuestAddress page = p.machine.memory().AllocatePages(1);
  // The fence must be in place before the guest calls into the page, since merely translating the
  // bytes is what has to be prevented.
  p.machine.AddArrivalFence(page, 0x1000, "fenced");
  const uint8_t untranslatable[] = {0xFF, 0xEF};
  p.machine.memory().WriteBytes(page, untranslatable);
  // CallHost treats the page as its host function and passes 41 as the first argument, which is
  // why RCX holds 41 in the captured state below.
  EXPECT_FALSE(p.Call("CallHost", {page.value, 41}).returned);
  const sim::Outcome &o = p.machine.outcome();
  ASSERT_EQ(o.kind, OutcomeKind::Arrived) << o.Describe();
  EXPECT_EQ(o.probe, "fenced");
  EXPECT_EQ(o.address, page);
  ASSERT_TRUE(o.state.has_value());
  EXPECT_EQ(o.state->rip, page.value);
  EXPECT_EQ(o.state->rcx, 41u);
  EXPECT_EQ(p.machine.memory().Read<uint8_t>(page + 1), 0xEF);
  p.machine.ClearStop();
  // Once the stop is cleared, the same guest function works with an ordinary service: the echo
  // returns 41 and CallHost adds one.
  EXPECT_EQ(
      p.Call("CallHost", {p.machine.services()
                              .Register("Test.Echo", [](sim::ServiceCall &c) { return c.arg(0); })
                              .value,
                          41})
          .value,
      42u);
}

TEST(Machine, UnmodelledServiceStopsTheRunNamingServiceAndCaller) {
  ProbeMachine p;
  sim::CallLog log;
  sim::ServiceTables tables(p.machine, log,
                            [&](uint64_t size) { return p.machine.memory().Allocate(size); });
  // A thunk can be made for a service that has no handler; the run stops only when the guest calls
  // it, not when the table row is created.
  GuestAddress thunk = tables.Thunk({.name = "Test.Missing"});  // a row without a member
  EXPECT_FALSE(p.Call("CallHost", {thunk.value, 0}).returned);
  const std::string &detail = p.machine.outcome().detail;
  EXPECT_NE(detail.find("service not modelled: Test.Missing, called from sim-core-probe.efi+0x"),
            std::string::npos)
      << detail;
  EXPECT_NE(detail.find("(CallHost+0x"), std::string::npos) << detail;
  EXPECT_TRUE(detail.ends_with(fmt::format(") at 0x{:x}", p.machine.outcome().address.value)))
      << detail;
  // The first and the last match must be the same one, so the address is given exactly once, at
  // the end of the message.
  EXPECT_EQ(detail.find(" at 0x"), detail.rfind(" at 0x")) << detail;
}

// The handler reads an address that is not mapped, and the memory object throws. The machine has
// to catch that at the service boundary and turn it into an outcome whose detail has both the
// service with its caller and the text of the failed read; an exception that escaped would end the
// test instead.
TEST(Machine, ServiceThatThrowsEndsTheRunAsAFault) {
  ProbeMachine p;
  GuestAddress thunk = p.machine.services().Register("Test.BadPointer", [](ServiceCall &c) {
    return c.memory().Read<uint64_t>(GuestAddress(0x10));
  });
  EXPECT_FALSE(p.Call("CallHost", {thunk.value, 0}).returned);
  EXPECT_NE(
      p.machine.outcome().detail.find("service Test.BadPointer called from sim-core-probe.efi"),
      std::string::npos)
      << p.machine.outcome().detail;
  EXPECT_NE(p.machine.outcome().detail.find("read of 8 bytes at 0x10"), std::string::npos);
}

// Spin has no exit, so the budget is the only thing that can end this call.
TEST(Machine, InstructionBudgetEndsARunawayRun) {
  ProbeMachine p({.instructionBudget = 200000});
  EXPECT_FALSE(p.Call("Spin", {}).returned);
  EXPECT_EQ(p.machine.outcome().kind, OutcomeKind::OutOfBudget);
  EXPECT_NE(p.machine.outcome().detail.find(
                "instruction budget of 200000 exhausted at sim-core-probe.efi+0x"),
            std::string::npos)
      << p.machine.outcome().detail;
  EXPECT_NE(p.machine.outcome().detail.find("(Spin"), std::string::npos);
}

// AssertAndHalt prints its line to the console port and then loops on a local variable that
// nothing in the guest changes. The machine reports the printed line as the assertion, without the
// CR LF that the guest sends after it, and does so long before an ordinary budget would matter.
TEST(Machine, RecognisesTheAssertionHaltLoop) {
  ProbeMachine p;
  EXPECT_FALSE(p.Call("AssertAndHalt", {}).returned);
  EXPECT_EQ(p.machine.outcome().kind, OutcomeKind::Halted) << p.machine.outcome().Describe();
  EXPECT_EQ(p.machine.outcome().assertion, "ASSERT Probe.cpp(1): Halted != ((void *) 0)");
  EXPECT_LT(p.machine.instructionCount(), 100000u);
}

TEST(Machine, ReleasesAnAssertionHaltAsADebuggerWould) {
  ProbeMachine p({.releaseHalts = true});
  sim::GuestCallResult r = p.Call("AssertAndHalt", {});
  ASSERT_TRUE(r.returned) << p.machine.outcome().Describe();
  // The guest returns 7 only from behind the loop, so this value proves that execution went on
  // past the halt.
  EXPECT_EQ(r.value, 7u);
  ASSERT_EQ(p.machine.releasedHalts().size(), 1u);
  EXPECT_EQ(p.machine.releasedHalts()[0], "ASSERT Probe.cpp(1): Halted != ((void *) 0)");
}

// The whole scenario runs twice, on a new machine each time so that nothing carries over, and the
// two counts must be equal to the instruction.
TEST(Machine, CountsInstructionsDeterministically) {
  auto run = [] {
    ProbeMachine p;
    EXPECT_TRUE(p.Call("WeightedSum", {1, 2, 3, 4, 5, 6, 7}).returned);
    EXPECT_TRUE(p.Call("UseStack", {20}).returned);
    return p.machine.instructionCount();
  };
  uint64_t first = run();
  EXPECT_GT(first, 20u);
  EXPECT_EQ(run(), first);
}

// UseStack keeps a 256-byte buffer in each frame and recurses down to depth 0, so depth 16 means
// 17 buffers, or 4352 bytes, plus the overhead of the frames. The bounds of 4096 and 8192 leave
// room for that overhead without fixing its size. The result is 16 + 15 + ... + 1 = 136.
TEST(Machine, GaugesTheDeepestStackUseOfACall) {
  ProbeMachine p;
  sim::GuestCallResult shallow = p.Call("UseStack", {0});
  sim::GuestCallResult deep = p.Call("UseStack", {16});
  ASSERT_TRUE(deep.returned);
  EXPECT_EQ(deep.value, 16u * 17 / 2);
  EXPECT_GE(deep.stackUsed, 16u * 256);
  EXPECT_LT(deep.stackUsed, 16u * 512);
  EXPECT_LT(shallow.stackUsed, 512u);
}

TEST(Machine, StartsWithLongModePagingAndSseEnabled) {
  ProbeMachine p;
  EXPECT_EQ(p.machine.Read(sim::Reg::Cr3), sim::layout::kPageTableBase);
  EXPECT_NE(p.machine.Read(sim::Reg::Cr0) & (1ull << 31), 0u);  // PG
  EXPECT_EQ(p.machine.Read(sim::Reg::Cr0) & 0x4, 0u);           // EM clear
  EXPECT_EQ(p.machine.Read(sim::Reg::Cr4) & 0x600, 0x600u);     // OSFXSR, OSXMMEXCPT
  GuestAddress from = p.machine.memory().Allocate(16), to = p.machine.memory().Allocate(16);
  std::array<uint8_t, 16> bytes;
  // The pattern runs 1, 8, 15 up to 106, with no zero and no repeat, so a copy that is shifted or
  // stops halfway cannot match.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  p.machine.memory().Write(from, bytes);
  ASSERT_TRUE(p.Call("SseCopy", {from.value, to.value}).returned) << p.machine.outcome().Describe();
  EXPECT_EQ(p.machine.memory().Read<decltype(bytes)>(to), bytes);
}

TEST(Machine, EmulatesMsrsAndCpuidFromItsModels) {
  ProbeMachine p;
  EXPECT_EQ(p.Call("ReadMsr", {0x1B}).value, 0xFEE00900u);
  // An MSR that the guest may read has to be modelled first; reading an unknown one faults, as the
  // RDMSR case above shows.
  p.machine.msrs().Set(0xC0010131, 0x1);
  EXPECT_EQ(p.Call("ReadMsr", {0xC0010131}).value, 1u);
  // The guest splits the value into EDX = 0x11223344 and EAX = 0x55667788, so the check below also
  // proves that the halves are joined in the right order.
  ASSERT_TRUE(p.Call("WriteMsr", {0x123, 0x1122334455667788}).returned);
  EXPECT_EQ(p.machine.msrs().Get(0x123), 0x1122334455667788u);
  EXPECT_EQ(p.Call("CpuidEbx", {0}).value, 0x756E6547u);  // "Genu"
  p.machine.cpuid().Set(0x40000000, {.ebx = 0xABCD});
  EXPECT_EQ(p.Call("CpuidEbx", {0x40000000}).value, 0xABCDu);
  // A leaf that was never set reads as zero here and does not end the run, unlike an unmodelled
  // MSR.
  EXPECT_EQ(p.Call("CpuidEbx", {0x7FFFFFFF}).value, 0u);
}

TEST(Machine, FlushesTheTranslationCacheBetweenCallsFromTheHostAfterItsRunCount) {
  ProbeMachine p({.runsPerCacheFlush = 100});
  GuestAddress nest = p.Fn("Nest");
  GuestAddress thunk;
  thunk = p.machine.services().Register("Test.Nest", [&](ServiceCall &c) {
    return c.machine().Call(nest, {thunk.value, c.arg(0)}).value;
  });
  for (int i = 0; i < 150; ++i) {
    // Nest(1) is the first run and the Nest(0) called by its handler the second; the result is 1 *
    // 2 + 1 = 3.
    sim::GuestCallResult r = p.machine.Call(nest, {thunk.value, 1});  // two runs each
    ASSERT_TRUE(r.returned) << p.machine.outcome().Describe();
    ASSERT_EQ(r.value, 3u);
  }
  // 150 calls of two runs make 300. The third hundred is complete only after the last call, and no
  // further call follows to trigger a flush, hence two flushes and not three.
  EXPECT_EQ(p.machine.runCount(), 300u);
  EXPECT_EQ(p.machine.cacheFlushes(), 2u);  // before calls 51 and 101, never inside a run
}

// ExitThenSpin loops forever after its port write, so the run must end at the write itself. The
// exit code is the value as written, 0x31, with no shift or flag added.
TEST(Machine, ExitPortEndsTheRunWithTheValueWritten) {
  ProbeMachine p;
  EXPECT_FALSE(p.Call("ExitThenSpin", {0x31}).returned);
  EXPECT_EQ(p.machine.outcome().kind, OutcomeKind::Exited) << p.machine.outcome().Describe();
  EXPECT_EQ(p.machine.outcome().exitCode, 0x31u);
  EXPECT_LT(p.machine.instructionCount(), 1000u);  // the loop after the write never ran on
}

TEST(Machine, TracesServiceCallsAndGuestCalls) {
  ProbeMachine p;
  sim::TraceRecorder trace;
  // The listener has to be added before the call, or the events of that call would be missed.
  p.machine.AddTraceListener(trace.listener());
  GuestAddress thunk =
      p.machine.services().Register("Test.Echo", [](ServiceCall &c) { return c.arg(0); });
  ASSERT_TRUE(p.Call("CallHost", {thunk.value, 9}).returned);
  EXPECT_EQ(trace.ServiceNames(), std::vector<std::string>{"Test.Echo"});
  std::vector<sim::TraceEvent> calls = trace.OfKind(sim::TraceKind::ServiceCall);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args[0], 9u);
  EXPECT_EQ(calls[0].depth, 1u);
  // The single guest call is the host's own call of CallHost; the echo handler never calls back
  // into the guest.
  EXPECT_EQ(trace.OfKind(sim::TraceKind::GuestCall).size(), 1u);
  // The recorded result is what the handler returned, 9, and not the 10 that CallHost makes of it.
  EXPECT_EQ(trace.OfKind(sim::TraceKind::ServiceReturn)[0].result, 9u);
}

// Patches one relocation entry of a valid image in memory to a type the loader does not support,
// and expects the load to be refused with an error that names the image, the type and the address.
TEST(Machine, RejectsAnImageWithAnUnsupportedRelocationNamingTypeAndAddress) {
  std::vector<uint8_t> bytes = image::ReadImageFile(kProbePath);
  image::PeFile pe = image::ParsePeFile(bytes);
  // Guards the access to the first block below.
  ASSERT_FALSE(pe.relocationBlocks.empty());
  const image::PeRelocationBlock &block = pe.relocationBlocks[0];
  uint16_t entry;
  // A relocation block starts with an 8-byte header, page address and block size, and its 16-bit
  // entries follow. The copy through memcpy avoids any assumption about alignment.
  std::memcpy(&entry, bytes.data() + block.fileOffset + 8, 2);
  // The top four bits of an entry are its type and the low twelve its offset in the page. Only the
  // type changes: an entry 0xA010 (DIR64) becomes 0x3010.
  entry = static_cast<uint16_t>((entry & 0x0FFF) | 0x3000);  // HIGHLOW
  std::memcpy(bytes.data() + block.fileOffset + 8, &entry, 2);
  sim::Machine m;
  try {
    m.LoadImage(bytes, "patched.efi");
    FAIL() << "loaded an image with a HIGHLOW relocation";
  } catch (const image::ImageError &e) {
    EXPECT_NE(
        std::string(e.what()).find("patched.efi: unsupported relocation type 3 (HIGHLOW) at 0x"),
        std::string::npos)
        << e.what();
  }
}

// The same file loaded twice must give two separate copies, each relocated to its own base, so
// each SelfPointer has to return the gSelf of its own image. The test keeps the first reference
// across the second load, and the identity check at the end compares addresses, so loading must
// not move an image object.
TEST(Machine, LoadsSeveralImagesSideBySide) {
  sim::Machine m;
  const sim::LoadedImage &a = m.LoadImage(kProbePath);
  const sim::LoadedImage &b = m.LoadImage(kProbePath);
  EXPECT_GE(b.base.value, a.base.value + a.size);
  EXPECT_EQ(m.Call(*b.Symbol("SelfPointer"), {}).value, b.Symbol("gSelf")->value);
  EXPECT_EQ(m.Call(*a.Symbol("SelfPointer"), {}).value, a.Symbol("gSelf")->value);
  EXPECT_EQ(m.ImageAt(b.entry), &b);
}

TEST(Machine, ServiceJumpsIntoTheGuestOnAStackTheGuestChose) {
  ProbeMachine p;
  // The "module" continues in UseStack(12) on a stack of its own in the heap,
  // whose return address leads back to the host.
  GuestAddress stack = p.machine.memory().Allocate(0x4000, 16);
  // The 64 bytes above this slot leave room for the 32-byte home area that a Microsoft x64 callee
  // may write just above its return address.
  const uint64_t top = stack.value + 0x4000 - 64;
  // UseStack's final RET pops this address and so ends the host's call. CallHost's frame on the
  // run stack is abandoned, and its + 1 never runs.
  p.machine.memory().Write<uint64_t>(GuestAddress(top), p.machine.services().returnTrap().value);
  unsigned depthInHandler = 0;
  GuestAddress thunk = p.machine.services().Register("Test.Resume", [&](sim::ServiceCall &c) {
    depthInHandler = c.machine().callDepth();
    // The jump takes effect only after the handler has returned; until then the handler is still
    // running at depth 1.
    c.machine().Jump(
        {.address = p.Fn("UseStack"), .stack = top, .registers = {{sim::Reg::Rcx, 12}}});
    return uint64_t{0};
  });
  sim::GuestCallResult r = p.Call("CallHost", {thunk.value, 0});
  ASSERT_TRUE(r.returned) << p.machine.outcome().Describe();
  EXPECT_EQ(r.value, 12u * 13 / 2);  // UseStack's result, not CallHost's
  EXPECT_EQ(depthInHandler, 1u);
  // The gauge saw both stacks: the run stack lightly used, the chosen one deeply.
  ASSERT_EQ(r.stacks.size(), 2u);
  EXPECT_LT(r.stacks[0].bytes(), 512u);
  EXPECT_GE(r.stacks[1].top, top);
  EXPECT_LE(r.stacks[1].top, top + 8);
  // Depth 12 puts 13 buffers, 3328 bytes, on the chosen stack.
  EXPECT_GE(r.stacks[1].bytes(), 12u * 256);
  EXPECT_LT(r.stacks[1].bytes(), 12u * 512);
  // stackUsed speaks for the run stack only; the more than 3072 bytes used on the other stack are
  // not in it.
  EXPECT_LT(r.stackUsed, 512u);
}

// The mode, target and stack to ask for, and the CS selector, CS base and RSP expected on arrival.
// In the real-mode row the target 0x9A010 becomes selector 0x9A01, whose base is 0x9A01 * 16 =
// 0x9A010, and the stack 0x20000 is seen as RSP 0x10000, not as the linear address given.
struct ModeJumpCase {
  const char *name;
  sim::ProcessorMode mode;
  uint64_t target, stack;
  uint16_t cs;
  uint64_t csBase, rsp;
};

TEST(Machine, ServiceJumpsIntoProtectedOrRealModeWithTheRegistersGiven) {
  const ModeJumpCase cases[] = {
      {"32-bit protected", sim::ProcessorMode::Protected32, 0x1234560, 0x900000, 0x18, 0, 0x900000},
      {"real", sim::ProcessorMode::Real16, 0x9A010, 0x20000, 0x9A01, 0x9A010, 0x10000},
  };
  for (const ModeJumpCase &c : cases) {
    ProbeMachine p;
    // The test puts no code at the target, so the probe has to end the run on arrival, before
    // anything there executes.
    p.machine.AddArrivalProbe(GuestAddress(c.target), "vector");
    GuestAddress thunk = p.machine.services().Register("Test.Wake", [&](sim::ServiceCall &s) {
      s.machine().Jump(
          {.address = GuestAddress(c.target),
           .stack = c.stack,
           .registers = {{sim::Reg::Rcx, 0x11}, {sim::Reg::Rdx, 0}, {sim::Reg::Rbx, 7}},
           .mode = c.mode});
      return uint64_t{0x55};
    });
    EXPECT_FALSE(p.Call("CallHost", {thunk.value, 0}).returned) << c.name;
    const sim::Outcome &o = p.machine.outcome();
    ASSERT_EQ(o.kind, OutcomeKind::Arrived) << c.name << ": " << o.Describe();
    EXPECT_EQ(o.state->mode, c.mode) << c.name << ": " << o.state->Describe();
    EXPECT_EQ(o.state->cs.selector, c.cs) << c.name;
    EXPECT_EQ(o.state->cs.base, c.csBase) << c.name;
    // RIP is reported as the linear address in both modes; in real mode it is not the offset
    // within CS, which would be 0 here.
    EXPECT_EQ(o.state->rip, c.target) << c.name;
    // Only the low 32 bits are compared, since the upper halves of the registers have no meaning
    // outside long mode.
    EXPECT_EQ(o.state->rsp & 0xFFFFFFFF, c.rsp) << c.name;
    EXPECT_EQ(o.state->rax & 0xFFFFFFFF, 0x55u) << c.name;  // the handler's result
    EXPECT_EQ(o.state->rcx & 0xFFFFFFFF, 0x11u) << c.name;
    EXPECT_EQ(o.state->rdx & 0xFFFFFFFF, 0u) << c.name;
    EXPECT_EQ(o.state->rbx, 7u) << c.name;
    // Bits 8 and 10 of EFER are LME and LMA: long mode must be neither enabled nor active, and the
    // next check wants paging off too.
    EXPECT_EQ(o.state->efer & 0x500, 0u) << c.name;
    EXPECT_EQ(o.state->cr0 & 0x80000000, 0u) << c.name;
  }
}

TEST(Machine, GuestJumpsTheModeCannotTakeAreRefused) {
  ProbeMachine p;
  // No service call is in progress here, and the refusal reaches the host directly as an
  // exception. The second case below is refused inside a handler, so there it ends the run and its
  // text lands in the outcome.
  EXPECT_THROW(p.machine.Jump({.address = p.Fn("UseStack"), .stack = 0x9000}), sim::SimError);
  GuestAddress thunk = p.machine.services().Register("Test.RealJump", [&](sim::ServiceCall &c) {
    // 0x100000 is exactly 1 MiB, the first address out of range. The stack at 0x9000 would do, so
    // the target alone causes the refusal, though the message quotes both.
    c.machine().Jump(
        {.address = GuestAddress(0x100000), .stack = 0x9000, .mode = sim::ProcessorMode::Real16});
    return uint64_t{0};
  });
  EXPECT_FALSE(p.Call("CallHost", {thunk.value, 0}).returned);
  EXPECT_NE(p.machine.outcome().detail.find(
                "a jump into real mode at 0x100000 with stack 0x9000 needs both below 1 MiB"),
            std::string::npos)
      << p.machine.outcome().detail;
}

}  // namespace
}  // namespace corvane::test
