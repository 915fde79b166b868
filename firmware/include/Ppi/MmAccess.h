// SPDX-License-Identifier: BSD-2-Clause
// EFI_PEI_MM_ACCESS_PPI: opening, closing and locking the SMRAM regions in PEI.
#pragma once

#include "Pi/PiPeiServices.h"

// Describes a function table that PEI code finds by this GUID and calls to open, close or lock one
// SMRAM region at a time. The three calls share one shape: the services pointer, the table itself
// and a region index. The two state flags sit in the same table behind the pointers, so a caller
// reads them without a call.
#define EFI_PEI_MM_ACCESS_PPI_GUID                                                 \
  {                                                                                \
    0x268F33A9, 0xCCCD, 0x48BE, { 0x88, 0x17, 0x86, 0x05, 0x3A, 0xC3, 0x2E, 0xD6 } \
  }

struct EFI_PEI_MM_ACCESS_PPI;

// Each call works on one SMRAM region; an index past the last region is an
// error.
typedef EFI_STATUS(EFIAPI *EFI_PEI_MM_OPEN)(EFI_PEI_SERVICES **PeiServices,
                                            EFI_PEI_MM_ACCESS_PPI *This, UINTN DescriptorIndex);
typedef EFI_STATUS(EFIAPI *EFI_PEI_MM_CLOSE)(EFI_PEI_SERVICES **PeiServices,
                                             EFI_PEI_MM_ACCESS_PPI *This, UINTN DescriptorIndex);
typedef EFI_STATUS(EFIAPI *EFI_PEI_MM_LOCK)(EFI_PEI_SERVICES **PeiServices,
                                            EFI_PEI_MM_ACCESS_PPI *This, UINTN DescriptorIndex);

struct EFI_PEI_MM_ACCESS_PPI {
  EFI_PEI_MM_OPEN Open;
  EFI_PEI_MM_CLOSE Close;
  EFI_PEI_MM_LOCK Lock;
  BOOLEAN LockState;
  BOOLEAN OpenState;
};
static_assert(offsetof(EFI_PEI_MM_ACCESS_PPI, Open) == 0);
static_assert(offsetof(EFI_PEI_MM_ACCESS_PPI, Close) == 8);
static_assert(offsetof(EFI_PEI_MM_ACCESS_PPI, Lock) == 16);
static_assert(offsetof(EFI_PEI_MM_ACCESS_PPI, LockState) == 24);
static_assert(offsetof(EFI_PEI_MM_ACCESS_PPI, OpenState) == 25);
// The flags end at byte 26; the 8-byte alignment of the pointers rounds the size up to 32.
static_assert(sizeof(EFI_PEI_MM_ACCESS_PPI) == 32);
