// SPDX-License-Identifier: BSD-2-Clause
// Builds a small, valid PE32+ image in memory for the image checker's tests:
// .text at RVA 0x1000, .data at RVA 0x2000 holding one absolute address (of
// .text) at its start, and .reloc at RVA 0x3000 with one DIR64 entry for it.
// The offsets below let a test patch any field to make the image malformed.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace corvane::test {

struct PeLayout {
  static constexpr uint32_t kPeOffset = 0x40;
  static constexpr uint32_t kCoff = kPeOffset + 4;
  static constexpr uint32_t kMachine = kCoff + 0;
  static constexpr uint32_t kNumberOfSections = kCoff + 2;
  static constexpr uint32_t kSizeOfOptionalHeader = kCoff + 16;
  static constexpr uint32_t kCharacteristics = kCoff + 18;
  static constexpr uint32_t kOptional = kCoff + 20;
  static constexpr uint32_t kEntryPoint = kOptional + 16;
  static constexpr uint32_t kImageBase = kOptional + 24;
  static constexpr uint32_t kSubsystem = kOptional + 68;
  static constexpr uint32_t kNumberOfRvaAndSizes = kOptional + 108;
  static constexpr uint32_t kRelocDirectory = kOptional + 112 + 5 * 8;
  static constexpr uint32_t kOptionalSize = 112 + 16 * 8;
  static constexpr uint32_t kSectionTable = kOptional + kOptionalSize;
  // Field offsets inside section header n (1-based).
  static constexpr uint32_t Section(unsigned n) { return kSectionTable + (n - 1) * 40; }
  static constexpr uint32_t kSectionVirtualSize = 8;
  static constexpr uint32_t kSectionRawOffset = 20;
  static constexpr uint32_t kTextRaw = 0x200;
  static constexpr uint32_t kDataRaw = 0x400;
  static constexpr uint32_t kRelocRaw = 0x600;
  static constexpr uint32_t kFileSize = 0x800;
  static constexpr uint64_t kPreferredBase = 0x180000000;
};

template <typename T>
void Put(std::vector<uint8_t> &bytes, size_t at, T value) {
  if (bytes.size() < at + sizeof(T)) bytes.resize(at + sizeof(T));
  std::memcpy(bytes.data() + at, &value, sizeof(T));
}

struct PeOptions {
  uint16_t subsystem = 11;
  bool relocations = true;    // .reloc with one DIR64 entry; else no directory
  bool addressInData = true;  // .data starts with an absolute address of .text
  uint64_t imageBase = PeLayout::kPreferredBase;
};

inline std::vector<uint8_t> BuildPe(const PeOptions &o = {}) {
  using L = PeLayout;
  std::vector<uint8_t> b(L::kFileSize, 0);
  Put<uint16_t>(b, 0, 0x5A4D);
  Put<uint32_t>(b, 0x3C, L::kPeOffset);
  Put<uint32_t>(b, L::kPeOffset, 0x00004550);
  Put<uint16_t>(b, L::kMachine, 0x8664);
  Put<uint16_t>(b, L::kNumberOfSections, 3);
  Put<uint16_t>(b, L::kSizeOfOptionalHeader, L::kOptionalSize);
  Put<uint16_t>(b, L::kCharacteristics, 0x2022);
  Put<uint16_t>(b, L::kOptional, 0x20B);
  Put<uint32_t>(b, L::kEntryPoint, 0x1000);
  Put<uint64_t>(b, L::kImageBase, o.imageBase);
  Put<uint32_t>(b, L::kOptional + 32, 0x1000);  // SectionAlignment
  Put<uint32_t>(b, L::kOptional + 36, 0x200);   // FileAlignment
  Put<uint32_t>(b, L::kOptional + 56, 0x4000);  // SizeOfImage
  Put<uint32_t>(b, L::kOptional + 60, 0x200);   // SizeOfHeaders
  Put<uint16_t>(b, L::kSubsystem, o.subsystem);
  Put<uint32_t>(b, L::kNumberOfRvaAndSizes, 16);

  struct Sec {
    const char *name;
    uint32_t rva, raw, characteristics;
  };
  const Sec secs[] = {{".text", 0x1000, L::kTextRaw, 0x60000020},
                      {".data", 0x2000, L::kDataRaw, 0xC0000040},
                      {".reloc", 0x3000, L::kRelocRaw, 0x42000040}};
  for (unsigned i = 0; i < 3; ++i) {
    uint32_t at = L::Section(i + 1);
    std::memcpy(b.data() + at, secs[i].name, std::strlen(secs[i].name));
    Put<uint32_t>(b, at + 8, 0x100);  // VirtualSize
    Put<uint32_t>(b, at + 12, secs[i].rva);
    Put<uint32_t>(b, at + 16, 0x200);  // SizeOfRawData
    Put<uint32_t>(b, at + 20, secs[i].raw);
    Put<uint32_t>(b, at + 36, secs[i].characteristics);
  }
  b[L::kTextRaw] = 0xC3;  // ret
  if (o.addressInData) Put<uint64_t>(b, L::kDataRaw, o.imageBase + 0x1000);
  if (o.relocations) {
    Put<uint32_t>(b, L::kRelocDirectory, 0x3000);
    Put<uint32_t>(b, L::kRelocDirectory + 4, 12);
    Put<uint32_t>(b, L::kRelocRaw, 0x2000);       // page RVA
    Put<uint32_t>(b, L::kRelocRaw + 4, 12);       // block size
    Put<uint16_t>(b, L::kRelocRaw + 8, 0xA000);   // DIR64 at +0
    Put<uint16_t>(b, L::kRelocRaw + 10, 0x0000);  // padding
  }
  return b;
}

}  // namespace corvane::test
