// SPDX-License-Identifier: BSD-2-Clause
#include "image/PeFile.h"

#include "image/HostFile.h"

#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace corvane::image {
namespace {

// Parses the bytes of a PE32+ file into a self-contained PeFile and throws ImageError at the first
// inconsistency. Control runs from the DOS header to the PE signature, the COFF and optional
// headers, the section table and finally the relocation blocks. That order matters: section checks
// use the image and header sizes read before them, and relocations are located through the
// finished section list. File reads go through a bounds-checked reader or follow a range check,
// and sums of 32-bit fields are widened to 64 bits before comparison. Helpers load the file from
// disk and name subsystem and relocation codes for messages.
constexpr size_t kDosHeaderSize = 64;
constexpr size_t kDosLfanewOffset = 0x3C;
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr size_t kCoffHeaderSize = 20;
constexpr size_t kOptionalFixedSize = 112;  // PE32+ fields before the data directories
constexpr size_t kSectionHeaderSize = 40;
// Two 32-bit fields, PageRVA and SizeOfBlock; the size counts this header too.
constexpr size_t kRelocBlockHeaderSize = 8;

// Bounds-checked little-endian reads; a read past the end names the field.
class Reader {
 public:
  // Holds only a view, so the buffer must outlive the reader.
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t size() const { return bytes_.size(); }

  void Require(uint64_t offset, uint64_t length, const char *what) const {
    // Testing the offset first keeps the subtraction from wrapping, and subtracting avoids an
    // overflowing offset + length. In a file of 0x100 bytes, 0x20 bytes at 0xF0 fail because only
    // 0x10 remain.
    if (offset > bytes_.size() || length > bytes_.size() - offset) {
      throw ImageError(
          fmt::format("{} at 0x{:x} (0x{:x} bytes) runs past end of file (size 0x{:x})", what,
                      offset, length, bytes_.size()));
    }
  }
  template <typename T>
  T Read(uint64_t offset, const char *what) const {
    Require(offset, sizeof(T), what);
    T value;
    // Fields may lie at unaligned offsets, so the bytes are copied rather than read through a cast
    // pointer. The copy keeps host byte order, which must be little-endian to match the file.
    std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }

 private:
  std::span<const uint8_t> bytes_;
};

std::string SectionName(std::span<const uint8_t> bytes, size_t offset) {
  std::string name;
  // A name that fills all eight bytes has no terminator, hence the count limit. There is no bounds
  // check here: the caller has already required the whole section table.
  for (size_t i = 0; i < 8 && bytes[offset + i] != 0; ++i) {
    name.push_back(static_cast<char>(bytes[offset + i]));
  }
  return name;
}

void ReadSections(const Reader &r, std::span<const uint8_t> bytes, size_t tableOffset,
                  unsigned count, PeFile &pe) {
  // One check for the full table up front covers the unchecked name reads below.
  r.Require(tableOffset, uint64_t{count} * kSectionHeaderSize, "section table");
  for (unsigned i = 0; i < count; ++i) {
    size_t at = tableOffset + i * kSectionHeaderSize;
    PeSection s;
    s.index = i + 1;
    s.name = SectionName(bytes, at);
    s.virtualSize = r.Read<uint32_t>(at + 8, "section VirtualSize");
    s.virtualAddress = r.Read<uint32_t>(at + 12, "section VirtualAddress");
    s.rawSize = r.Read<uint32_t>(at + 16, "section SizeOfRawData");
    s.rawOffset = r.Read<uint32_t>(at + 20, "section PointerToRawData");
    s.characteristics = r.Read<uint32_t>(at + 36, "section Characteristics");

    // A section without file data may carry any raw offset, so it is exempt. In 32 bits, offset
    // 0xFFFFFF00 plus size 0x200 would wrap to 0x100 and pass.
    if (s.rawSize != 0 && uint64_t{s.rawOffset} + s.rawSize > r.size()) {
      throw ImageError(
          fmt::format("section {} ({}) raw data runs past end of file at 0x{:x}: 0x{:x} bytes from "
                      "0x{:x}, file size 0x{:x}",
                      s.index, s.name, at + 16, s.rawSize, s.rawOffset, r.size()));
    }
    // Needs pe.sizeOfImage, and the next check pe.sizeOfHeaders, so both must be set before this
    // function is called.
    if (uint64_t{s.virtualAddress} + s.memorySize() > pe.sizeOfImage) {
      throw ImageError(
          fmt::format("section {} ({}) at RVA 0x{:x} size 0x{:x} runs past SizeOfImage 0x{:x} "
                      "(header at 0x{:x})",
                      s.index, s.name, s.virtualAddress, s.memorySize(), pe.sizeOfImage, at));
    }
    if (s.virtualAddress < pe.sizeOfHeaders && s.memorySize() != 0) {
      throw ImageError(
          fmt::format("section {} ({}) at RVA 0x{:x} overlaps the headers (SizeOfHeaders 0x{:x}; "
                      "header at 0x{:x})",
                      s.index, s.name, s.virtualAddress, pe.sizeOfHeaders, at));
    }
    if (!pe.sections.empty()) {
      const PeSection &prev = pe.sections.back();
      // Comparing with the previous section alone is enough, because it also forces ascending
      // addresses. After a section at 0x1000 of size 0x800, a start of 0x1800 is accepted and
      // 0x1400 is rejected.
      if (s.virtualAddress < uint64_t{prev.virtualAddress} + prev.memorySize()) {
        throw ImageError(
            fmt::format("section {} ({}) at RVA 0x{:x} overlaps section {} ({}) ending at RVA "
                        "0x{:x} (header at 0x{:x})",
                        s.index, s.name, s.virtualAddress, prev.index, prev.name,
                        uint64_t{prev.virtualAddress} + prev.memorySize(), at));
      }
    }
    pe.sections.push_back(std::move(s));
  }
}

// Maps an RVA range to file offsets through the section that holds it.
uint64_t FileOffsetOfRange(const PeFile &pe, uint32_t rva, uint32_t size, const char *what) {
  for (const PeSection &s : pe.sections) {
    // Measured against rawSize, not the size in memory, because a zero-filled tail has no bytes in
    // the file. The whole range must fit in one section. With a section at RVA 0x3000 whose 0x200
    // raw bytes start at 0x1800, RVA 0x3010 maps to file offset 0x1810.
    if (rva >= s.virtualAddress && uint64_t{rva} + size <= uint64_t{s.virtualAddress} + s.rawSize) {
      return uint64_t{s.rawOffset} + (rva - s.virtualAddress);
    }
  }
  throw ImageError(fmt::format(
      "{} at RVA 0x{:x} (size 0x{:x}) lies outside every section's file data", what, rva, size));
}

void ReadRelocations(const Reader &r, PeFile &pe) {
  // The table may be shorter than the usual 16 entries; a missing or empty relocation entry means
  // no blocks, not an error.
  if (pe.directories.size() <= kDirectoryBaseRelocation) return;
  PeDataDirectory dir = pe.directories[kDirectoryBaseRelocation];
  if (dir.size == 0) return;
  uint64_t start = FileOffsetOfRange(pe, dir.rva, dir.size, "base relocation directory");
  uint64_t end = start + dir.size;
  uint64_t at = start;
  for (unsigned block = 1; at < end; ++block) {
    if (end - at < kRelocBlockHeaderSize) {
      throw ImageError(fmt::format(
          "relocation block {} header at 0x{:x} runs past the end of the directory at 0x{:x}",
          block, at, end));
    }
    PeRelocationBlock b;
    b.fileOffset = static_cast<uint32_t>(at);
    b.pageRva = r.Read<uint32_t>(at, "relocation block PageRVA");
    b.blockSize = r.Read<uint32_t>(at + 4, "relocation block SizeOfBlock");
    // The minimum guarantees that the outer loop advances: a size of 0 would keep it on the same
    // block forever. Entries are two bytes each, so an odd size would split one. A size of exactly
    // 8 is a block without entries.
    if (b.blockSize < kRelocBlockHeaderSize || b.blockSize % 2 != 0) {
      throw ImageError(fmt::format("relocation block {} at 0x{:x} has a bad size 0x{:x}", block, at,
                                   b.blockSize));
    }
    // Must come before the entry loop, which trusts blockSize to stay inside the directory.
    if (b.blockSize > end - at) {
      throw ImageError(
          fmt::format("relocation block {} at 0x{:x} of size 0x{:x} overruns the directory, which "
                      "ends at 0x{:x}",
                      block, at, b.blockSize, end));
    }
    for (uint64_t e = at + kRelocBlockHeaderSize; e < at + b.blockSize; e += 2) {
      uint16_t raw = r.Read<uint16_t>(e, "relocation entry");
      // The low 12 bits are the offset in the page and the top 4 the type: 0xA123 on page 0x2000
      // is type 10 (DIR64) at RVA 0x2123.
      PeRelocation rel{b.pageRva + (raw & 0x0FFFu), static_cast<uint16_t>(raw >> 12)};
      // Eight bytes is the width of a DIR64 fixup and is demanded of every type but padding, whose
      // target is never patched.
      if (rel.type != kRelocAbsolute && uint64_t{rel.rva} + 8 > pe.sizeOfImage) {
        throw ImageError(
            fmt::format("relocation entry at 0x{:x} (block {}) targets RVA 0x{:x} outside the "
                        "image (SizeOfImage 0x{:x})",
                        e, block, rel.rva, pe.sizeOfImage));
      }
      b.entries.push_back(rel);
    }
    pe.relocationBlocks.push_back(std::move(b));
    // The block has been moved into the list, so its size is taken from there.
    at += pe.relocationBlocks.back().blockSize;
  }
}

}  // namespace

// Parsed sections do not overlap, so at most one can match. Null means the address lies in the
// headers, in a gap or beyond the last section.
const PeSection *PeFile::sectionForRva(uint64_t rva) const {
  for (const PeSection &s : sections) {
    if (s.containsRva(rva)) return &s;
  }
  return nullptr;
}

size_t PeFile::appliedRelocationCount() const {
  size_t n = 0;
  for (const PeRelocationBlock &b : relocationBlocks) {
    // The comparison adds 1 for each entry that is not padding.
    for (const PeRelocation &e : b.entries) n += e.type != kRelocAbsolute;
  }
  return n;
}

PeFile ParsePeFile(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  PeFile pe;
  // Guarantees that the magic at 0 and the PE offset at 0x3C can be read, and gives short files a
  // clearer message.
  if (bytes.size() < kDosHeaderSize) {
    throw ImageError(fmt::format(
        "file of 0x{:x} bytes is too short for the DOS header (0x40 bytes) at 0x0", bytes.size()));
  }
  uint16_t dosMagic = r.Read<uint16_t>(0, "DOS magic");
  if (dosMagic != 0x5A4D) {
    throw ImageError(
        fmt::format("bad DOS magic 0x{:04x} at 0x0 (expected 0x5a4d, \"MZ\")", dosMagic));
  }
  pe.peHeaderOffset = r.Read<uint32_t>(kDosLfanewOffset, "PE header offset");
  // Held in 64 bits so that adding header sizes to a huge offset cannot wrap before the bounds
  // check.
  uint64_t nt = pe.peHeaderOffset;
  r.Require(nt, 4 + kCoffHeaderSize, "PE signature and COFF header");
  uint32_t sig = r.Read<uint32_t>(nt, "PE signature");
  if (sig != kPeSignature) {
    throw ImageError(
        fmt::format("bad PE signature 0x{:08x} at 0x{:x} (expected \"PE\\0\\0\")", sig, nt));
  }
  uint64_t coff = nt + 4;
  pe.machine = r.Read<uint16_t>(coff, "Machine");
  uint16_t sectionCount = r.Read<uint16_t>(coff + 2, "NumberOfSections");
  uint16_t optionalSize = r.Read<uint16_t>(coff + 16, "SizeOfOptionalHeader");
  pe.characteristics = r.Read<uint16_t>(coff + 18, "Characteristics");

  uint64_t opt = coff + kCoffHeaderSize;
  pe.optionalMagic = r.Read<uint16_t>(opt, "optional header magic");
  // PE32 gets its own message, since it is a valid format that merely has the wrong width; its
  // fields are laid out differently and must not be read with the offsets below.
  if (pe.optionalMagic == kOptionalMagicPe32) {
    throw ImageError(
        fmt::format("optional header magic 0x10b at 0x{:x}: a PE32 image, not PE32+ (0x20b)", opt));
  }
  if (pe.optionalMagic != kOptionalMagicPe32Plus) {
    throw ImageError(
        fmt::format("bad optional header magic 0x{:x} at 0x{:x} (expected 0x20b, PE32+)",
                    pe.optionalMagic, opt));
  }
  // The fixed fields end at offset 112, so this test and the Require below cover every fixed read
  // that follows.
  if (optionalSize < kOptionalFixedSize) {
    throw ImageError(
        fmt::format("SizeOfOptionalHeader 0x{:x} at 0x{:x} is below the 0x{:x} bytes of PE32+",
                    optionalSize, coff + 16, kOptionalFixedSize));
  }
  r.Require(opt, optionalSize, "optional header");
  pe.entryPointRva = r.Read<uint32_t>(opt + 16, "AddressOfEntryPoint");
  pe.imageBase = r.Read<uint64_t>(opt + 24, "ImageBase");
  pe.sectionAlignment = r.Read<uint32_t>(opt + 32, "SectionAlignment");
  pe.fileAlignment = r.Read<uint32_t>(opt + 36, "FileAlignment");
  pe.sizeOfImage = r.Read<uint32_t>(opt + 56, "SizeOfImage");
  pe.sizeOfHeaders = r.Read<uint32_t>(opt + 60, "SizeOfHeaders");
  pe.subsystem = r.Read<uint16_t>(opt + 68, "Subsystem");
  pe.dllCharacteristics = r.Read<uint16_t>(opt + 70, "DllCharacteristics");
  uint32_t dirCount = r.Read<uint32_t>(opt + 108, "NumberOfRvaAndSizes");
  // 16 directories need 112 + 16 * 8 = 240 bytes (0xF0). Passing this also bounds the loop below
  // by the 16-bit header size.
  if (kOptionalFixedSize + uint64_t{dirCount} * 8 > optionalSize) {
    throw ImageError(fmt::format(
        "NumberOfRvaAndSizes {} at 0x{:x} needs 0x{:x} bytes of optional header, "
        "SizeOfOptionalHeader is 0x{:x}",
        dirCount, opt + 108, kOptionalFixedSize + uint64_t{dirCount} * 8, optionalSize));
  }
  for (uint32_t i = 0; i < dirCount; ++i) {
    uint64_t d = opt + kOptionalFixedSize + i * 8;
    pe.directories.push_back(
        {r.Read<uint32_t>(d, "data directory"), r.Read<uint32_t>(d + 4, "data directory")});
  }
  // A power of two has a single bit set, so clearing its lowest bit leaves 0: 0x1000 & 0xFFF is 0,
  // while 0x1800 & 0x17FF is 0x1000. Zero would pass that test and is excluded first.
  if (pe.sectionAlignment == 0 || (pe.sectionAlignment & (pe.sectionAlignment - 1)) != 0) {
    throw ImageError(fmt::format("SectionAlignment 0x{:x} at 0x{:x} is not a power of two",
                                 pe.sectionAlignment, opt + 32));
  }
  if (pe.sizeOfHeaders > bytes.size()) {
    throw ImageError(
        fmt::format("SizeOfHeaders 0x{:x} at 0x{:x} runs past end of file (size 0x{:x})",
                    pe.sizeOfHeaders, opt + 60, bytes.size()));
  }
  // The table starts where SizeOfOptionalHeader says the optional header ends, not after the last
  // directory read.
  ReadSections(r, bytes, opt + optionalSize, sectionCount, pe);
  // The loader copies SizeOfHeaders bytes as the headers; fewer would leave
  // part of the section table out of the mapped image.
  const uint64_t headersEnd = opt + optionalSize + uint64_t{sectionCount} * kSectionHeaderSize;
  if (pe.sizeOfHeaders < headersEnd) {
    throw ImageError(fmt::format(
        "SizeOfHeaders 0x{:x} at 0x{:x} is below the end of the headers (section table ends at "
        "0x{:x})",
        pe.sizeOfHeaders, opt + 60, headersEnd));
  }
  // Has to follow ReadSections, whose result maps the directory's RVA to a file offset.
  ReadRelocations(r, pe);
  return pe;
}

std::vector<uint8_t> ReadImageFile(const std::string &path) {
  std::error_code ec;
  // The error_code overload keeps status from throwing its own exception type; failures other than
  // a missing file are left to the read below.
  if (std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found) {
    throw ImageError(fmt::format("cannot open image file {}: no such file", path));
  }
  try {
    return sim::ReadHostFile(path, kMaxImageFileSize, "image");
  } catch (const sim::HostFileError &e) {
    // Rethrown as ImageError so that callers need only one handler for reading and parsing.
    throw ImageError(e.what());
  }
}

const char *SubsystemName(uint16_t subsystem) {
  switch (subsystem) {
    case kSubsystemEfiApplication:
      return "EFI application";
    case kSubsystemEfiBootServiceDriver:
      return "EFI boot service driver";
    case kSubsystemEfiRuntimeDriver:
      return "EFI runtime driver";
    // Codes without a constant in the header are written as numbers.
    case 13:
      return "EFI ROM";
    case 2:
      return "Windows GUI";
    case 3:
      return "Windows console";
    default:
      return "unknown";
  }
}

const char *RelocationTypeName(uint16_t type) {
  switch (type) {
    case kRelocAbsolute:
      return "ABSOLUTE";
    case 1:
      return "HIGH";
    case 2:
      return "LOW";
    case kRelocHighLow:
      return "HIGHLOW";
    case 4:
      return "HIGHADJ";
    case kRelocDir64:
      return "DIR64";
    default:
      return "unknown";
  }
}

}  // namespace corvane::image
