// SPDX-License-Identifier: BSD-2-Clause
// The machine's snapshot and restore, and the guest's edge coverage, on the
// core's probe image.
#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "ProbeFixture.h"

namespace corvane::test {
namespace {

using sim::GuestAddress;

// Guest stores, host writes, the console, an allocation, a halt and the
// instruction count after the snapshot are all undone by the restore, which
// writes back only the pages that were written; the same call then runs
// exactly as it did from the snapshot the first time.
TEST(Snapshot, RestoreUndoesEverythingAfterIt) {
  ProbeMachine p;
  sim::GuestMemory &mem = p.machine.memory();
  const GuestAddress from = mem.Allocate(16, 16, 0xAB);
  const GuestAddress to = mem.Allocate(16, 16, 0x00);
  const GuestAddress host = mem.Allocate(8);
  mem.Write<uint64_t>(host, 1);
  p.machine.TakeSnapshot();
  const uint64_t start = p.machine.instructionCount();
  const std::string console = p.machine.console().text();

  const uint64_t first = p.Call("CountDown", {20}).instructions;
  ASSERT_TRUE(p.Call("SseCopy", {from.value, to.value}).returned);
  ASSERT_EQ(mem.Read<uint8_t>(to), 0xAB);
  mem.Write<uint64_t>(host, 2);
  const GuestAddress text = mem.Allocate(8);
  mem.WriteBytes(text, std::vector<uint8_t>{'h', 'i', '\n'});
  ASSERT_TRUE(p.Call("Print", {text.value, 3}).returned);
  EXPECT_FALSE(p.Call("AssertAndHalt", {}).returned);
  ASSERT_TRUE(p.machine.stopped());

  const size_t pages = p.machine.RestoreSnapshot();
  EXPECT_GE(pages, 2u) << "the heap page written by the guest and the host, and the run stack";
  EXPECT_LT(pages, 16u) << "only written pages are put back";
  EXPECT_EQ(mem.Read<uint8_t>(to), 0x00);
  EXPECT_EQ(mem.Read<uint64_t>(host), 1u);
  EXPECT_EQ(mem.BlockSize(text), 0u) << "the allocation after the snapshot is gone";
  EXPECT_FALSE(p.machine.stopped());
  EXPECT_EQ(p.machine.console().text(), console);
  EXPECT_EQ(p.machine.instructionCount(), start);
  EXPECT_EQ(p.Call("CountDown", {20}).instructions, first);

  // A second restore puts back what the second run wrote, from the same snapshot.
  ASSERT_TRUE(p.Call("SseCopy", {from.value, to.value}).returned);
  p.machine.RestoreSnapshot();
  EXPECT_EQ(mem.Read<uint8_t>(to), 0x00);
}

// What memory checking knows goes back too: a block handed out after the
// snapshot is unknown again, and its redzone is plain memory.
// A block live at the snapshot and freed after it is live again: the guest
// reads it and frees it once more, from every restore.
TEST(Snapshot, RestorePutsBackWhatMemoryCheckingKnows) {
  ProbeMachine p;
  sim::MemoryCheck &check = *p.machine.memoryCheck();
  const GuestAddress kept = p.machine.memory().Allocate(64);
  check.Allocated(sim::BlockKind::Pool, kept.value + 16, 32, 16, 16, std::nullopt);
  const size_t before = check.blocks().size();
  p.machine.TakeSnapshot();
  const GuestAddress block = p.machine.memory().Allocate(64);
  check.Allocated(sim::BlockKind::Pool, block.value + 16, 32, 16, 16, std::nullopt);
  ASSERT_EQ(check.blocks().size(), before + 1);
  p.machine.RestoreSnapshot();
  EXPECT_EQ(check.blocks().size(), before);
  p.machine.memory().Write<uint8_t>(block, 1);  // the old redzone
  ASSERT_TRUE(p.Call("ReadAddress", {block.value}).returned) << p.machine.outcome().Describe();

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    p.machine.RestoreSnapshot();
    ASSERT_TRUE(check.Releasing(sim::BlockKind::Pool, kept.value + 16))
        << p.machine.outcome().Describe();
    p.machine.RestoreSnapshot();
    ASSERT_TRUE(p.Call("ReadAddress", {kept.value + 16}).returned)
        << p.machine.outcome().Describe();
    EXPECT_FALSE(check.blocks().at(kept.value + 16).freed.has_value());
  }
}

// Code the host writes, as a loader's file read places a kernel, before the
// snapshot or after it: once it ran and the snapshot was restored, other
// code the host writes at that address runs as itself (not as the old
// code's translation), and the guest may store where the old code was.
TEST(Snapshot, CodeThatRanBeforeTheRestoreIsGone) {
  const std::vector<uint8_t> returnsOne = {0xB8, 0x01, 0, 0, 0, 0xC3};      // mov eax, 1; ret
  const std::vector<uint8_t> returnsTwo = {0xB8, 0x02, 0, 0, 0, 0x90, 0xC3};  // ... nop; ret
  for (bool beforeSnapshot : {false, true}) {
    ProbeMachine p;
    sim::GuestMemory &mem = p.machine.memory();
    const GuestAddress code = mem.Allocate(64, 4096, 0x00);
    const GuestAddress from = mem.Allocate(16, 16, 0xAB);
    if (beforeSnapshot) mem.WriteBytes(code, returnsOne);
    p.machine.TakeSnapshot();
    if (!beforeSnapshot) mem.WriteBytes(code, returnsOne);
    const sim::GuestCallResult first = p.machine.Call(code, {});
    ASSERT_TRUE(first.returned);
    ASSERT_EQ(first.value, 1u);

    p.machine.RestoreSnapshot();
    mem.WriteBytes(code, returnsTwo);
    const sim::GuestCallResult second = p.machine.Call(code, {});
    ASSERT_TRUE(second.returned) << p.machine.outcome().Describe();
    EXPECT_EQ(second.value, 2u) << "code written before the snapshot: " << beforeSnapshot;
    EXPECT_EQ(second.instructions, first.instructions + 1);

    p.machine.RestoreSnapshot();
    ASSERT_TRUE(p.Call("SseCopy", {from.value, code.value}).returned)
        << p.machine.outcome().Describe();
    EXPECT_EQ(mem.Read<uint8_t>(code), 0xAB);
  }
}

TEST(Snapshot, OnlyBetweenHostCalls) {
  ProbeMachine p;
  EXPECT_THROW(p.machine.RestoreSnapshot(), sim::SimError);
  GuestAddress inside = p.machine.services().Register("Test.Snapshot", [&](sim::ServiceCall &) {
    EXPECT_THROW(p.machine.TakeSnapshot(), sim::SimError);
    return uint64_t{0};
  });
  EXPECT_TRUE(p.Call("CallHost", {inside.value, 1}).returned);
}

// Edges inside the image are counted, and a loop that runs more often
// counts more on its back edge; the host's thunk is not an image block.
TEST(Snapshot, EdgeCountersSeeTheImagesPaths) {
  ProbeMachine p;
  std::array<uint8_t, 4096> once{}, thrice{};
  p.machine.SetEdgeCounters(once.data(), once.size());
  ASSERT_TRUE(p.Call("CountDown", {1}).returned);
  p.machine.SetEdgeCounters(thrice.data(), thrice.size());
  ASSERT_TRUE(p.Call("CountDown", {3}).returned);
  p.machine.SetEdgeCounters(nullptr, 0);
  const auto sum = [](const auto &c) { return std::accumulate(c.begin(), c.end(), 0u); };
  EXPECT_GT(sum(once), 0u);
  EXPECT_GT(sum(thrice), sum(once));
  std::array<uint8_t, 4096> host{};
  GuestAddress thunk =
      p.machine.services().Register("Test.Edges", [](sim::ServiceCall &) { return uint64_t{0}; });
  p.machine.SetEdgeCounters(host.data(), host.size());
  ASSERT_TRUE(p.Call("CallHost", {thunk.value, 1}).returned);
  EXPECT_LE(sum(host), 3u) << "CallHost's own blocks only";
}

}  // namespace
}  // namespace corvane::test
