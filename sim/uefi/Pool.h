// SPDX-License-Identifier: BSD-2-Clause
// Pool memory of boot services (AllocatePool, FreePool), carved from pages of
// the pool's memory type taken from the memory map. Every block remembers its
// size and memory type; new blocks are filled with kPoolFill so that a test can
// tell bytes a guest wrote from bytes nobody wrote.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "uefi/MemoryMap.h"

namespace corvane::sim {
class GuestMemory;
class MemoryCheck;
}

namespace corvane::sim::uefi {

inline constexpr uint8_t kPoolFill = 0xAF;

struct PoolBlock {
  uint64_t address = 0;
  uint64_t size = 0;
  EFI_MEMORY_TYPE type = EfiBootServicesData;
};

class Pool {
 public:
  // With a memory checker every block has redzones of its own on both sides
  // and the checker sees every free.
  Pool(MemoryMap &map, GuestMemory &memory, MemoryCheck *check = nullptr)
      : map_(map), memory_(memory), check_(check) {}

  // EFI_INVALID_PARAMETER for a type one cannot allocate, EFI_OUT_OF_RESOURCES
  // when the map has no room. Blocks are 16-byte aligned. A block forPlatform
  // holds the platform's own records, which no guest owns.
  EFI_STATUS Allocate(EFI_MEMORY_TYPE type, uint64_t size, uint64_t &address,
                      bool forPlatform = false);
  // EFI_INVALID_PARAMETER unless address starts a live block (with a memory
  // checker, anything else stops the run as a fault naming both sites).
  EFI_STATUS Free(uint64_t address);
  const PoolBlock *Find(uint64_t address) const;
  const std::map<uint64_t, PoolBlock> &blocks() const { return blocks_; }

  // A platform snapshot's part. From Save on, the pool notes each block it
  // hands out or takes back; Restore undoes those, newest first, so it costs
  // what changed rather than what the pool holds.
  void Save();
  void Restore();

 private:
  struct Chunk {
    EFI_MEMORY_TYPE type;
    uint64_t next;
    uint64_t end;
  };
  MemoryMap &map_;
  GuestMemory &memory_;
  MemoryCheck *check_;
  std::map<uint64_t, PoolBlock> blocks_;
  std::vector<Chunk> chunks_;
  struct Change {
    uint64_t address;
    std::optional<PoolBlock> freed;  // none: the block was handed out
  };
  bool journal_ = false;
  std::vector<Change> changes_;
  std::vector<Chunk> savedChunks_;
};

}  // namespace corvane::sim::uefi
