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
inline constexpr uint64_t kPageTableBase = 0x10000;  // PML4, PDPT, 4 page directories
inline constexpr uint64_t kPageTableSize = 6 * kPageSize;
inline constexpr uint64_t kIdentityMapTop = 4ull << 30;
inline constexpr uint64_t kTrapBase = 0x20000;  // host service thunks
inline constexpr uint64_t kTrapSize = 0x10000;
inline constexpr uint64_t kTrapSlotSize = 16;     // one `ret` per slot
inline constexpr uint64_t kImageBase = 0x100000;  // images are loaded from here up
inline constexpr uint64_t kImageTop = 0x7F0000;
inline constexpr uint64_t kStackGuardSize = 0x10000;  // unmapped below the stack: overflow faults
inline constexpr uint64_t kStackBase = 0x800000;      // the run stack grows down from kStackTop
inline constexpr uint64_t kStackTop = 0x900000;
// 0x900000..kHeapBase is left free for guest-chosen fixed addresses (a kernel
// linked at 16 MiB, fixed firmware records).
inline constexpr uint64_t kHeapBase = 0x4000000;  // guest allocations (GuestMemory::Allocate)

}  // namespace corvane::sim::layout
