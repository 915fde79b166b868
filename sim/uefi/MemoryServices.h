// The memory services of boot services: AllocatePages, FreePages,
// GetMemoryMap, AllocatePool, FreePool, CopyMem and SetMem, over the
// platform's memory map and pool. Injected faults make chosen AllocatePages
// or AllocatePool calls fail.
#pragma once

#include <vector>

#include "uefi/UefiPlatform.h"

namespace corvane::sim::uefi {

class MemoryServices {
 public:
  explicit MemoryServices(UefiPlatform &platform) : p_(platform) {}
  std::vector<TableEntry> Entries();

 private:
  UefiPlatform &p_;
  unsigned pagesCalls_ = 0, poolCalls_ = 0;
};

}  // namespace corvane::sim::uefi
