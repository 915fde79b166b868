// SPDX-License-Identifier: BSD-2-Clause
#include "uefi/MemoryMap.h"

#include <gtest/gtest.h>

namespace corvane::sim::uefi {
namespace {

// Tests the page allocator and the memory map it reports on a small machine with two ranges taken
// from its RAM. Most tests work on 16 MiB with holes at 1 MiB and 8 MiB, and each builds its own
// map, since allocations change it. They cover the three ways of choosing an address, giving pages
// back, refused arguments, and the descriptors with their key. The address passed to AllocatePages
// is both input and output, so the tests keep it in a variable and read the result from there.
constexpr uint64_t MiB = 1024 * 1024;

// 16 MiB of RAM with a reserved hole at 1 MiB and the framebuffer at 8 MiB.
MemoryMap SmallMachine() {
  MemoryMap map;
  // RAM has to be added before ranges are reserved out of it. Afterwards there are five ranges:
  // free, reserved for 64 KiB, free up to 8 MiB, framebuffer up to 11 MiB, and free up to 16 MiB.
  map.AddConventional(0, 16 * MiB / kPageSize);
  map.Reserve(1 * MiB, 64 * 1024, EfiReservedMemoryType);
  map.Reserve(8 * MiB, 3 * MiB, EfiMemoryMappedIO);
  return map;
}

struct AddressCase {
  const char *name;
  uint64_t address;
  uint64_t pages;
  EFI_STATUS expected;
};

TEST(MemoryMap, AllocateAddressTakesExactlyFreePages) {
  // The first row ends exactly at the end of memory and must succeed; moving it up by one page
  // crosses the end and fails. In the last row the highest page plus two pages wraps around to a
  // small end address, which a plain comparison of end addresses would accept.
  const AddressCase kCases[] = {
      {"free pages", 16 * MiB - 2 * kPageSize, 2, EFI_SUCCESS},
      {"a reserved range", 1 * MiB, 1, EFI_NOT_FOUND},
      {"free pages running into a reserved range", 1 * MiB - kPageSize, 2, EFI_NOT_FOUND},
      {"the framebuffer", 9 * MiB, 1, EFI_NOT_FOUND},
      {"beyond the end of memory", 16 * MiB - kPageSize, 2, EFI_NOT_FOUND},
      {"an unaligned address", 4 * MiB + 1, 1, EFI_NOT_FOUND},
      {"no pages", 4 * MiB, 0, EFI_NOT_FOUND},
      {"an address range that wraps", ~uint64_t{0} & ~(kPageSize - 1), 2, EFI_NOT_FOUND},
  };
  for (const AddressCase &c : kCases) {
    // A new map per row, so that pages taken by one row cannot make another fail.
    MemoryMap map = SmallMachine();
    uint64_t address = c.address;
    EXPECT_EQ(map.AllocatePages(AllocateAddress, EfiLoaderData, c.pages, address), c.expected)
        << c.name;
    if (c.expected == EFI_SUCCESS) {
      EXPECT_EQ(address, c.address) << c.name;
      EXPECT_EQ(map.typeAt(c.address), EfiLoaderData) << c.name;
    }
  }
}

TEST(MemoryMap, PagesAreNeverHandedOutTwice) {
  MemoryMap map = SmallMachine();
  uint64_t first = 4 * MiB;
  ASSERT_EQ(map.AllocatePages(AllocateAddress, EfiLoaderData, 3, first), EFI_SUCCESS);
  // This is the third of the three pages just taken, so overlap is refused anywhere in an
  // allocation and not just at its start.
  uint64_t again = 4 * MiB + 2 * kPageSize;
  EXPECT_EQ(map.AllocatePages(AllocateAddress, EfiLoaderData, 1, again), EFI_NOT_FOUND);

  // Any-pages and below-a-limit allocations come from the top of what fits.
  uint64_t any = 0;
  ASSERT_EQ(map.AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, any), EFI_SUCCESS);
  EXPECT_EQ(any, 16 * MiB - 2 * kPageSize);
  // The limit is the last address the pages may touch. The page at 6 MiB - kPageSize ends exactly
  // at 6 MiB - 1, so it is the highest one that fits.
  uint64_t below = 6 * MiB - 1;
  ASSERT_EQ(map.AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, below), EFI_SUCCESS);
  EXPECT_EQ(below, 6 * MiB - kPageSize);
  uint64_t huge = 0;
  // Asks for as many pages as the machine has RAM, but the holes and earlier allocations leave no
  // single free run of that size.
  EXPECT_EQ(map.AllocatePages(AllocateAnyPages, EfiLoaderData, 16 * MiB / kPageSize, huge),
            EFI_OUT_OF_RESOURCES);
}

TEST(MemoryMap, FreePagesGivesBackOnlyAllocatedPages) {
  MemoryMap map = SmallMachine();
  uint64_t address = 2 * MiB;
  ASSERT_EQ(map.AllocatePages(AllocateAddress, EfiLoaderData, 4, address), EFI_SUCCESS);
  EXPECT_EQ(map.FreePages(2 * MiB + 1, 1), EFI_INVALID_PARAMETER);
  // The fifth page is free, so the whole call is refused. The later call for exactly four pages
  // succeeds, which shows that the refused one gave nothing back.
  EXPECT_EQ(map.FreePages(2 * MiB, 5), EFI_NOT_FOUND) << "runs into free pages";
  EXPECT_EQ(map.FreePages(1 * MiB, 1), EFI_NOT_FOUND) << "the platform's own range";
  EXPECT_EQ(map.FreePages(2 * MiB, 4), EFI_SUCCESS);
  EXPECT_EQ(map.typeAt(2 * MiB), EfiConventionalMemory);
  EXPECT_EQ(map.AllocatePages(AllocateAddress, EfiLoaderData, 4, address), EFI_SUCCESS)
      << "free again";
}

TEST(MemoryMap, RefusesTypesThatCannotBeAllocated) {
  MemoryMap map = SmallMachine();
  uint64_t address = 0;
  EXPECT_EQ(map.AllocatePages(AllocateAnyPages, EfiConventionalMemory, 1, address),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(map.AllocatePages(AllocateAnyPages, EfiMaxMemoryType, 1, address),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(map.AllocatePages(MaxAllocateType, EfiLoaderData, 1, address), EFI_INVALID_PARAMETER);
  EXPECT_EQ(
      map.AllocatePages(AllocateAnyPages, static_cast<EFI_MEMORY_TYPE>(0x80000001u), 1, address),
      EFI_SUCCESS)
      << "OS-defined types are allowed";
}

TEST(MemoryMap, DescriptorsCoverMemoryInOrderWithNeighboursMerged) {
  MemoryMap map = SmallMachine();
  // Two neighbouring pages taken by separate calls with the same type, which must end up in a
  // single descriptor.
  uint64_t a = 2 * MiB, b = 2 * MiB + kPageSize;
  ASSERT_EQ(map.AllocatePages(AllocateAddress, EfiLoaderData, 1, a), EFI_SUCCESS);
  const uint64_t key = map.mapKey();
  ASSERT_EQ(map.AllocatePages(AllocateAddress, EfiLoaderData, 1, b), EFI_SUCCESS);
  // The key has to change with the map, because a loader proves with it at ExitBootServices that
  // its copy is still current.
  EXPECT_NE(map.mapKey(), key);

  const auto d = map.descriptors();
  ASSERT_EQ(d.size(), 7u);
  const uint32_t kTypes[] = {EfiConventionalMemory, EfiReservedMemoryType, EfiConventionalMemory,
                             EfiLoaderData,         EfiConventionalMemory, EfiMemoryMappedIO,
                             EfiConventionalMemory};
  // Carries the end of one descriptor to the next one's start, so a gap, an overlap or a wrong
  // order fails. The final value must be the end of RAM.
  uint64_t next = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    EXPECT_EQ(d[i].Type, kTypes[i]) << "descriptor " << i;
    EXPECT_EQ(d[i].PhysicalStart, next) << "descriptor " << i;
    next = d[i].PhysicalStart + d[i].NumberOfPages * kPageSize;
  }
  EXPECT_EQ(d[3].NumberOfPages, 2u);
  EXPECT_EQ(next, 16 * MiB);
}

}  // namespace
}  // namespace corvane::sim::uefi
