// The kernel image steps of the boot sequence: read and check the ELF file
// header, then place every PT_LOAD segment at its physical address.
#pragma once

#include "Corvane.h"
#include "Efi.h"
#include "Elf64.h"

// Reads the 64-byte file header from the start of Kernel into Header and
// checks it: ELF magic, 64-bit little-endian, an x86-64 executable of the
// current version. False when the check fails or the header could not be read.
bool ReadKernelHeader(EFI_FILE_PROTOCOL *Kernel, UINT8 (&Header)[ELF64_HEADER_SIZE]);

// Reads the program header table and places every PT_LOAD segment in pages
// allocated at exactly its p_paddr. Gives the entry address e_entry, or null
// when the kernel could not be placed completely (a failed allocation,
// position or read, a short read, a table or segment that makes no sense) or
// when e_entry lies in none of the placed segments.
KernelEntry PlaceKernelSegments(EFI_FILE_PROTOCOL *Kernel, const UINT8 (&Header)[ELF64_HEADER_SIZE],
                                EFI_BOOT_SERVICES *BootServices);
