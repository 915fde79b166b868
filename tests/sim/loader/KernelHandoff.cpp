// SPDX-License-Identifier: BSD-2-Clause
#include "KernelHandoff.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "uefi/GraphicsOutput.h"

namespace corvane::test {

namespace {

using sim::GuestAddress;

constexpr uint64_t kPage = 4096;
constexpr uint32_t kLoadType = 1;

// Copies with memcpy because file offsets need not be aligned for T. There is no bounds check
// here: the caller must first know that offset + sizeof(T) lies within the bytes.
template <typename T>
T At(std::span<const uint8_t> bytes, uint64_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// Bytes [offset, offset + size) lie within a buffer of `total` bytes.
bool Within(uint64_t offset, uint64_t size, uint64_t total) {
  // Subtracting instead of adding keeps huge values from wrapping. With total 0x1000, offset 0x40
  // and size 2^64 - 0x20, the sum would wrap to 0x20 and seem to fit; here size is compared with
  // 0xFC0 and refused.
  return offset <= total && size <= total - offset;
}

}  // namespace

bool GoodKernelHeader(std::span<const uint8_t> elf) {
  static constexpr uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};
  // The size test comes first because the reads after it reach up to byte 24. Read little-endian,
  // 0x0102 is class 2 (64-bit) followed by data encoding 1 (little-endian), and the eight bytes at
  // 16 are e_type 2 (executable), e_machine 0x3E (x86-64) and e_version 1.
  return elf.size() >= 64 && std::memcmp(elf.data(), kMagic, 4) == 0 &&
         At<uint16_t>(elf, 4) == 0x0102 && At<uint64_t>(elf, 16) == 0x00000001003E0002ull;
}

std::optional<std::vector<LoadSegment>> LoadSegments(std::span<const uint8_t> elf) {
  if (!GoodKernelHeader(elf)) return std::nullopt;
  const uint64_t phoff = At<uint64_t>(elf, 32);
  const uint64_t phentsize = At<uint16_t>(elf, 54), phnum = At<uint16_t>(elf, 56);
  // An entry needs 48 bytes because p_memsz, the last field read, occupies bytes 40 to 47. The
  // product of two 16-bit values cannot overflow 64 bits. A count of zero skips both tests and
  // gives an empty list, which callers must tell from nullopt.
  if (phnum != 0 && (phentsize < 48 || !Within(phoff, phnum * phentsize, elf.size())))
    return std::nullopt;
  std::vector<LoadSegment> out;
  for (uint64_t i = 0; i < phnum; ++i) {
    const uint64_t e = phoff + i * phentsize;
    if (At<uint32_t>(elf, e) != kLoadType) continue;
    // These are p_offset, p_paddr, p_filesz and p_memsz, in the order of LoadSegment's fields.
    // p_vaddr at 16 is passed over, since placement is judged by physical address.
    out.push_back({At<uint64_t>(elf, e + 8), At<uint64_t>(elf, e + 24), At<uint64_t>(elf, e + 32),
                   At<uint64_t>(elf, e + 40)});
  }
  return out;
}

std::string PlacementProblems(sim::uefi::UefiPlatform &uefi, std::span<const uint8_t> elf,
                              std::optional<uint8_t> rest) {
  const std::optional<std::vector<LoadSegment>> segments = LoadSegments(elf);
  if (!segments) return "the kernel file has no good header or program header table\n";
  std::string problems;
  auto problem = [&](const LoadSegment &s, const std::string &what) {
    problems += fmt::format("the segment at 0x{:x} (0x{:x} bytes, 0x{:x} from the file): {}\n",
                            s.paddr, s.memsz, s.filesz, what);
  };
  const uint64_t entry = At<uint64_t>(elf, 24);
  bool entryPlaced = false;
  sim::GuestMemory &memory = uefi.memory();
  for (size_t i = 0; i < segments->size(); ++i) {
    const LoadSegment &s = (*segments)[i];
    // Without this, an empty segment at an unaligned address such as 0x1234 would still have its
    // page at 0x1000 checked.
    if (s.memsz == 0) continue;
    // ~paddr is the largest size for which paddr + memsz does not wrap, and the sums for this
    // segment below rely on that. filesz <= memsz keeps the later comparison within the bytes read
    // back.
    if (s.filesz > s.memsz || s.memsz > ~s.paddr) {
      problem(s, "its file bytes do not fit its memory, or its memory the address space");
      continue;
    }
    // Recorded before the content checks, so a segment reported below for its pages or bytes still
    // counts as holding the entry. The end is exclusive: for 0x1000 bytes at 0x1000000, 0x1000FFF
    // is inside and 0x1001000 is not.
    entryPlaced = entryPlaced || (entry >= s.paddr && entry - s.paddr < s.memsz);
    // Looking back at earlier segments compares a pair once. Segments that merely touch, one
    // ending at 0x2000 where the other starts, do not overlap.
    for (size_t j = 0; j < i; ++j) {
      const LoadSegment &o = (*segments)[j];
      if (o.memsz != 0 && o.paddr < s.paddr + s.memsz && s.paddr < o.paddr + o.memsz)
        problem(s, fmt::format("its memory overlaps the segment's at 0x{:x}", o.paddr));
    }
    // Starts at the page holding paddr: 0x1000 bytes at 0x1000800 touch the pages at 0x1000000 and
    // 0x1001000. The first page of a wrong type ends the loop, to give one line per segment, but
    // the content checks still follow.
    for (uint64_t page = s.paddr & ~(kPage - 1); page < s.paddr + s.memsz; page += kPage) {
      if (uefi.memoryMap().typeAt(page) != EfiLoaderData) {
        problem(s, fmt::format("its page at 0x{:x} is not EfiLoaderData", page));
        break;
      }
    }
    // A segment without file bytes reads nothing, wherever p_offset points.
    const uint64_t offset = s.filesz == 0 ? 0 : s.offset;
    // Has to precede the iterator arithmetic on elf below, which would otherwise run past the end
    // of the file.
    if (!Within(offset, s.filesz, elf.size())) {
      problem(s, "its file bytes lie past the end of the file");
      continue;
    }
    if (!memory.IsMapped(GuestAddress(s.paddr), s.memsz)) {
      problem(s, "its memory is not all RAM");
      continue;
    }
    const std::vector<uint8_t> placed = memory.ReadVector(GuestAddress(s.paddr), s.memsz);
    const auto file = elf.begin() + static_cast<ptrdiff_t>(offset);
    const auto filesz = static_cast<ptrdiff_t>(s.filesz);
    if (!std::equal(placed.begin(), placed.begin() + filesz, file)) {
      const auto differ = std::mismatch(placed.begin(), placed.begin() + filesz, file).first;
      problem(s, fmt::format("the byte at 0x{:x} is not the file's",
                             s.paddr + static_cast<uint64_t>(differ - placed.begin())));
    }
    // Looks at the bytes from filesz up to memsz: with 0x200 file bytes in 0x1000 of memory,
    // offsets 0x200 to 0xFFF. Only the first changed byte is reported.
    if (rest) {
      const auto changed = std::find_if(placed.begin() + filesz, placed.end(),
                                        [&](uint8_t b) { return b != *rest; });
      if (changed != placed.end()) {
        problem(s, fmt::format("the byte at 0x{:x} past its file bytes was written",
                               s.paddr + static_cast<uint64_t>(changed - placed.begin())));
      }
    }
  }
  if (!entryPlaced) problems += fmt::format("the entry 0x{:x} lies in no placed segment\n", entry);
  return problems;
}

std::optional<PSF1Header> GoodFont(std::span<const uint8_t> font) {
  if (font.size() < sizeof(PSF1Header)) return std::nullopt;
  const auto h = At<PSF1Header>(font, 0);
  // The size check above keeps the subtraction from going below zero. Extra bytes after the glyphs
  // are accepted: charsize 16 with 256 glyphs needs at least 4 + 4096 bytes. A charsize of 0 needs
  // no glyph bytes and passes.
  if (h.magic[0] != PSF1_MAGIC0 || h.magic[1] != PSF1_MAGIC1 ||
      font.size() - sizeof(PSF1Header) < uint64_t{h.charsize} * PSF1GlyphCount(h.mode))
    return std::nullopt;
  return h;
}

std::string ConsoleAtKernelEntry(sim::uefi::UefiPlatform &uefi, std::optional<uint8_t> charsize) {
  // The pieces follow the order in which the loader prints them and stay in the form given to
  // Print. Printed converts the whole text once at the end, so text already converted must not be
  // added here.
  std::string text = std::string(kBanner) + kSearching + kFound + kVerified + kLoaded;
  text += charsize ? fmt::format("Found font! char size = {}\n\r", *charsize) : kNoFont;
  text += kGopLocated;
  if (sim::uefi::GraphicsOutput *gop = uefi.graphics()) {
    const sim::uefi::GopModeSpec &mode = gop->mode();
    // A pixelsPerScanLine of 0 in the mode stands for a line as long as the width, and
    // HandoffProblems applies the same rule.
    text += fmt::format(
        "    - Base: 0x{:X}\n\r    - Size: 0x{:X}\n\r    - Width: {}\n\r    - Height: {}\n\r"
        "    - PixelsPerScanline: {}\n\r\n\r",
        gop->frameBufferBase().value, gop->frameBufferSize(), mode.width, mode.height,
        mode.pixelsPerScanLine != 0 ? mode.pixelsPerScanLine : mode.width);
  }
  return Printed(text);
}

std::string HandoffProblems(sim::uefi::UefiPlatform &uefi, const KernelEntryState &entry,
                            std::optional<std::span<const uint8_t>> font) {
  std::string problems;
  sim::GuestMemory &memory = uefi.memory();
  // The call pushes an 8-byte return address, so a stack aligned to 16 before it, say 0x7FF0, is
  // 0x7FE8 at the first instruction, 8 modulo 16.
  if (entry.rsp % 16 != 8)
    problems += fmt::format("RSP 0x{:x} at the entry: the call's stack was not 16-byte aligned\n",
                            entry.rsp);

  // Both the first and the last byte of the record are looked up, so one that starts in the image
  // and runs off its end is reported and not read.
  const sim::LoadedImage *image = uefi.machine().ImageAt(GuestAddress(entry.rdi));
  if (image == nullptr ||
      !uefi.machine().ImageAt(GuestAddress(entry.rdi + sizeof(Framebuffer) - 1))) {
    problems +=
        fmt::format("the framebuffer record 0x{:x} is not in the loader's image\n", entry.rdi);
  } else if (sim::uefi::GraphicsOutput *gop = uefi.graphics()) {
    const auto fb = memory.Read<Framebuffer>(GuestAddress(entry.rdi));
    const sim::uefi::GopModeSpec &mode = gop->mode();
    const uint32_t pps = mode.pixelsPerScanLine != 0 ? mode.pixelsPerScanLine : mode.width;
    if (fb.Base != gop->frameBufferBase().value || fb.Size != gop->frameBufferSize() ||
        fb.Width != mode.width || fb.Height != mode.height || fb.PixelsPerScanline != pps) {
      problems += fmt::format(
          "the framebuffer record says 0x{:x}+0x{:x} {}x{}/{}, the GOP 0x{:x}+0x{:x} {}x{}/{}\n",
          fb.Base, fb.Size, fb.Width, fb.Height, fb.PixelsPerScanline, gop->frameBufferBase().value,
          gop->frameBufferSize(), mode.width, mode.height, pps);
    }
  } else {
    problems += "the kernel was entered without a GOP\n";
  }

  // A missing font file and an unusable one both leave header empty, and then a null RSI is the
  // right answer.
  const std::optional<PSF1Header> header = font ? GoodFont(*font) : std::nullopt;
  if (!header) {
    if (entry.rsi != 0)
      problems += fmt::format("a font record 0x{:x} for a font file that is none\n", entry.rsi);
    return problems;
  }
  if (entry.rsi == 0) return problems + "no font record for a good font file\n";

  const uint64_t glyphBytes = uint64_t{header->charsize} * PSF1GlyphCount(header->mode);
  // Reports its own problem and returns false, so that callers skip reading memory that failed the
  // check. The address must be the start of the block, not a place inside it; a block larger than
  // needed is accepted.
  auto pool = [&](uint64_t address, uint64_t size, const char *what) {
    const sim::uefi::PoolBlock *block = uefi.pool().Find(address);
    if (block == nullptr || block->address != address || block->size < size ||
        block->type != EfiLoaderData) {
      problems += fmt::format("the {} at 0x{:x} is no EfiLoaderData pool block of 0x{:x} bytes\n",
                              what, address, size);
      return false;
    }
    return true;
  };
  if (!pool(entry.rsi, sizeof(PSF1Font), "font record")) return problems;
  const auto record = memory.Read<PSF1Font>(GuestAddress(entry.rsi));
  // The record's pointers are guest addresses. They are turned into integers and read through
  // GuestMemory, never dereferenced on the host.
  const uint64_t headerAt = reinterpret_cast<uint64_t>(record.Header);
  const uint64_t glyphsAt = reinterpret_cast<uint64_t>(record.GlyphBuffer);
  if (pool(headerAt, sizeof(PSF1Header), "font header") &&
      std::memcmp(memory.ReadVector(GuestAddress(headerAt), sizeof(PSF1Header)).data(),
                  font->data(), sizeof(PSF1Header)) != 0)
    problems += "the font header is not the file's first four bytes\n";
  // With a charsize of 0 there are no glyphs to hold, so the buffer pointer is left unchecked.
  // GoodFont has already shown that the file holds glyphBytes after its header, which bounds the
  // comparison.
  if (glyphBytes != 0 && pool(glyphsAt, glyphBytes, "glyph buffer")) {
    const std::vector<uint8_t> glyphs = memory.ReadVector(GuestAddress(glyphsAt), glyphBytes);
    if (!std::equal(glyphs.begin(), glyphs.end(), font->begin() + sizeof(PSF1Header)))
      problems += "the glyph buffer does not hold the file's glyphs\n";
  }
  return problems;
}

}  // namespace corvane::test
