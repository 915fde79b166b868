// SPDX-License-Identifier: BSD-2-Clause
// Builds ELF-64 kernel files for the loader tests: a file header, a program
// header table and segment contents, each field settable, with patches
// applied to the finished bytes for the headers that a test wants broken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace corvane::test {

inline constexpr uint32_t kPtNull = 0;
inline constexpr uint32_t kPtLoad = 1;
inline constexpr uint32_t kPtDynamic = 2;
inline constexpr uint32_t kPtNote = 4;
inline constexpr uint32_t kPtGnuStack = 0x6474E551;

struct ElfSegment {
  uint32_t type = kPtLoad;
  uint64_t paddr = 0;
  uint64_t vaddr = 0;          // 0: same as paddr
  std::vector<uint8_t> bytes;  // the file contents (p_filesz = bytes.size() unless filesz is set)
  uint64_t memsz = 0;          // 0: bytes.size()
  int64_t filesz = -1;         // -1: bytes.size(); set to claim more or less than the file holds
  int64_t offset = -1;         // -1: placed after the table, page aligned
  uint32_t flags = 7;
};

// Bytes written over the finished file at a file offset.
struct ElfPatch {
  uint64_t at = 0;
  std::vector<uint8_t> bytes;
};

class ElfBuilder {
 public:
  ElfBuilder &entry(uint64_t address) {
    entry_ = address;
    return *this;
  }
  ElfBuilder &segment(ElfSegment s) {
    segments_.push_back(std::move(s));
    return *this;
  }
  // Program header entry size and table offset (defaults 56 and 64).
  ElfBuilder &phentsize(uint16_t size) {
    phentsize_ = size;
    return *this;
  }
  ElfBuilder &phoff(uint64_t offset) {
    phoff_ = offset;
    return *this;
  }
  ElfBuilder &patch(ElfPatch p) {
    patches_.push_back(std::move(p));
    return *this;
  }

  std::vector<uint8_t> build() const;

  // Where build() put segment i's contents, and where the table starts.
  uint64_t segmentOffset(size_t i) const;
  uint64_t tableOffset() const { return phoff_; }
  uint64_t tableSize() const { return uint64_t{phentsize_} * segments_.size(); }

 private:
  uint64_t entry_ = 0;
  uint16_t phentsize_ = 56;
  uint64_t phoff_ = 64;
  std::vector<ElfSegment> segments_;
  std::vector<ElfPatch> patches_;
};

// Machine code for a kernel entry that stores RDI, RSI and RSP (as it is on
// entry) at dataAddress, +8 and +16, writes `marker` to the debug console
// (port 0x402), and then either writes exitCode to the exit port (0xF4) or
// returns. codeAddress is where the code is placed (it addresses its data
// RIP-relative).
std::vector<uint8_t> KernelCode(uint64_t codeAddress, uint64_t dataAddress, const char *marker,
                                bool returns, uint8_t exitCode = 0x31);

}  // namespace corvane::test
