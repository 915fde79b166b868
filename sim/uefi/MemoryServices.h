// SPDX-License-Identifier: BSD-2-Clause
// The memory services of boot services: AllocatePages, FreePages,
// GetMemoryMap, AllocatePool, FreePool, CopyMem and SetMem, over the
// platform's memory map and pool. Injected faults make chosen AllocatePages
// or AllocatePool calls fail.
#pragma once

#include <vector>

#include <tuple>
#include <utility>

#include "uefi/UefiPlatform.h"

namespace corvane::sim::uefi {

class MemoryServices {
 public:
  explicit MemoryServices(UefiPlatform &platform) : p_(platform) {}
  // Its members of EFI_BOOT_SERVICES, bound to this model.
  std::vector<BoundService> Services();

  // A platform snapshot's part: the call counts the injected failures go by.
  void Save() { saved_ = {pagesCalls_, poolCalls_}; }
  void Restore() { std::tie(pagesCalls_, poolCalls_) = saved_; }

 private:
  uint64_t AllocatePages(ServiceCall &c, CallRecord &r);
  uint64_t FreePages(ServiceCall &c, CallRecord &r);
  uint64_t GetMemoryMap(ServiceCall &c, CallRecord &r);
  uint64_t AllocatePool(ServiceCall &c, CallRecord &r);
  uint64_t FreePool(ServiceCall &c, CallRecord &r);
  uint64_t CopyMem(ServiceCall &c, CallRecord &r);
  uint64_t SetMem(ServiceCall &c, CallRecord &r);
  UefiPlatform &p_;
  unsigned pagesCalls_ = 0, poolCalls_ = 0;
  std::pair<unsigned, unsigned> saved_;
};

}  // namespace corvane::sim::uefi
