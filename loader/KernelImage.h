// SPDX-License-Identifier: BSD-2-Clause
// The kernel image steps of the boot sequence: read and check the ELF file
// header, place every PT_LOAD segment at its physical address, then check
// that the entry address lies inside one of the placed segments.
#pragma once

#include "Corvane.h"
#include "Efi.h"
#include "Elf64.h"

// The program header table as placement read it.
struct ProgramHeaderTable {
  const UINT8 *Entries = nullptr;  // null when e_phnum is 0
  UINTN EntrySize = 0;             // e_phentsize
  UINTN Size = 0;                  // e_phnum x e_phentsize
};

// Reads the 64-byte file header from the start of Kernel into Header and
// checks it: ELF magic, 64-bit little-endian, an x86-64 executable of the
// current version. False when the check fails or the header could not be read.
bool ReadKernelHeader(EFI_FILE_PROTOCOL *Kernel, UINT8 (&Header)[ELF64_HEADER_SIZE]);

// Reads the program header table into Table and places every PT_LOAD
// segment: its file bytes go to exactly p_paddr, in the pages that cover
// [p_paddr, p_paddr + p_memsz) from the page holding p_paddr. Pages that an
// earlier segment of the table already holds (a page that text and data
// share) are not allocated again; the rest are allocated at their address,
// so a page-aligned segment gets its pages at exactly p_paddr. Two segments
// whose memory overlaps are refused. False when the kernel
// could not be placed completely: a failed allocation, position or read, a
// short read, or a table or segment that makes no sense (entries too small
// to hold p_memsz, p_filesz above p_memsz, a segment past the top of memory).
// A table without entries places nothing and succeeds. A segment with
// p_memsz 0 is skipped (no allocation, no read); one with p_filesz 0 gets its
// pages and no read.
bool PlaceKernelSegments(EFI_FILE_PROTOCOL *Kernel, const UINT8 (&Header)[ELF64_HEADER_SIZE],
                         EFI_BOOT_SERVICES *BootServices, ProgramHeaderTable &Table);

// Gives e_entry as the kernel entry when it lies inside one of the table's
// PT_LOAD segments, null otherwise: an address outside them is never called.
KernelEntry KernelEntryInSegments(const UINT8 (&Header)[ELF64_HEADER_SIZE],
                                  const ProgramHeaderTable &Table);
