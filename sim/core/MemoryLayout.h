// SPDX-License-Identifier: BSD-2-Clause
// Where the machine keeps its own structures in guest physical memory. The
// first 4 GiB are identity-mapped by the page tables; RAM covers
// [kRamBase, MachineConfig::ramSize) and everything else is unmapped, so a
// guest access through a null or wild pointer faults.
#pragma once

#include <cstdint>

namespace corvane::sim::layout {

inline constexpr uint64_t kPageSize = 0x1000;
inline constexpr uint64_t kRamBase = 0x1000;  // page 0 stays unmapped
inline constexpr uint64_t kGdtBase = 0x1000;  // one page
inline constexpr uint64_t kIdtBase = 0x3000;  // 256 16-byte gates
inline constexpr uint64_t kIdtLimit = 256 * 16 - 1;
// The 8 bytes below the IDT (0x2ff8) are where the PEI foundation keeps the
// pointer to its services table pointer.
inline constexpr uint64_t kModeSwitchBase = 0x4000;   // guest jumps out of long mode
inline constexpr uint64_t kModeSwitchBlock = 0x4800;  // their parameters
inline constexpr uint64_t kPageTableBase = 0x10000;  // PML4, PDPT, 4 page directories
inline constexpr uint64_t kPageTableSize = 6 * kPageSize;
inline constexpr uint64_t kIdentityMapTop = 4ull << 30;
inline constexpr uint64_t kTrapBase = 0x20000;  // host service thunks
inline constexpr uint64_t kTrapSize = 0x10000;
inline constexpr uint64_t kTrapSlotSize = 16;        // one `ret` per slot
inline constexpr uint64_t kLowMemoryTop = 0x100000;  // real-mode code lives below
// From 1 MiB up to the image area, RAM is left to guest-chosen fixed
// addresses: the lock box area at 0x806000, fixed records, and kernels linked
// anywhere from 1 MiB up. The machine's own areas sit at the top of a 256 MiB
// machine, where U-Boot's UEFI keeps its loaded images, its own code and its
// heap under QEMU (measured with the platform shim's memory map dump: the
// images start at 0xDCA9000), so a kernel finds the same free memory in the
// simulator as in the real boot.
inline constexpr uint64_t kFixedAreaBase = kLowMemoryTop;
inline constexpr uint64_t kImageBase = 0xDCA9000;  // images are loaded from here up
inline constexpr uint64_t kImageTop = kImageBase + 0x6F0000;
inline constexpr uint64_t kFixedAreaTop = kImageBase;
inline constexpr uint64_t kStackGuardSize = 0x10000;  // unmapped below the stack: overflow faults
inline constexpr uint64_t kStackBase = kImageTop + kStackGuardSize;  // the run stack grows
inline constexpr uint64_t kStackTop = kStackBase + 0x100000;         // down from kStackTop
// 1 MiB of RAM between the run stack and the heap keeps a stack allocated
// from the heap apart from the run stack (the stack gauge tells them apart).
inline constexpr uint64_t kHeapBase = kStackTop + 0x100000;  // guest allocations (GuestMemory::Allocate)

// The machine's own areas, which GuestMemory::AllocateAt never hands out.
// Low memory outside them (0x5000..0x10000, 0x16000..0x20000,
// 0x30000..0x100000) is free for real-mode code and fixed records.
struct Area {
  uint64_t base, top;
  const char *name;
};
inline constexpr Area kMachineAreas[] = {
    {kGdtBase, kIdtBase + kPageSize, "descriptor tables"},
    {kModeSwitchBase, kModeSwitchBase + kPageSize, "mode switch"},
    {kPageTableBase, kPageTableBase + kPageTableSize, "page tables"},
    {kTrapBase, kTrapBase + kTrapSize, "trap page"},
    {kImageBase, kImageTop, "image area"},
    {kStackBase - kStackGuardSize, kHeapBase, "run stack"},
};

}  // namespace corvane::sim::layout
