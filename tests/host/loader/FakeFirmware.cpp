// SPDX-License-Identifier: BSD-2-Clause
#include "FakeFirmware.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "GuidHelpers.h"

// Firmware calls are plain functions with no room for a context argument, so they find their state
// here. The constructor sets it and the destructor clears it, so keep one instance alive at a
// time.
FakeFirmware *FakeFirmware::Current = nullptr;

// gnu-efi's globals and library entry points that the loader uses.
extern "C" {
EFI_BOOT_SERVICES *BS = nullptr;
EFI_GUID gEfiLoadedImageProtocolGuid = LOADED_IMAGE_PROTOCOL;
EFI_GUID gEfiSimpleFileSystemProtocolGuid = SIMPLE_FILE_SYSTEM_PROTOCOL;
EFI_GUID gEfiGraphicsOutputProtocolGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;

VOID InitializeLib(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) { BS = SystemTable->BootServices; }

// Formats %d and %x (read as gnu-efi reads them without a size flag:
// 32-bit values; %x also accepts the 64-bit values the loader passes).
UINTN Print(const CHAR16 *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  // Text goes to the live fake's Console, so a FakeFirmware must exist before anything prints.
  std::string &Out = FakeFirmware::Current->Console;
  for (const CHAR16 *C = Format; *C != 0; ++C) {
    if (*C != '%') {
      Out += static_cast<char>(*C);
      continue;
    }
    ++C;
    char Buffer[32];
    if (*C == 'd') {
      snprintf(Buffer, sizeof(Buffer), "%d", va_arg(Args, int));
    } else if (*C == 'x') {
      // Takes a 64-bit argument but prints its low 32 bits, in capitals and without padding:
      // 0x318000 gives 318000.
      snprintf(Buffer, sizeof(Buffer), "%X", static_cast<unsigned>(va_arg(Args, UINT64)));
    } else {
      // Any other conversion is written out as it stands and takes no argument, so it shows up in
      // the console comparison.
      snprintf(Buffer, sizeof(Buffer), "%%%c", static_cast<char>(*C));
    }
    Out += Buffer;
  }
  va_end(Args);
  return 0;
}
}

namespace {

FakeFirmware &Fw() { return *FakeFirmware::Current; }
// Valid while Protocol is the first member of FakeFile, since the loader hands back the address of
// that member.
FakeFile *AsFile(EFI_FILE_PROTOCOL *P) { return reinterpret_cast<FakeFile *>(P); }

// Size is the buffer's capacity on the way in and the number of bytes read on the way out. A short
// read is a success, so callers must look at Size and not just at the status.
EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  FakeFile *F = AsFile(This);
  ++F->ReadCalls;
  if (F->FailRead) return EFI_DEVICE_ERROR;
  if (F->Position > F->Data.size()) return EFI_DEVICE_ERROR;  // as firmware answers past the end
  // A position exactly at the end is not an error: Left is 0 and the read succeeds with no bytes.
  UINTN Left = F->Position < F->Data.size() ? F->Data.size() - F->Position : 0;
  UINTN Count = *Size < Left ? *Size : Left;
  // Makes firmware that reads in pieces. With 100 bytes of data, position 90, Size 64 and a limit
  // of 4, Count goes from 10 to 4, and the caller must read again for the rest.
  if (F->ReadLimit != 0 && Count > F->ReadLimit) Count = F->ReadLimit;
  if (Count != 0) std::memcpy(Buffer, F->Data.data() + F->Position, Count);
  F->Position += Count;
  *Size = Count;
  return EFI_SUCCESS;
}

// Accepts a position past the end without complaint; the error comes from the next read.
EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  FakeFile *F = AsFile(This);
  ++F->SetPositionCalls;
  if (F->FailSetPosition) return EFI_DEVICE_ERROR;
  F->Position = Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DirectoryOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, CHAR16 *Name,
                                UINT64 Mode, UINT64 Attributes) {
  FakeFile *Dir = AsFile(This);
  std::u16string Path(reinterpret_cast<const char16_t *>(Name));
  // Logged before the lookup, so names that are not found are in the list too.
  Fw().Opens.push_back(Path);
  Fw().LastOpenMode = Mode;
  Fw().LastOpenAttributes = Attributes;
  auto It = Dir->Entries->find(Path);
  if (It == Dir->Entries->end()) return EFI_NOT_FOUND;
  auto File = std::make_unique<FakeFile>();
  File->Protocol.Read = FileRead;
  File->Protocol.SetPosition = FileSetPosition;
  File->Name = Path;
  // Each open gets its own copy of the bytes, so later changes to the directory map do not reach
  // files already open.
  File->Data = It->second;
  // The failure switches are copied at open as well; a test must set them before the loader opens
  // the file.
  File->FailSetPosition = Fw().FilesFailSetPosition;
  File->FailRead = Fw().FilesFailRead;
  File->ReadLimit = Fw().FilesReadLimit;
  *New = &File->Protocol;
  Fw().OpenFiles.push_back(std::move(File));
  // With an error status set, New has already been filled in, so the caller has to go by the
  // status and not by the pointer.
  return Fw().OpenStatus;
}

// The directory refers to RootFiles itself, so files added or erased before an open are seen. On
// failure Root is left untouched.
EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, EFI_FILE_PROTOCOL **Root) {
  ++Fw().OpenVolumeCalls;
  if (EFI_ERROR(Fw().OpenVolumeStatus)) return Fw().OpenVolumeStatus;
  *Root = &Fw().MakeDirectory(&Fw().RootFiles)->Protocol;
  return EFI_SUCCESS;
}

// Gives the loader its two steps to the disk: the image handle leads to LoadedImage, and the
// DeviceHandle in it leads to the file system. Any other pair is unsupported.
EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Guid, VOID **Interface) {
  FakeFirmware &F = Fw();
  if (Handle == F.ImageHandle() && SameGuid(*Guid, gEfiLoadedImageProtocolGuid)) {
    *Interface = &F.LoadedImage;
    return EFI_SUCCESS;
  }
  if (Handle == &F.DeviceHandleTag && SameGuid(*Guid, gEfiSimpleFileSystemProtocolGuid)) {
    *Interface = &F.FileSystem;
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI LocateProtocol(EFI_GUID *Guid, VOID *Registration, VOID **Interface) {
  if (Registration == nullptr && Fw().HasGop && SameGuid(*Guid, gEfiGraphicsOutputProtocolGuid)) {
    *Interface = &Fw().Gop;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  FakeFirmware &F = Fw();
  F.PoolSizes.push_back(Size);
  F.PoolTypes.push_back(Type);
  // The request was logged first, so its size is the number of this call: 1 fails the first
  // allocation, 2 the second, and 0 matches none.
  if (F.FailPoolAllocation == static_cast<int>(F.PoolSizes.size())) return EFI_OUT_OF_RESOURCES;
  // The buffer is zeroed and belongs to Pool, so it stays valid as long as the fake does.
  F.Pool.push_back(std::make_unique<uint8_t[]>(Size + 1));
  *Buffer = F.Pool.back().get();
  return EFI_SUCCESS;
}

// Grants or refuses a range but supplies no memory and leaves Address as it was. A caller that
// writes to the range needs real memory there, which the test has to own.
EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE AllocateType, EFI_MEMORY_TYPE Type, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS *Address) {
  // Logged before any check, so tests can see refused requests too.
  Fw().PageRequests.push_back({*Address, Pages, Type, AllocateType});
  if (Pages == 0) return EFI_INVALID_PARAMETER;  // firmware allocates no empty range
  if (Fw().FailPages) return EFI_NOT_FOUND;
  // As firmware does: an address that is not page aligned, or a page that an
  // earlier request holds, is not free.
  const UINT64 Start = *Address, End = *Address + Pages * 4096;
  if (AllocateType == AllocateAddress) {
    if (Start % 4096 != 0) return EFI_NOT_FOUND;
    for (const PageRequest &Held : Fw().HeldPages) {
      // Both ranges exclude their end. If two pages are held from 0x10000, a request at 0x11000 is
      // refused, while one at 0x12000 is granted because it starts where the held range ends.
      if (Start < Held.Address + Held.Pages * 4096 && Held.Address < End) return EFI_NOT_FOUND;
    }
  }
  // Refused requests are not held, so they do not block a later one.
  Fw().HeldPages.push_back(Fw().PageRequests.back());
  return EFI_SUCCESS;
}

}  // namespace

// Page alignment lets Base pass the check in AllocatePages, and the fill byte lets a test tell
// untouched memory from written memory.
PageArena::PageArena(UINTN Pages, uint8_t Fill)
    : Base(static_cast<uint8_t *>(std::aligned_alloc(4096, Pages * 4096))) {
  std::memset(Base, Fill, Pages * 4096);
}
PageArena::~PageArena() { std::free(Base); }

// The tables point at members of this same object, so a copied or moved fake would still lead to
// the old one.
FakeFirmware::FakeFirmware() {
  Current = this;
  Bs.HandleProtocol = HandleProtocol;
  Bs.LocateProtocol = LocateProtocol;
  Bs.AllocatePool = AllocatePool;
  Bs.AllocatePages = AllocatePages;
  St.BootServices = &Bs;
  LoadedImage.DeviceHandle = &DeviceHandleTag;
  FileSystem.OpenVolume = OpenVolume;
  GopInfo.HorizontalResolution = 1024;
  GopInfo.VerticalResolution = 768;
  // Larger than the width of 1024, so code that confuses the two gives a visibly different result.
  GopInfo.PixelsPerScanLine = 1056;
  GopMode.Info = &GopInfo;
  GopMode.FrameBufferBase = 0x80000000;
  GopMode.FrameBufferSize = 1056 * 768 * 4;
  Gop.Mode = &GopMode;
  BS = &Bs;
}

FakeFirmware::~FakeFirmware() {
  Current = nullptr;
  BS = nullptr;
}

// OpenFiles owns the object through a pointer, so the returned address survives growth of the
// list. The map is not copied and must outlive the directory.
FakeFile *FakeFirmware::MakeDirectory(std::map<std::u16string, std::vector<uint8_t>> *Entries) {
  auto Dir = std::make_unique<FakeFile>();
  Dir->Protocol.Open = DirectoryOpen;
  Dir->Entries = Entries;
  OpenFiles.push_back(std::move(Dir));
  return OpenFiles.back().get();
}

// Searches from the newest, so a file opened twice gives its latest handle. Directories are
// skipped by their Entries; null means the name was not opened.
FakeFile *FakeFirmware::Opened(const std::u16string &Name) {
  for (auto It = OpenFiles.rbegin(); It != OpenFiles.rend(); ++It) {
    if ((*It)->Entries == nullptr && (*It)->Name == Name) return It->get();
  }
  return nullptr;
}

ElfBuilder::ElfBuilder() {}

ElfBuilder &ElfBuilder::Entry(UINT64 Address) {
  EntryAddress = Address;
  return *this;
}
ElfBuilder &ElfBuilder::EntrySize(UINT16 Size) {
  PhEntrySize = Size;
  return *this;
}
ElfBuilder &ElfBuilder::Bytes(UINTN At, std::vector<uint8_t> Data) {
  Patches.emplace_back(At, std::move(Data));
  return *this;
}

namespace {
// Grows the file when a value reaches past its end, and copies in host byte order, which must be
// little-endian to match the header built below.
template <typename T>
void Put(std::vector<uint8_t> &F, UINTN At, T Value) {
  if (F.size() < At + sizeof(T)) F.resize(At + sizeof(T));
  std::memcpy(F.data() + At, &Value, sizeof(T));
}
}  // namespace

// Writes the header, then the program header table, then the patches, so a test can spoil any
// field that was set before.
std::vector<uint8_t> ElfBuilder::Build() const {
  std::vector<uint8_t> F(64, 0);
  const uint8_t Ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
  std::memcpy(F.data(), Ident, sizeof(Ident));
  Put<UINT16>(F, 16, 2);     // ET_EXEC
  Put<UINT16>(F, 18, 0x3E);  // EM_X86_64
  Put<UINT32>(F, 20, 1);     // EV_CURRENT
  Put<UINT64>(F, 24, EntryAddress);
  Put<UINT64>(F, 32, kTableOffset);
  Put<UINT16>(F, 52, 64);
  Put<UINT16>(F, 54, PhEntrySize);
  Put<UINT16>(F, 56, static_cast<UINT16>(Segments.size()));
  F.resize(kTableOffset + Segments.size() * PhEntrySize, 0);
  for (UINTN I = 0; I < Segments.size(); ++I) {
    UINTN At = kTableOffset + I * PhEntrySize;
    const ElfSegment &S = Segments[I];
    Put<UINT32>(F, At + 0, S.Type);
    Put<UINT64>(F, At + 8, S.Offset);
    Put<UINT64>(F, At + 16, S.Paddr);  // p_vaddr: the same here, unused by the loader
    Put<UINT64>(F, At + 24, S.Paddr);
    // The field ends at byte 40 of an entry, so a smaller entry size has no room for it and the
    // write would spill into the next entry. The same holds for the memory size and 48.
    if (PhEntrySize >= 40) Put<UINT64>(F, At + 32, S.Filesz);
    if (PhEntrySize >= 48) Put<UINT64>(F, At + 40, S.Memsz);
  }
  // Cuts what the last entry wrote past the table: with an entry size of 24, the address at +24
  // would leave 8 extra bytes.
  F.resize(kTableOffset + Segments.size() * PhEntrySize, 0);
  // Applied in the order they were added, so a later patch wins where two overlap, and one past
  // the end lengthens the file.
  for (const auto &[At, Data] : Patches) {
    if (F.size() < At + Data.size()) F.resize(At + Data.size());
    std::memcpy(F.data() + At, Data.data(), Data.size());
  }
  return F;
}

std::vector<uint8_t> Psf1Font(uint8_t Mode, uint8_t Charsize, UINTN Glyphs, UINTN Trailing) {
  std::vector<uint8_t> F = {0x36, 0x04, Mode, Charsize};
  // Steps of 7 modulo 256 do not repeat within 256 bytes (1, 8, 15 and so on), so glyph data read
  // from a wrong offset shows.
  for (UINTN I = 0; I < Glyphs * Charsize; ++I) F.push_back(static_cast<uint8_t>(I * 7 + 1));
  // Bytes beyond the glyphs, for tests of a file longer than its header calls for.
  F.resize(F.size() + Trailing, 0xEE);
  return F;
}
