// SPDX-License-Identifier: BSD-2-Clause
// Long-mode page tables that map the first 4 GiB one to one with 2 MiB
// pages: a PML4, one PDPT and four page directories, in six pages.
#pragma once

#include <cstdint>

#include "core/GuestAddress.h"

namespace corvane::sim {

class GuestMemory;

inline constexpr uint64_t kIdentityMapSize = 6 * 0x1000;

// Writes the tables at pml4 (4 KiB aligned, kIdentityMapSize bytes), the
// value for CR3.
void WriteIdentityMap(GuestMemory &memory, GuestAddress pml4);

}  // namespace corvane::sim
