// SPDX-License-Identifier: BSD-2-Clause
// Small memory, string, unaligned access, GUID and pool routines. Each checks
// its arguments with assertions (Debug.h); a module links only those it uses.
#pragma once

#include "Base.h"

// Copies Length bytes; overlapping ranges with the destination higher are
// copied backwards, everything else forwards in 8-byte units. Returns
// Destination.
void *CopyBytes(void *Destination, const void *Source, UINTN Length);

// Clears Length bytes; returns Buffer.
void *ZeroBytes(void *Buffer, UINTN Length);

// Destination byte minus Source byte at the first difference (as unsigned
// 8-bit values, so -255..255), or 0 when all Length bytes match.
INTN CompareBytes(const void *Destination, const void *Source, UINTN Length);

// Characters of an 8-bit string up to its terminating zero.
UINTN AsciiLength(const CHAR8 *String);

// Values at any alignment.
UINT16 LoadU16(const void *Buffer);
UINT32 LoadU32(const void *Buffer);
UINT64 LoadU64(const void *Buffer);
UINT64 StoreU64(void *Buffer, UINT64 Value);

// GUIDs as two 64-bit halves, at any alignment.
BOOLEAN GuidEqual(const EFI_GUID *Guid1, const EFI_GUID *Guid2);
EFI_GUID *GuidCopy(EFI_GUID *Destination, const EFI_GUID *Source);

// Boot services pool (EfiBootServicesData) of the DXE driver. gBS is set by the
// driver's entry point from the system table; only a driver that allocates
// pool links it. Null when the allocation fails.
struct EFI_BOOT_SERVICES;
extern EFI_BOOT_SERVICES *gBS;
void *AllocatePoolBytes(UINTN Size);
void *AllocateZeroedPool(UINTN Size);
