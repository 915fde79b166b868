// SPDX-License-Identifier: BSD-2-Clause
#include "core/Image.h"

#include <fmt/format.h>

#include "core/GuestMemory.h"

namespace corvane::sim {

// Places a PE image in guest memory and translates between its addresses and symbol names.
// LoadPeImage checks the parsed file, copies headers and sections over zeroed memory, relocates
// them, then scans the result for MSR instructions. It leaves map empty, so Symbol and Describe
// can use names only after a caller fills that member.
std::optional<GuestAddress> LoadedImage::Symbol(std::string_view symbol) const {
  const image::LinkSymbol *s = map.Find(symbol);
  if (s == nullptr) return std::nullopt;
  return base + s->rva;
}

std::string LoadedImage::Describe(GuestAddress a, std::string_view sourceLine) const {
  uint64_t rva = a - base;
  std::string text = fmt::format("{}+0x{:x}", name, rva);
  std::string symbol = map.Describe(static_cast<uint32_t>(rva));
  // The comma is added only between two non-empty parts; if both are empty, the parentheses are
  // left out as well.
  if (!symbol.empty() && !sourceLine.empty()) symbol += ", ";
  symbol += sourceLine;
  if (!symbol.empty()) text += " (" + symbol + ")";
  return text;
}

LoadedImage LoadPeImage(GuestMemory &memory, std::span<const uint8_t> bytes, std::string name,
                        GuestAddress base) {
  LoadedImage img;
  img.name = std::move(name);
  img.pe = image::ParsePeFile(bytes);
  const image::PeFile &pe = img.pe;
  if (pe.machine != image::kMachineX64) {
    throw image::ImageError(fmt::format("{}: machine 0x{:x} is not x86-64", img.name, pe.machine));
  }
  if (base.value % pe.sectionAlignment != 0) {
    throw image::ImageError(
        fmt::format("{}: load address 0x{:x} is not aligned to the section alignment 0x{:x}",
                    img.name, base.value, pe.sectionAlignment));
  }
  img.base = base;
  img.size = pe.sizeOfImage;
  // Zeroing first gives gaps between sections, and section tails without file data, their zero
  // contents.
  memory.Fill(base, pe.sizeOfImage, 0);
  memory.WriteBytes(base, bytes.subspan(0, pe.sizeOfHeaders));
  for (const image::PeSection &s : pe.sections) {
    // File padding beyond the section's memory size is not copied, so it cannot spill past the
    // section.
    uint32_t length = std::min(s.rawSize, s.memorySize());
    if (length != 0) memory.WriteBytes(base + s.virtualAddress, bytes.subspan(s.rawOffset, length));
  }

  // Unsigned wraparound makes this work for a lower base too: moving from 0x400000 to 0x200000
  // turns a stored 0x401234 into 0x201234.
  const uint64_t delta = base.value - pe.imageBase;
  for (const image::PeRelocationBlock &block : pe.relocationBlocks) {
    for (const image::PeRelocation &r : block.entries) {
      if (r.type == image::kRelocAbsolute) continue;
      if (r.type != image::kRelocDir64) {
        throw image::ImageError(
            fmt::format("{}: unsupported relocation type {} ({}) at 0x{:x} (RVA 0x{:x})", img.name,
                        r.type, image::RelocationTypeName(r.type), base.value + r.rva, r.rva));
      }
      GuestAddress at = base + r.rva;
      memory.Write<uint64_t>(at, memory.Read<uint64_t>(at) + delta);
    }
  }
  // An image without an entry point keeps a null entry.
  if (pe.entryPointRva != 0) img.entry = base + pe.entryPointRva;

  // RDMSR (0F 32) and WRMSR (0F 30) in code get emulated at their addresses.
  for (const image::PeSection &s : pe.sections) {
    if (!s.executable()) continue;
    std::vector<uint8_t> code = memory.ReadVector(base + s.virtualAddress, s.memorySize());
    // Byte pairs are tested at every offset, without decoding instructions. Writing the bound as i
    // + 1 keeps an empty section from underflowing.
    for (size_t i = 0; i + 1 < code.size(); ++i) {
      if (code[i] == 0x0F && (code[i + 1] == 0x32 || code[i + 1] == 0x30)) {
        img.msrInstructions.push_back(base + s.virtualAddress + i);
      }
    }
  }
  return img;
}

}  // namespace corvane::sim
