// Pool memory of boot services (AllocatePool, FreePool), carved from pages of
// the pool's memory type taken from the memory map. Every block remembers its
// size and memory type; new blocks are filled with kPoolFill so that a test can
// tell bytes a guest wrote from bytes nobody wrote.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "uefi/MemoryMap.h"

namespace corvane::sim {
class GuestMemory;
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
  Pool(MemoryMap &map, GuestMemory &memory) : map_(map), memory_(memory) {}

  // EFI_INVALID_PARAMETER for a type one cannot allocate, EFI_OUT_OF_RESOURCES
  // when the map has no room. Blocks are 16-byte aligned.
  EFI_STATUS allocate(EFI_MEMORY_TYPE type, uint64_t size, uint64_t &address);
  // EFI_INVALID_PARAMETER unless address starts a live block.
  EFI_STATUS free(uint64_t address);
  const PoolBlock *find(uint64_t address) const;
  const std::map<uint64_t, PoolBlock> &blocks() const { return blocks_; }

 private:
  struct Chunk {
    EFI_MEMORY_TYPE type;
    uint64_t next;
    uint64_t end;
  };
  MemoryMap &map_;
  GuestMemory &memory_;
  std::map<uint64_t, PoolBlock> blocks_;
  std::vector<Chunk> chunks_;
};

}  // namespace corvane::sim::uefi
