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

// Places one PT_LOAD entry; false when it cannot be placed completely.
bool PlaceSegment(EFI_FILE_PROTOCOL *Kernel, const UINT8 *Entry, EFI_BOOT_SERVICES *BootServices) {
  UINT64 Offset = ReadLe<UINT64>(Entry, P_OFFSET);
  UINT64 Address = ReadLe<UINT64>(Entry, P_PADDR);
  UINT64 FileSize = ReadLe<UINT64>(Entry, P_FILESZ);
  UINT64 MemorySize = ReadLe<UINT64>(Entry, P_MEMSZ);
  if (FileSize > MemorySize || MemorySize > ~Address || MemorySize > ~UINT64{0} - (PAGE_SIZE - 1)) {
    return false;
  }

  // Linkers emit segments of empty sections; firmware refuses an allocation
  // of 0 pages, so a segment with nothing to place is left alone.
  if (MemorySize == 0) {
    return true;
  }

  UINTN Pages = (MemorySize + PAGE_SIZE - 1) / PAGE_SIZE;
  EFI_PHYSICAL_ADDRESS Placed = Address;
  if (EFI_ERROR(BootServices->AllocatePages(AllocateAddress, EfiLoaderData, Pages, &Placed)) ||
      Placed != Address) {
    return false;
  }
  // Nothing to read (firmware may fail a read of 0 bytes past the end of the file).
  if (FileSize == 0) {
    return true;
  }
  return ReadExactlyAt(Kernel, Offset, FileSize, reinterpret_cast<void *>(Address));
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
    if (!PlaceSegment(Kernel, Entry, BootServices)) {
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
