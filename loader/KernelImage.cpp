// SPDX-License-Identifier: BSD-2-Clause
#include "KernelImage.h"

#include "Memcmp.h"

namespace {

constexpr UINT64 PAGE_SIZE = 4096;
const UINT8 ELFMAG[4] = {0x7F, 'E', 'L', 'F'};

// Reads exactly Size bytes at the file's current position.
bool ReadExactly(EFI_FILE_PROTOCOL *File, UINTN Size, void *Buffer) {
  UINTN Got = Size;
  EFI_STATUS Status = File->Read(File, &Got, Buffer);
  return !EFI_ERROR(Status) && Got == Size;
}

bool ReadExactlyAt(EFI_FILE_PROTOCOL *File, UINT64 Position, UINTN Size, void *Buffer) {
  if (EFI_ERROR(File->SetPosition(File, Position))) {
    return false;
  }
  return ReadExactly(File, Size, Buffer);
}

// The pages that cover a PT_LOAD entry's memory, [p_paddr, p_paddr + p_memsz),
// from the page that holds p_paddr.
struct SegmentPages {
  UINT64 Start = 0;  // p_paddr
  UINT64 End = 0;    // p_paddr + p_memsz
  UINT64 FirstPage = 0;
  UINTN Pages = 0;
  UINT64 PagesEnd() const { return FirstPage + Pages * PAGE_SIZE; }
  bool HoldsPage(UINT64 Page) const { return Page >= FirstPage && Page < PagesEnd(); }
};

// False for an entry that makes no sense: p_filesz above p_memsz, or memory
// (rounded out to whole pages) past the top of the address space.
bool SegmentPagesOf(const UINT8 *Entry, SegmentPages &Out) {
  UINT64 Address = ReadLe<UINT64>(Entry, P_PADDR);
  UINT64 FileSize = ReadLe<UINT64>(Entry, P_FILESZ);
  UINT64 MemorySize = ReadLe<UINT64>(Entry, P_MEMSZ);
  UINT64 InPage = Address % PAGE_SIZE;
  if (FileSize > MemorySize || MemorySize > ~Address ||
      MemorySize > ~UINT64{0} - (PAGE_SIZE - 1) - InPage) {
    return false;
  }
  Out = {Address, Address + MemorySize, Address - InPage,
         static_cast<UINTN>((InPage + MemorySize + PAGE_SIZE - 1) / PAGE_SIZE)};
  return true;
}

// A segment's first and last page may already be the loader's own, from an
// earlier segment of the same kernel that ends or begins in that page (text
// and data sharing a page, as linkers lay them out). Its pages in between
// cannot be: an earlier segment with bytes there would overlap this one.
struct HeldPages {
  bool First = false;
  bool Last = false;
};

// Looks at the PT_LOAD entries before Current. False when one of them has
// memory that overlaps Segment's: the two would overwrite each other.
bool PagesHeldBefore(const UINT8 *Entries, UINTN EntrySize, const UINT8 *Current,
                     const SegmentPages &Segment, HeldPages &Held) {
  UINT64 LastPage = Segment.PagesEnd() - PAGE_SIZE;
  for (const UINT8 *Entry = Entries; Entry < Current; Entry += EntrySize) {
    SegmentPages Earlier;
    if (ReadLe<UINT32>(Entry, P_TYPE) != PT_LOAD_TYPE || !SegmentPagesOf(Entry, Earlier) ||
        Earlier.Start == Earlier.End) {
      continue;
    }
    if (Earlier.Start < Segment.End && Segment.Start < Earlier.End) {
      return false;
    }
    Held.First = Held.First || Earlier.HoldsPage(Segment.FirstPage);
    Held.Last = Held.Last || Earlier.HoldsPage(LastPage);
  }
  return true;
}

// Places one PT_LOAD entry: allocates the pages of its memory that no earlier
// segment holds and reads its file bytes to exactly p_paddr. A page-aligned
// segment after segments that stay out of its pages gets one allocation at
// p_paddr. False when it cannot be placed completely.
bool PlaceSegment(EFI_FILE_PROTOCOL *Kernel, const UINT8 *Entries, UINTN EntrySize,
                  const UINT8 *Entry, EFI_BOOT_SERVICES *BootServices) {
  SegmentPages Segment;
  if (!SegmentPagesOf(Entry, Segment)) {
    return false;
  }
  // Linkers emit segments of empty sections; firmware refuses an allocation
  // of 0 pages, so a segment with nothing to place is left alone.
  if (Segment.Start == Segment.End) {
    return true;
  }

  HeldPages Held;
  if (!PagesHeldBefore(Entries, EntrySize, Entry, Segment, Held)) {
    return false;
  }
  UINTN Skipped = (Held.First ? 1 : 0) + (Held.Last && Segment.Pages > 1 ? 1 : 0);
  if (Skipped < Segment.Pages) {
    EFI_PHYSICAL_ADDRESS Wanted = Segment.FirstPage + (Held.First ? PAGE_SIZE : 0);
    EFI_PHYSICAL_ADDRESS Placed = Wanted;
    if (EFI_ERROR(BootServices->AllocatePages(AllocateAddress, EfiLoaderData,
                                              Segment.Pages - Skipped, &Placed)) ||
        Placed != Wanted) {
      return false;
    }
  }
  UINT64 FileSize = ReadLe<UINT64>(Entry, P_FILESZ);
  // Nothing to read (firmware may fail a read of 0 bytes past the end of the file).
  if (FileSize == 0) {
    return true;
  }
  return ReadExactlyAt(Kernel, ReadLe<UINT64>(Entry, P_OFFSET), FileSize,
                       reinterpret_cast<void *>(Segment.Start));
}

bool InsideSegment(UINT64 Address, const UINT8 *Entry) {
  UINT64 Start = ReadLe<UINT64>(Entry, P_PADDR);
  return Address >= Start && Address - Start < ReadLe<UINT64>(Entry, P_MEMSZ);
}

}  // namespace

bool ReadKernelHeader(EFI_FILE_PROTOCOL *Kernel, UINT8 (&Header)[ELF64_HEADER_SIZE]) {
  if (!ReadExactly(Kernel, ELF64_HEADER_SIZE, Header)) {
    return false;
  }
  return memcmp(&Header[E_IDENT], ELFMAG, sizeof(ELFMAG)) == 0 &&
         ReadLe<UINT16>(Header, E_CLASSDATA) == ELF_CLASS64_LSB &&
         ReadLe<UINT64>(Header, E_TYPEMACHVER) == ELF_EXEC_X86_64_CURRENT;
}

bool PlaceKernelSegments(EFI_FILE_PROTOCOL *Kernel, const UINT8 (&Header)[ELF64_HEADER_SIZE],
                         EFI_BOOT_SERVICES *BootServices, ProgramHeaderTable &Table) {
  UINT64 TableOffset = ReadLe<UINT64>(Header, E_PHOFF);
  UINTN EntrySize = ReadLe<UINT16>(Header, E_PHENTSIZE);
  UINTN EntryCount = ReadLe<UINT16>(Header, E_PHNUM);
  UINTN TableSize = EntryCount * EntrySize;
  if (EntryCount != 0 && EntrySize < ELF64_PHDR_MIN_SIZE) {
    return false;
  }

  if (EFI_ERROR(Kernel->SetPosition(Kernel, TableOffset))) {
    return false;
  }
  // An empty table needs no buffer (and firmware may refuse a pool of size 0).
  UINT8 *Entries = nullptr;
  if (TableSize != 0) {
    if (EFI_ERROR(BootServices->AllocatePool(EfiLoaderData, TableSize,
                                             reinterpret_cast<void **>(&Entries))) ||
        !ReadExactly(Kernel, TableSize, Entries)) {
      return false;
    }
  }
  Table = {Entries, EntrySize, TableSize};

  for (const UINT8 *Entry = Entries; Entry < Entries + TableSize; Entry += EntrySize) {
    if (ReadLe<UINT32>(Entry, P_TYPE) != PT_LOAD_TYPE) {
      continue;
    }
    if (!PlaceSegment(Kernel, Entries, EntrySize, Entry, BootServices)) {
      return false;
    }
  }
  return true;
}

KernelEntry KernelEntryInSegments(const UINT8 (&Header)[ELF64_HEADER_SIZE],
                                  const ProgramHeaderTable &Table) {
  UINT64 EntryAddress = ReadLe<UINT64>(Header, E_ENTRY);
  for (const UINT8 *Entry = Table.Entries; Entry < Table.Entries + Table.Size;
       Entry += Table.EntrySize) {
    if (ReadLe<UINT32>(Entry, P_TYPE) == PT_LOAD_TYPE && InsideSegment(EntryAddress, Entry)) {
      return reinterpret_cast<KernelEntry>(EntryAddress);
    }
  }
  return nullptr;
}
