// SPDX-License-Identifier: BSD-2-Clause
// PI definitions shared by several phases: the MMRAM (SMRAM) region descriptor.
#pragma once

#include "Base.h"

// RegionState bits.
#define EFI_MMRAM_OPEN 0x00000001ULL
// State bits combine in RegionState: a region that is both closed and locked has 0x2 | 0x4 = 0x6,
// so test single bits rather than comparing the whole value.
#define EFI_MMRAM_CLOSED 0x00000002ULL
#define EFI_MMRAM_LOCKED 0x00000004ULL
#define EFI_CACHEABLE 0x00000008ULL
#define EFI_ALLOCATED 0x00000010ULL

struct EFI_MMRAM_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  // The address at which the processor accesses the region, kept apart from PhysicalStart because
  // the two may differ.
  EFI_PHYSICAL_ADDRESS CpuStart;
  UINT64 PhysicalSize;
  UINT64 RegionState;
};
static_assert(offsetof(EFI_MMRAM_DESCRIPTOR, PhysicalStart) == 0);
static_assert(offsetof(EFI_MMRAM_DESCRIPTOR, CpuStart) == 8);
static_assert(offsetof(EFI_MMRAM_DESCRIPTOR, PhysicalSize) == 16);
static_assert(offsetof(EFI_MMRAM_DESCRIPTOR, RegionState) == 24);
static_assert(sizeof(EFI_MMRAM_DESCRIPTOR) == 32);
