// SPDX-License-Identifier: BSD-2-Clause
#include "PeImage.h"

namespace qemu_pei {
namespace {

// Offsets in the PE32+ headers (the PE/COFF specification).
constexpr UINT32 kDosLfanew = 0x3C;
constexpr UINT32 kPeSignature = 0x00004550;  // "PE\0\0"
constexpr UINT16 kMachineX64 = 0x8664;
constexpr UINT16 kPe32PlusMagic = 0x20B;
constexpr UINT32 kCoffHeaderSize = 20;
constexpr UINT32 kSectionHeaderSize = 40;
constexpr UINT32 kRelocationDirectory = 5;
constexpr UINT16 kRelocAbsolute = 0;
constexpr UINT16 kRelocDir64 = 10;

template <typename T>
T Load(const UINT8 *At) {
  T Value;
  __builtin_memcpy(&Value, At, sizeof(T));
  return Value;
}

}  // namespace

const char *LoadPeImage(const UINT8 *File, UINT64 Length, UINT64 Destination, UINT64 Room,
                        LoadedImage *Image) {
  if (Length < 0x40 || File[0] != 'M' || File[1] != 'Z') return "no MZ header";
  const UINT32 Pe = Load<UINT32>(File + kDosLfanew);
  if (Pe + kCoffHeaderSize + 4 + 112 > Length) return "PE header beyond the file";
  if (Load<UINT32>(File + Pe) != kPeSignature) return "no PE signature";
  const UINT8 *Coff = File + Pe + 4;
  if (Load<UINT16>(Coff) != kMachineX64) return "machine is not x86-64";
  const UINT16 Sections = Load<UINT16>(Coff + 2);
  const UINT16 OptionalSize = Load<UINT16>(Coff + 16);
  const UINT8 *Optional = Coff + kCoffHeaderSize;
  if (Load<UINT16>(Optional) != kPe32PlusMagic) return "not PE32+";
  const UINT32 EntryRva = Load<UINT32>(Optional + 16);
  const UINT64 LinkedBase = Load<UINT64>(Optional + 24);
  const UINT32 SizeOfImage = Load<UINT32>(Optional + 56);
  const UINT32 SizeOfHeaders = Load<UINT32>(Optional + 60);
  const UINT32 Directories = Load<UINT32>(Optional + 108);
  if (SizeOfImage > Room) return "image larger than its slot";
  if (SizeOfHeaders > Length || SizeOfHeaders > SizeOfImage) return "headers beyond the file";
  const UINT8 *SectionTable = Optional + OptionalSize;
  if (SectionTable + Sections * kSectionHeaderSize > File + Length) return "section table beyond the file";

  UINT8 *Base = reinterpret_cast<UINT8 *>(Destination);
  __builtin_memset(Base, 0, SizeOfImage);
  __builtin_memcpy(Base, File, SizeOfHeaders);
  for (UINT16 I = 0; I < Sections; ++I) {
    const UINT8 *S = SectionTable + I * kSectionHeaderSize;
    const UINT32 VirtualSize = Load<UINT32>(S + 8), Rva = Load<UINT32>(S + 12);
    const UINT32 RawSize = Load<UINT32>(S + 16), RawOffset = Load<UINT32>(S + 20);
    const UINT32 Copy = RawSize < VirtualSize ? RawSize : VirtualSize;
    if (UINT64{Rva} + (VirtualSize > RawSize ? VirtualSize : RawSize) > SizeOfImage)
      return "section beyond SizeOfImage";
    if (UINT64{RawOffset} + Copy > Length) return "section data beyond the file";
    __builtin_memcpy(Base + Rva, File + RawOffset, Copy);
  }

  if (Directories > kRelocationDirectory) {
    const UINT8 *Dir = Optional + 112 + 8 * kRelocationDirectory;
    const UINT32 RelocRva = Load<UINT32>(Dir), RelocSize = Load<UINT32>(Dir + 4);
    if (UINT64{RelocRva} + RelocSize > SizeOfImage) return "relocations beyond SizeOfImage";
    const UINT64 Delta = Destination - LinkedBase;
    for (UINT32 At = 0; At + 8 <= RelocSize;) {
      const UINT32 PageRva = Load<UINT32>(Base + RelocRva + At);
      const UINT32 BlockSize = Load<UINT32>(Base + RelocRva + At + 4);
      if (BlockSize < 8 || At + BlockSize > RelocSize) return "bad relocation block size";
      for (UINT32 E = 8; E + 2 <= BlockSize; E += 2) {
        const UINT16 Entry = Load<UINT16>(Base + RelocRva + At + E);
        const UINT16 Type = Entry >> 12;
        const UINT32 Target = PageRva + (Entry & 0xFFF);
        if (Type == kRelocAbsolute) continue;
        if (Type != kRelocDir64) return "unsupported relocation type";
        if (UINT64{Target} + 8 > SizeOfImage) return "relocation beyond SizeOfImage";
        const UINT64 Relocated = Load<UINT64>(Base + Target) + Delta;
        __builtin_memcpy(Base + Target, &Relocated, sizeof(Relocated));
      }
      At += BlockSize;
    }
  }
  if (EntryRva == 0 || EntryRva >= SizeOfImage) return "no entry point";
  *Image = {Destination, SizeOfImage, Destination + EntryRva};
  return NULL;
}

}  // namespace qemu_pei
