// SPDX-License-Identifier: BSD-2-Clause
// The loader's kernel and font steps over any file: the input is both
// "kernel.elf" and "brix-light18.psf" on the fake firmware's volume.
//
// The kernel: header check, then placement. Pages at an address are granted
// only inside a 16 MiB window of host memory at 0x1000000, each page once,
// as firmware grants only free memory; pool allocations above 1 MiB fail as
// firmware would run out. After a placement that succeeds, every PT_LOAD
// segment must hold its p_filesz file bytes at p_paddr, and an entry address
// that is given must lie inside a PT_LOAD segment.
//
// The font: a record that is given holds a copy of the 4-byte header with the
// PSF1 magic and exactly charsize x glyph count glyph bytes from offset 4.
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "FakeFirmware.h"
#include "Font.h"
#include "KernelImage.h"
#include "LoadFile.h"

namespace {

constexpr UINT64 kWindowBase = 0x1000000;
constexpr UINT64 kWindowSize = 0x1000000;
constexpr UINTN kLargestPool = 1 << 20;

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "loader fuzzer: %s\n", What);
  std::abort();
}

std::set<UINT64> gGrantedPages;
EFI_ALLOCATE_POOL gFakePool = nullptr;

EFI_STATUS EFIAPI WindowPages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE, UINTN Pages,
                              EFI_PHYSICAL_ADDRESS *Address) {
  UINT64 At = *Address;
  if (Type != AllocateAddress || Pages == 0 || At % 4096 != 0 || At < kWindowBase ||
      At - kWindowBase >= kWindowSize || Pages > (kWindowSize - (At - kWindowBase)) / 4096) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Page = 0; Page < Pages; Page++) {
    if (gGrantedPages.count(At + 4096 * Page) != 0) return EFI_NOT_FOUND;
  }
  for (UINTN Page = 0; Page < Pages; Page++) gGrantedPages.insert(At + 4096 * Page);
  // Fresh pages hold a marker, not what an earlier input left.
  std::memset(reinterpret_cast<void *>(At), 0xCC, Pages * 4096);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BoundedPool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  if (Size > kLargestPool) return EFI_OUT_OF_RESOURCES;
  return gFakePool(Type, Size, Buffer);
}

UINT64 Le(const uint8_t *At, size_t Width) {
  UINT64 Value = 0;
  for (size_t I = 0; I < Width; I++) Value |= UINT64{At[I]} << (8 * I);
  return Value;
}

void CheckKernel(FakeFirmware &Fw, const std::vector<uint8_t> &File) {
  EFI_FILE_PROTOCOL *Kernel =
      LoadFile(nullptr, Utf16(u"kernel.elf"), Fw.ImageHandle(), Fw.SystemTable());
  if (Kernel == nullptr) Fail("kernel.elf did not open");
  UINT8 Header[ELF64_HEADER_SIZE];
  if (!ReadKernelHeader(Kernel, Header)) return;
  ProgramHeaderTable Table;
  if (!PlaceKernelSegments(Kernel, Header, Fw.SystemTable()->BootServices, Table)) return;

  for (UINTN At = 0; At < Table.Size; At += Table.EntrySize) {
    const uint8_t *Entry = Table.Entries + At;
    if (Le(Entry, 4) != 1) continue;
    UINT64 Offset = Le(Entry + 8, 8), Address = Le(Entry + 24, 8), FileSize = Le(Entry + 32, 8);
    if (FileSize == 0) continue;
    if (Offset > File.size() || FileSize > File.size() - Offset) {
      Fail("a segment was placed from bytes the file does not have");
    }
    if (std::memcmp(reinterpret_cast<const void *>(Address), File.data() + Offset, FileSize) != 0) {
      // A later segment may overlap an earlier one only if both got their
      // pages, which the window refuses; so the bytes must be the file's.
      Fail("a placed segment does not hold its file bytes");
    }
  }
  KernelEntry Entry = KernelEntryInSegments(Header, Table);
  if (Entry == nullptr) return;
  UINT64 EntryAddress = reinterpret_cast<UINT64>(Entry);
  for (UINTN At = 0; At < Table.Size; At += Table.EntrySize) {
    const uint8_t *Segment = Table.Entries + At;
    UINT64 Start = Le(Segment + 24, 8), MemorySize = Le(Segment + 40, 8);
    if (Le(Segment, 4) == 1 && EntryAddress >= Start && EntryAddress - Start < MemorySize) return;
  }
  Fail("the entry address lies outside every PT_LOAD segment");
}

void CheckFont(FakeFirmware &Fw, const std::vector<uint8_t> &File) {
  PSF1Font *Font =
      LoadPSF1Font(nullptr, Utf16(u"brix-light18.psf"), Fw.ImageHandle(), Fw.SystemTable());
  if (Font == nullptr) return;
  if (File.size() < 4 || std::memcmp(Font->Header, File.data(), 4) != 0 || File[0] != 0x36 ||
      File[1] != 0x04) {
    Fail("a font was given without the file's PSF1 header");
  }
  size_t GlyphBytes = size_t{File[3]} * (File[2] == 1 ? 512 : 256);
  if (File.size() - 4 < GlyphBytes ||
      std::memcmp(Font->GlyphBuffer, File.data() + 4, GlyphBytes) != 0) {
    Fail("a font's glyphs are not the file's");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static bool Mapped = [] {
    void *Wanted = reinterpret_cast<void *>(kWindowBase);
    if (mmap(Wanted, kWindowSize, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0) != Wanted) {
      Fail("cannot map the page window at 0x1000000");
    }
    return true;
  }();
  (void)Mapped;

  std::vector<uint8_t> File(Data, Data + Size);
  FakeFirmware Fw;
  Fw.RootFiles[u"kernel.elf"] = File;
  Fw.RootFiles[u"brix-light18.psf"] = File;
  gFakePool = Fw.Bs.AllocatePool;
  Fw.Bs.AllocatePool = BoundedPool;
  Fw.Bs.AllocatePages = WindowPages;
  gGrantedPages.clear();

  CheckKernel(Fw, File);
  CheckFont(Fw, File);
  return 0;
}
