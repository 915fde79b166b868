// SPDX-License-Identifier: BSD-2-Clause
// A parsed PE32+ image file: the headers, the section table and the base
// relocation blocks, checked for consistency while they are read.
//
// ParsePeFile throws ImageError with a message that names the fault and the
// file offset where it was found; the parsed result never points into the
// buffer it came from.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::image {

class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr uint16_t kMachineX64 = 0x8664;
inline constexpr uint16_t kOptionalMagicPe32 = 0x10B;
inline constexpr uint16_t kOptionalMagicPe32Plus = 0x20B;

inline constexpr uint16_t kSubsystemEfiApplication = 10;
inline constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;
inline constexpr uint16_t kSubsystemEfiRuntimeDriver = 12;

inline constexpr uint16_t kFileRelocsStripped = 0x0001;

inline constexpr uint32_t kSectionCode = 0x00000020;
inline constexpr uint32_t kSectionInitializedData = 0x00000040;
inline constexpr uint32_t kSectionUninitializedData = 0x00000080;
inline constexpr uint32_t kSectionExecute = 0x20000000;
inline constexpr uint32_t kSectionRead = 0x40000000;
inline constexpr uint32_t kSectionWrite = 0x80000000;

// Base relocation entry types (the top 4 bits of each entry).
inline constexpr uint16_t kRelocAbsolute = 0;  // padding, nothing to apply
inline constexpr uint16_t kRelocHighLow = 3;
inline constexpr uint16_t kRelocDir64 = 10;

// Data directory indices.
inline constexpr unsigned kDirectoryBaseRelocation = 5;

struct PeSection {
  unsigned index = 0;  // 1-based, as people count sections
  std::string name;
  uint32_t virtualAddress = 0;
  uint32_t virtualSize = 0;
  uint32_t rawOffset = 0;
  uint32_t rawSize = 0;
  uint32_t characteristics = 0;

  bool executable() const { return (characteristics & (kSectionExecute | kSectionCode)) != 0; }
  bool writable() const { return (characteristics & kSectionWrite) != 0; }
  // Bytes of the section in memory (the larger of the raw and virtual sizes).
  uint32_t memorySize() const { return virtualSize != 0 ? virtualSize : rawSize; }
  bool containsRva(uint64_t rva) const {
    return rva >= virtualAddress && rva < uint64_t{virtualAddress} + memorySize();
  }
};

struct PeRelocation {
  uint32_t rva = 0;
  uint16_t type = 0;
};

struct PeRelocationBlock {
  uint32_t pageRva = 0;
  uint32_t blockSize = 0;
  uint32_t fileOffset = 0;
  std::vector<PeRelocation> entries;  // every entry, padding included
};

struct PeDataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

struct PeFile {
  uint32_t peHeaderOffset = 0;
  uint16_t machine = 0;
  uint16_t characteristics = 0;
  uint16_t optionalMagic = 0;
  uint32_t entryPointRva = 0;
  uint64_t imageBase = 0;
  uint32_t sectionAlignment = 0;
  uint32_t fileAlignment = 0;
  uint32_t sizeOfImage = 0;
  uint32_t sizeOfHeaders = 0;
  uint16_t subsystem = 0;
  uint16_t dllCharacteristics = 0;
  std::vector<PeDataDirectory> directories;
  std::vector<PeSection> sections;
  std::vector<PeRelocationBlock> relocationBlocks;

  const PeSection *sectionForRva(uint64_t rva) const;
  // Number of relocation entries that change the image (all but padding).
  size_t appliedRelocationCount() const;
};

// Parses and checks the structure of a PE32+ file. Throws ImageError.
PeFile ParsePeFile(std::span<const uint8_t> bytes);

// The largest image file read: far above any firmware image or loader.
inline constexpr uint64_t kMaxImageFileSize = 64ull << 20;

// Reads a whole file of at most kMaxImageFileSize bytes into memory (a
// regular file only: a FIFO or a device would block or never end). Throws
// ImageError naming the path.
std::vector<uint8_t> ReadImageFile(const std::string &path);

const char *SubsystemName(uint16_t subsystem);
const char *RelocationTypeName(uint16_t type);

}  // namespace corvane::image
