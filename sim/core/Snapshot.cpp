// SPDX-License-Identifier: BSD-2-Clause
// The machine's snapshot, for running calls again and again from one state,
// and the guest's edge coverage, for a fuzzer to be guided by. A page's
// first contents are read when it is first written after the snapshot: the
// guest's stores reach NoteWrite through a write hook before they change
// memory, the host's writes through GuestMemory's tracker. A restore writes
// only those pages back.
#include <bit>
#include <fmt/format.h>

#include "core/MachineInternals.h"

namespace corvane::sim {

namespace {

constexpr uint64_t kPage = layout::kPageSize;

}  // namespace

void Machine::Internals::NoteWrite(uint64_t address, uint64_t length) {
  SavedState &s = *saved;
  const uint64_t top = m.memory_->ramTop();
  if (length == 0 || address >= top) return;
  const uint64_t last = std::min(address + length - 1, top - 1);
  for (uint64_t page = address / kPage; page <= last / kPage; ++page) {
    if (s.dirty[page] != 0) continue;
    s.dirty[page] = 1;
    s.dirtyPages.push_back(page);
    s.contents.resize(s.dirtyPages.size() * kPage);
    uc_mem_read(m.uc_, page * kPage, s.contents.data() + s.contents.size() - kPage, kPage);
  }
}

// The emulator keeps its translations of a page through the host's writes
// (it sees only the guest's stores into code), so code the host writes where
// code of an earlier execution ran is translated again.
void Machine::Internals::NoteHostWrite(uint64_t address, uint64_t length) {
  NoteWrite(address, length);
  if (length == 0) return;
  const uint64_t last = address + length - 1;
  for (uint64_t page = address / kPage; page <= last / kPage && page < pagesWithCode.size(); ++page) {
    if (pagesWithCode[page] != 0) ForgetCode(page);
  }
}

// A page where code ran gets other contents: the emulator's
// translations of it, and what the block hook learnt of its blocks (a block
// may begin on the page before), would run and count the code that is gone.
void Machine::Internals::ForgetCode(uint64_t page) {
  Check(uc_ctl_remove_cache(m.uc_, page * kPage, (page + 1) * kPage),
        "dropping the translations of a restored page");
  blocks.Forget(page * kPage - std::min(page * kPage, kPage), (page + 1) * kPage - 1);
}

void Machine::Internals::OnSnapshotWrite(uc_engine *, uc_mem_type, uint64_t address, int size,
                                         int64_t, void *user) {
  Of(user).internals_->NoteWrite(address, static_cast<uint64_t>(size));
}

void Machine::TakeSnapshot() {
  if (depth_ != 0) throw SimError("a snapshot is taken between calls from the host");
  Internals &in = *internals_;
  if (!in.saved) {
    in.saved = std::make_unique<Internals::SavedState>();
    Check(uc_context_alloc(uc_, &in.saved->registers), "saving the snapshot's registers");
    uc_hook h;
    Check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE,
                      reinterpret_cast<void *>(&Internals::OnSnapshotWrite), this, 1, 0),
          "snapshot write hook");
    memory_->SetWriteTracker(
        [](void *context, uint64_t address, uint64_t length) {
          static_cast<Internals *>(context)->NoteHostWrite(address, length);
        },
        &in);
  }
  Internals::SavedState &s = *in.saved;
  Check(uc_context_save(uc_, s.registers), "saving the snapshot's registers");
  s.outcome = outcome_;
  s.instructions = instructions_;
  s.budget = budget_;
  s.consoleLength = console_.text().size();
  s.gauge = gauge_;
  s.releasedHalts = releasedHalts_;
  s.claims = memory_->claims();
  if (memoryCheck_) s.memoryCheck = memoryCheck_->Save();
  s.codeBytes = in.codeBytes;
  s.dirty.assign(memory_->ramTop() / kPage, 0);
  s.dirtyPages.clear();
  s.contents.clear();
}

bool Machine::hasSnapshot() const { return internals_->saved != nullptr; }

size_t Machine::RestoreSnapshot() {
  Internals &in = *internals_;
  if (!in.saved) throw SimError("no snapshot to restore");
  if (depth_ != 0) throw SimError("a snapshot is restored between calls from the host");
  Internals::SavedState &s = *in.saved;
  for (size_t i = 0; i < s.dirtyPages.size(); ++i) {
    const uint64_t page = s.dirtyPages[i];
    Check(uc_mem_write(uc_, page * kPage, s.contents.data() + i * kPage, kPage),
          "restoring a page of the snapshot");
    s.dirty[page] = 0;
    if (page < in.pagesWithCode.size() && in.pagesWithCode[page] != 0) in.ForgetCode(page);
  }
  // What ran as code since goes back to what had run then, so that the
  // guest may store where code of an execution ran. (A page keeps its entry:
  // its store hook stays.)
  for (auto &[page, bytes] : in.codeBytes) {
    const auto then = s.codeBytes.find(page);
    bytes = then == s.codeBytes.end() ? std::bitset<4096>{} : then->second;
  }
  const size_t pages = s.dirtyPages.size();
  s.dirtyPages.clear();
  s.contents.clear();
  Check(uc_context_restore(uc_, s.registers), "restoring the snapshot's registers");
  outcome_ = s.outcome;
  instructions_ = s.instructions;
  budget_ = s.budget;
  console_.Truncate(s.consoleLength);
  gauge_ = s.gauge;
  releasedHalts_ = s.releasedHalts;
  memory_->RestoreClaims(s.claims);
  if (memoryCheck_ && s.memoryCheck) memoryCheck_->Restore(*s.memoryCheck);
  in.jump.reset();
  in.frames.clear();
  in.ResetLoop();
  in.ForgetQuietStack();
  in.releaseArmed = false;
  in.releaseAddress = 0;
  in.previousEdge = 0;
  return pages;
}

void Machine::SetEdgeCounters(uint8_t *counters, size_t size) {
  Internals &in = *internals_;
  in.edgeCounters = size == 0 ? nullptr : counters;
  in.edgeMask = size == 0 ? 0 : std::bit_floor(size) - 1;
  in.previousEdge = 0;
}

}  // namespace corvane::sim
