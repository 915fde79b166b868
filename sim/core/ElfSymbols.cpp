// SPDX-License-Identifier: BSD-2-Clause
#include "core/ElfSymbols.h"

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "core/SourceLines.h"

namespace corvane::sim {

namespace {

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr uint8_t kSttFunc = 2;

// Reads a little-endian value at offset; false when it lies past the end.
template <typename T>
bool ReadAt(const std::vector<uint8_t> &bytes, uint64_t offset, T &value) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return true;
}

}  // namespace

void ElfSymbols::Add(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  if (!in.read(magic, sizeof magic) || std::memcmp(magic, "\x7f" "ELF", 4) != 0) return;
  in.seekg(0);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  uint64_t kind = 0, phoff = 0, shoff = 0;
  uint16_t phentsize = 0, phnum = 0, shentsize = 0, shnum = 0;
  if (bytes.size() < 64 || std::memcmp(bytes.data(), "\x7f" "ELF\x02\x01", 6) != 0 ||
      !ReadAt(bytes, 16, kind) || (kind & 0xFFFF) != 2 || !ReadAt(bytes, 32, phoff) ||
      !ReadAt(bytes, 40, shoff) || !ReadAt(bytes, 54, phentsize) || !ReadAt(bytes, 56, phnum) ||
      !ReadAt(bytes, 58, shentsize) || !ReadAt(bytes, 60, shnum)) {
    return;
  }
  File file{path, {}, {}};
  for (uint16_t i = 0; i < phnum; ++i) {
    const uint64_t e = phoff + uint64_t{i} * phentsize;
    uint32_t type = 0;
    uint64_t paddr = 0, memsz = 0;
    if (!ReadAt(bytes, e, type) || !ReadAt(bytes, e + 24, paddr) || !ReadAt(bytes, e + 40, memsz))
      return;
    if (type == kPtLoad && memsz != 0) file.loads.emplace_back(paddr, paddr + memsz);
  }
  for (uint16_t i = 0; i < shnum; ++i) {
    const uint64_t s = shoff + uint64_t{i} * shentsize;
    uint32_t type = 0, link = 0;
    uint64_t offset = 0, size = 0, entsize = 0;
    if (!ReadAt(bytes, s + 4, type) || type != kShtSymtab || !ReadAt(bytes, s + 24, offset) ||
        !ReadAt(bytes, s + 32, size) || !ReadAt(bytes, s + 40, link) ||
        !ReadAt(bytes, s + 56, entsize) || entsize < 24) {
      continue;
    }
    uint64_t strings = 0, stringsSize = 0;
    const uint64_t l = shoff + uint64_t{link} * shentsize;
    if (!ReadAt(bytes, l + 24, strings) || !ReadAt(bytes, l + 32, stringsSize) ||
        strings > bytes.size() || bytes.size() - strings < stringsSize) {
      continue;
    }
    for (uint64_t at = offset; at + entsize <= offset + size; at += entsize) {
      uint32_t name = 0;
      uint8_t info = 0;
      uint64_t value = 0, symbolSize = 0;
      if (!ReadAt(bytes, at, name) || !ReadAt(bytes, at + 4, info) ||
          !ReadAt(bytes, at + 8, value) || !ReadAt(bytes, at + 16, symbolSize))
        break;
      if ((info & 0xF) != kSttFunc || name >= stringsSize) continue;
      const char *text = reinterpret_cast<const char *>(bytes.data() + strings + name);
      file.functions.push_back({value, symbolSize, std::string(text, strnlen(text, stringsSize - name))});
    }
  }
  std::erase_if(files_, [&](const File &f) { return f.path == path; });
  files_.push_back(std::move(file));
}

std::string ElfSymbols::Describe(uint64_t address, bool withSource) const {
  for (const File &f : files_) {
    bool inside = false;
    for (const auto &[start, end] : f.loads) inside = inside || (address >= start && address < end);
    if (!inside) continue;
    const std::string name = f.path.filename().string();
    for (const Function &fn : f.functions) {
      // A symbol without a size covers its own address only.
      if (address < fn.start || address - fn.start >= std::max<uint64_t>(fn.size, 1)) continue;
      const std::string line = withSource ? SourceLineInFile(f.path, address) : "";
      return fmt::format("{} ({}+0x{:x}{}{})", name, fn.name, address - fn.start,
                         line.empty() ? "" : ", ", line);
    }
    return name;
  }
  return "";
}

}  // namespace corvane::sim
