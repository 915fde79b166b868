// SPDX-License-Identifier: BSD-2-Clause
// The parts of the ELF-64 format that the loader reads. Fields are read
// from raw bytes with ReadLe, so nothing here depends on the alignment of
// the buffers that hold them.
#pragma once

#include "Efi.h"

constexpr UINTN ELF64_HEADER_SIZE = 64;

// File header field offsets.
constexpr UINTN E_IDENT = 0;         // 16 bytes; ELFMAG in the first four
constexpr UINTN E_CLASSDATA = 4;     // EI_CLASS and EI_DATA as one 16-bit value
constexpr UINTN E_TYPEMACHVER = 16;  // e_type, e_machine, e_version as one 64-bit value
constexpr UINTN E_ENTRY = 24;
constexpr UINTN E_PHOFF = 32;
constexpr UINTN E_PHENTSIZE = 54;
constexpr UINTN E_PHNUM = 56;

// ELFCLASS64 (2) and ELFDATA2LSB (1), read little-endian.
constexpr UINT16 ELF_CLASS64_LSB = 0x0102;
// ET_EXEC (2), EM_X86_64 (0x3E), EV_CURRENT (1), read little-endian.
constexpr UINT64 ELF_EXEC_X86_64_CURRENT = 0x00000001003E0002ULL;

// Program header field offsets.
constexpr UINTN P_TYPE = 0;
constexpr UINTN P_OFFSET = 8;
constexpr UINTN P_PADDR = 24;
constexpr UINTN P_FILESZ = 32;
constexpr UINTN P_MEMSZ = 40;
// An entry must reach at least to the end of p_memsz.
constexpr UINTN ELF64_PHDR_MIN_SIZE = 48;

constexpr UINT32 PT_LOAD_TYPE = 1;

// Reads a little-endian unsigned value of type T at Offset.
template <typename T>
T ReadLe(const UINT8 *Bytes, UINTN Offset) {
  T Value = 0;
  for (UINTN I = 0; I < sizeof(T); ++I) {
    Value |= static_cast<T>(static_cast<T>(Bytes[Offset + I]) << (8 * I));
  }
  return Value;
}
