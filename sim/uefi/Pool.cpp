// SPDX-License-Identifier: BSD-2-Clause
#include "Pool.h"

#include "core/GuestMemory.h"
#include "core/MemoryCheck.h"

namespace corvane::sim::uefi {

namespace {
constexpr uint64_t kChunkPages = 16;
constexpr uint64_t kAlign = 16;
}  // namespace

EFI_STATUS Pool::Allocate(EFI_MEMORY_TYPE type, uint64_t size, uint64_t &address,
                          bool forPlatform) {
  if (!IsValidAllocationType(type)) return EFI_INVALID_PARAMETER;
  if (size > (uint64_t{1} << 40)) return EFI_OUT_OF_RESOURCES;
  const uint64_t redzone = check_ ? MemoryCheck::kPoolRedzone : 0;
  const uint64_t rounded =
      ((std::max<uint64_t>(size, 1) + kAlign - 1) & ~(kAlign - 1)) + 2 * redzone;

  uint64_t at = 0;
  for (Chunk &c : chunks_) {
    if (c.type == type && c.end - c.next >= rounded) {
      at = c.next;
      c.next += rounded;
      break;
    }
  }
  if (at == 0) {
    const uint64_t pages = std::max(kChunkPages, (rounded + kPageSize - 1) / kPageSize);
    uint64_t base = 0;
    const EFI_STATUS status = map_.AllocatePages(AllocateAnyPages, type, pages, base);
    if (EFI_ERROR(status)) return EFI_OUT_OF_RESOURCES;
    chunks_.push_back(Chunk{type, base + rounded, base + pages * kPageSize});
    at = base;
  }
  at += redzone;
  if (check_) {
    check_->Allocated(BlockKind::Pool, at, size, redzone, rounded - 2 * redzone - size + redzone,
                      kPoolFill, forPlatform);
  } else {
    memory_.Fill(GuestAddress(at), size, kPoolFill);
  }
  blocks_[at] = PoolBlock{at, size, type};
  if (journal_) changes_.push_back({at, std::nullopt});
  address = at;
  return EFI_SUCCESS;
}

EFI_STATUS Pool::Free(uint64_t address) {
  // Freed bytes are not handed out again: a guest that keeps using a freed
  // block then reads its own data rather than someone else's.
  // With a checker they are poisoned instead, and a use after free faults.
  if (check_ && !check_->Releasing(BlockKind::Pool, address)) return EFI_INVALID_PARAMETER;
  auto it = blocks_.find(address);
  if (it == blocks_.end()) return EFI_INVALID_PARAMETER;
  if (journal_) changes_.push_back({address, it->second});
  blocks_.erase(it);
  return EFI_SUCCESS;
}

void Pool::Save() {
  journal_ = true;
  changes_.clear();
  savedChunks_ = chunks_;
}

void Pool::Restore() {
  for (auto c = changes_.rbegin(); c != changes_.rend(); ++c) {
    if (c->freed) {
      blocks_.emplace(c->address, *c->freed);
    } else {
      blocks_.erase(c->address);
    }
  }
  changes_.clear();
  chunks_.assign(savedChunks_.begin(), savedChunks_.end());
}

const PoolBlock *Pool::Find(uint64_t address) const {
  auto it = blocks_.find(address);
  return it == blocks_.end() ? nullptr : &it->second;
}

}  // namespace corvane::sim::uefi
