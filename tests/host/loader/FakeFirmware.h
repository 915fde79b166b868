// SPDX-License-Identifier: BSD-2-Clause
// A small UEFI firmware for the loader's logic on the host: boot services
// (protocols, pool, pages at an address), a volume of in-memory files, a
// graphics output protocol and a console that records Print's text.
//
// Segment "physical addresses" are host addresses: tests place segments in a
// PageArena, and AllocatePages at an address only records the request.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Efi.h"

extern "C" int LoaderMemcmp(const void *Left, const void *Right, UINTN Count);

// One open file: EFI_FILE_PROTOCOL first, so a protocol pointer is the file.
struct FakeFile {
  EFI_FILE_PROTOCOL Protocol{};
  std::u16string Name;
  std::vector<uint8_t> Data;
  UINT64 Position = 0;
  int SetPositionCalls = 0;
  int ReadCalls = 0;
  bool FailSetPosition = false;
  bool FailRead = false;
  // Read delivers at most this many bytes per call (0: no limit).
  UINTN ReadLimit = 0;
  // For a directory: the files it holds, by name, and the opens made.
  std::map<std::u16string, std::vector<uint8_t>> *Entries = nullptr;
};

struct PageRequest {
  UINT64 Address;
  UINTN Pages;
  EFI_MEMORY_TYPE Type;
  EFI_ALLOCATE_TYPE AllocateType;
};

// 4 KiB-aligned host memory for segments, filled with a marker byte.
class PageArena {
 public:
  explicit PageArena(UINTN Pages, uint8_t Fill = 0xCC);
  ~PageArena();
  UINT64 At(UINTN Offset) const { return reinterpret_cast<UINT64>(Base) + Offset; }
  uint8_t *Bytes() const { return Base; }

 private:
  uint8_t *Base;
};

class FakeFirmware {
 public:
  FakeFirmware();
  ~FakeFirmware();

  EFI_SYSTEM_TABLE *SystemTable() { return &St; }
  EFI_HANDLE ImageHandle() { return reinterpret_cast<EFI_HANDLE>(&ImageHandleTag); }

  // Files in the root of the loader's volume.
  std::map<std::u16string, std::vector<uint8_t>> RootFiles;
  std::vector<std::u16string> Opens;  // names opened, in order, through any directory
  // What Open returns for a file that exists (it gives the handle whatever
  // the status) and what OpenVolume returns.
  EFI_STATUS OpenStatus = EFI_SUCCESS, OpenVolumeStatus = EFI_SUCCESS;
  int OpenVolumeCalls = 0;
  UINT64 LastOpenMode = 0, LastOpenAttributes = 0;
  std::vector<std::unique_ptr<FakeFile>> OpenFiles;
  FakeFile *Opened(const std::u16string &Name);  // the last open file of that name, or null
  FakeFile *MakeDirectory(std::map<std::u16string, std::vector<uint8_t>> *Entries);

  // Failure injection: the Nth pool allocation (1-based) fails; pages fail.
  int FailPoolAllocation = 0;
  bool FailPages = false;
  // Applied to each file as it is opened.
  bool FilesFailSetPosition = false, FilesFailRead = false;
  UINTN FilesReadLimit = 0;

  std::vector<PageRequest> PageRequests;
  std::vector<PageRequest> HeldPages;  // the requests that succeeded
  std::vector<UINTN> PoolSizes;
  std::vector<EFI_MEMORY_TYPE> PoolTypes;

  bool HasGop = true;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION GopInfo{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE GopMode{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL Gop{};

  std::string Console;  // Print's output, as 8-bit text

  static FakeFirmware *Current;

  EFI_BOOT_SERVICES Bs{};
  EFI_SYSTEM_TABLE St{};
  EFI_LOADED_IMAGE_PROTOCOL LoadedImage{};
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL FileSystem{};
  int ImageHandleTag = 0, DeviceHandleTag = 0;
  std::vector<std::unique_ptr<uint8_t[]>> Pool;
};

// Builds an ELF-64 file image: header, program header table, segment bytes.
struct ElfSegment {
  UINT32 Type = 1;  // PT_LOAD
  UINT64 Offset = 0;
  UINT64 Paddr = 0;
  UINT64 Filesz = 0;
  UINT64 Memsz = 0;
};

class ElfBuilder {
 public:
  ElfBuilder();
  ElfBuilder &Entry(UINT64 Address);
  ElfBuilder &EntrySize(UINT16 Size);
  ElfBuilder &Segment(ElfSegment S) {
    Segments.push_back(S);
    return *this;
  }
  // Raw bytes at a file offset (grows the file).
  ElfBuilder &Bytes(UINTN At, std::vector<uint8_t> Data);
  ElfBuilder &Patch(UINTN At, std::vector<uint8_t> Data) { return Bytes(At, std::move(Data)); }
  std::vector<uint8_t> Build() const;

 private:
  std::vector<uint8_t> File;
  std::vector<ElfSegment> Segments;
  UINT16 PhEntrySize = 56;
  UINT64 EntryAddress = 0;
  std::vector<std::pair<UINTN, std::vector<uint8_t>>> Patches;
};

constexpr UINTN kTableOffset = 64;

std::vector<uint8_t> Psf1Font(uint8_t Mode, uint8_t Charsize, UINTN Glyphs, UINTN Trailing = 0);
