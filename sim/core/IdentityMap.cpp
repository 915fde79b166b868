// SPDX-License-Identifier: BSD-2-Clause
#include "core/IdentityMap.h"

#include <vector>

#include "core/GuestMemory.h"

namespace corvane::sim {

// Builds the six table pages in a host buffer, linking them by guest addresses derived from pml4,
// then copies them to the guest in one write.
void WriteIdentityMap(GuestMemory &memory, GuestAddress pml4) {
  constexpr uint64_t kPdptAt = 0x1000, kPdAt = 0x2000;
  std::vector<uint64_t> tables(kIdentityMapSize / 8, 0);
  auto entry = [&](uint64_t offset) -> uint64_t & { return tables[offset / 8]; };
  entry(0) = (pml4.value + kPdptAt) | 0x3;  // present, writable
  for (uint64_t i = 0; i < 4; ++i) entry(kPdptAt + 8 * i) = (pml4.value + kPdAt + 0x1000 * i) | 0x3;
  // The four directories are adjacent, so one index runs through them: i = 512 opens the second
  // and maps 0x40000000.
  for (uint64_t i = 0; i < 2048; ++i)
    entry(kPdAt + 8 * i) = (i << 21) | 0x83;  // present, writable, 2 MiB
  memory.WriteBytes(pml4, std::span(reinterpret_cast<const uint8_t *>(tables.data()),
                                    tables.size() * sizeof(uint64_t)));
}

}  // namespace corvane::sim
