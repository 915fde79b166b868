// SPDX-License-Identifier: BSD-2-Clause
// The UEFI memory map of the simulated machine: which pages of guest physical
// memory are free, which are taken and by what. AllocatePages, FreePages and
// GetMemoryMap are answered from it, and the pool allocator takes its pages
// from it. Ranges the platform itself uses (images, the simulator's tables,
// the framebuffer, reserved ranges) are entered before the first guest call,
// so a request for pages there fails as it does on real firmware.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "Uefi/UefiSpec.h"
#include "core/SavedCopy.h"

namespace corvane::sim::uefi {

inline constexpr uint64_t kPageSize = 4096;

struct MemoryRange {
  uint64_t start = 0;
  uint64_t pages = 0;
  EFI_MEMORY_TYPE type = EfiConventionalMemory;
  uint64_t attribute = EFI_MEMORY_WB;
  bool firmwareOwned = false;  // entered by the platform; FreePages refuses it

  uint64_t end() const { return start + pages * kPageSize; }
};

class MemoryMap {
 public:
  // Adds free memory [start, start + pages * 4 KiB). Start must be page aligned
  // and the range must not overlap one already described.
  void AddConventional(uint64_t start, uint64_t pages);
  // Marks [start, start + bytes) (widened to whole pages) as taken by the
  // platform with the given type: images, tables, the framebuffer, reserved
  // ranges. The pages may be free or not yet described.
  void Reserve(uint64_t start, uint64_t bytes, EFI_MEMORY_TYPE type);
  // Gives pages the platform took back as free memory (an unloaded image);
  // nothing changes unless every page of the range is the platform's.
  void Release(uint64_t start, uint64_t bytes);

  // The AllocatePages service. AllocateAnyPages and AllocateMaxAddress take the
  // highest free pages that fit (below or at *address for the latter);
  // AllocateAddress takes exactly the pages at address or fails with
  // EFI_NOT_FOUND when any of them is not free.
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE allocateType, EFI_MEMORY_TYPE memoryType,
                           uint64_t pages, uint64_t &address);
  // Told of every range AllocatePages hands out.
  std::function<void(uint64_t start, uint64_t bytes)> onAllocate;
  // The FreePages service: the pages must all have come from AllocatePages.
  EFI_STATUS FreePages(uint64_t address, uint64_t pages);

  // Every range in address order, neighbours of the same kind merged.
  std::vector<MemoryRange> ranges() const;
  std::vector<EFI_MEMORY_DESCRIPTOR> descriptors() const;
  // Changes whenever the map changes (GetMemoryMap's MapKey).
  uint64_t mapKey() const { return mapKey_; }
  // The type of the page holding address, if the map describes it.
  std::optional<EFI_MEMORY_TYPE> typeAt(uint64_t address) const;

  // A platform snapshot's part: Restore gives back the map (and its key) of
  // the last Save; it copies only when the map changed since.
  void Save();
  void Restore();

 private:
  // Sets [start, end) to the given kind; the pages must all be described.
  void Assign(uint64_t start, uint64_t end, EFI_MEMORY_TYPE type, bool firmwareOwned);
  bool allOf(uint64_t start, uint64_t end, bool (*accept)(const MemoryRange &)) const;
  void Split(uint64_t at);
  void Merge();

  std::map<uint64_t, MemoryRange> ranges_;  // keyed by start; never overlapping
  uint64_t mapKey_ = 1;
  SavedCopy<std::map<uint64_t, MemoryRange>> saved_;
};

bool IsValidAllocationType(EFI_MEMORY_TYPE type);
const char *MemoryTypeName(uint32_t type);

}  // namespace corvane::sim::uefi
