// SPDX-License-Identifier: BSD-2-Clause
#include "image/ImageCheck.h"

#include <cstring>
#include <fmt/format.h>

namespace corvane::image {
namespace {

// Examines a parsed PE image and reports in text what would keep it from running or from being
// moved. CheckPeFile starts from the problems CheckRunnable finds, then adds those about
// relocation; DescribePeFile prints a summary and judges nothing. Problems are gathered in one
// vector rather than thrown, so a caller sees them together, and an empty vector means none was
// found. The relocation type check stops at its first hit, so a bad table gives one line and not
// thousands.
void CheckRelocationTypes(const PeFile &pe, std::vector<std::string> &problems) {
  for (const PeRelocationBlock &b : pe.relocationBlocks) {
    for (const PeRelocation &e : b.entries) {
      if (e.type != kRelocAbsolute && e.type != kRelocDir64) {
        problems.push_back(
            fmt::format("unsupported relocation type {} ({}) at RVA 0x{:x} (block at 0x{:x})",
                        e.type, RelocationTypeName(e.type), e.rva, b.fileOffset));
        return;
      }
    }
  }
}

// Finds aligned 64-bit values that point into the image at its preferred base.
void CheckUnrelocatedAddresses(const PeFile &pe, std::span<const uint8_t> bytes,
                               std::vector<std::string> &problems) {
  // With a base of 0, any small number would look like an address into the image.
  if (pe.imageBase == 0) return;
  const uint64_t low = pe.imageBase;
  const uint64_t high = pe.imageBase + pe.sizeOfImage;
  size_t found = 0;
  std::string first;
  for (const PeSection &s : pe.sections) {
    // Only bytes that are both in the file and mapped count: zero fill has no file bytes, and file
    // padding past the memory size is not part of the section.
    uint32_t length = std::min(s.rawSize, s.memorySize());
    // Starts at the first offset whose RVA is a multiple of 8. For a section at 0x1004 that is (8
    // - 4) % 8 = 4, giving RVA 0x1008; an aligned section starts at 0.
    for (uint32_t off = (8 - s.virtualAddress % 8) % 8; off + 8 <= length; off += 8) {
      uint64_t value;
      // Reads at the section's file offset without a bounds check, so `bytes` must be the file
      // that `pe` was parsed from.
      std::memcpy(&value, bytes.data() + s.rawOffset + off, 8);
      if (value < low || value >= high) continue;
      // Only the first hit is described; the others are just counted, to keep the report to one
      // line.
      if (found++ == 0) {
        first = fmt::format("0x{:x} at RVA 0x{:x} ({})", value, s.virtualAddress + off, s.name);
      }
    }
  }
  if (found != 0) {
    problems.push_back(fmt::format(
        "image has no base relocations but holds {} absolute address{} into itself, first {}: "
        "it runs only at its preferred base 0x{:x}",
        found, found == 1 ? "" : "es", first, pe.imageBase));
  }
}

std::string SectionFlags(const PeSection &s) {
  std::string f;
  f += (s.characteristics & kSectionRead) ? 'r' : '-';
  f += s.writable() ? 'w' : '-';
  f += s.executable() ? 'x' : '-';
  return f;
}

}  // namespace

std::vector<std::string> CheckRunnable(const PeFile &pe, std::optional<uint16_t> subsystem) {
  std::vector<std::string> problems;
  // The checks do not depend on each other, so none returns early. The offset reported is 4 past
  // the PE header because the machine field follows the 4-byte signature.
  if (pe.machine != kMachineX64) {
    problems.push_back(fmt::format("machine 0x{:x} at 0x{:x} is not x86-64 (0x8664)", pe.machine,
                                   pe.peHeaderOffset + 4));
  }
  // Without an expected subsystem, any value passes.
  if (subsystem && pe.subsystem != *subsystem) {
    problems.push_back(fmt::format("subsystem {} ({}), expected {} ({})", pe.subsystem,
                                   SubsystemName(pe.subsystem), *subsystem,
                                   SubsystemName(*subsystem)));
  }
  for (const PeSection &s : pe.sections) {
    // Such a section would be mapped as zeros where code is expected. One that is empty in memory
    // too is left alone.
    if (s.executable() && s.rawSize == 0 && s.memorySize() != 0) {
      problems.push_back(fmt::format(
          "code section {} ({}) at RVA 0x{:x} has raw size 0: its code is not in the file", s.index,
          s.name, s.virtualAddress));
    }
  }
  // Handled apart from the section lookup, so a missing entry point gets its own message and not a
  // second one about RVA 0.
  if (pe.entryPointRva == 0) {
    problems.push_back("no entry point (AddressOfEntryPoint is 0)");
  } else if (const PeSection *s = pe.sectionForRva(pe.entryPointRva);
             s == nullptr || !s->executable()) {
    problems.push_back(fmt::format("entry point RVA 0x{:x} lies outside every executable section",
                                   pe.entryPointRva));
  }
  return problems;
}

std::vector<std::string> CheckPeFile(const PeFile &pe, std::span<const uint8_t> bytes,
                                     const CheckOptions &options) {
  std::vector<std::string> problems = CheckRunnable(pe, options.subsystem);
  CheckRelocationTypes(pe, problems);
  // The two cases exclude each other: a stripped image is already reported as tied to its base.
  // The scan runs only when no relocation is applied, since absolute addresses are normal in an
  // image that relocates them.
  if (pe.characteristics & kFileRelocsStripped) {
    problems.push_back(
        fmt::format("relocations stripped (IMAGE_FILE_RELOCS_STRIPPED): the image runs only at its "
                    "preferred base 0x{:x}",
                    pe.imageBase));
  } else if (pe.appliedRelocationCount() == 0) {
    CheckUnrelocatedAddresses(pe, bytes, problems);
  }
  return problems;
}

std::string DescribePeFile(const PeFile &pe) {
  std::string out;
  out += fmt::format("machine 0x{:x}{}, PE32+, subsystem {} ({})\n", pe.machine,
                     pe.machine == kMachineX64 ? " (x86-64)" : "", pe.subsystem,
                     SubsystemName(pe.subsystem));
  // May be null when no section holds the entry point; the section name is then left out of the
  // line.
  const PeSection *entry = pe.sectionForRva(pe.entryPointRva);
  out += fmt::format("image base 0x{:x}, size 0x{:x}, entry point RVA 0x{:x}{}\n", pe.imageBase,
                     pe.sizeOfImage, pe.entryPointRva, entry ? " (" + entry->name + ")" : "");
  out += fmt::format("sections: {}\n", pe.sections.size());
  for (const PeSection &s : pe.sections) {
    out += fmt::format("  {} {:<8} RVA 0x{:06x} size 0x{:06x}  file 0x{:06x} size 0x{:06x}  {}\n",
                       s.index, s.name, s.virtualAddress, s.memorySize(), s.rawOffset, s.rawSize,
                       SectionFlags(s));
  }
  out += fmt::format("base relocation blocks: {}, applied entries: {}\n",
                     pe.relocationBlocks.size(), pe.appliedRelocationCount());
  for (const PeRelocationBlock &b : pe.relocationBlocks) {
    size_t applied = 0;
    // Adds 1 for each entry that is not of the absolute type, which only pads a block. With 12
    // entries of which 1 is absolute, applied is 11 and the line shows 1 padding.
    for (const PeRelocation &e : b.entries) applied += e.type != kRelocAbsolute;
    out += fmt::format("  page RVA 0x{:06x} size 0x{:x}: {} entries ({} padding)\n", b.pageRva,
                       b.blockSize, b.entries.size(), b.entries.size() - applied);
  }
  return out;
}

}  // namespace corvane::image
