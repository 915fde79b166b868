// SPDX-License-Identifier: BSD-2-Clause
// What the loader promises the kernel it enters, as checks on a finished run
// of the real loader image: every PT_LOAD segment of the kernel file lies
// wholly placed, and the two records handed over describe the platform's
// framebuffer and the font file on the volume. The loader's sim tests and
// its guest fuzz target share them. Each check gives its problems, one a
// line, or nothing when the promise holds. The loader's console messages are
// here too, as the loader passes them to Print.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane.h"
#include "uefi/UefiPlatform.h"

namespace corvane::test {

// What reaches the firmware console for a message the loader prints: gnu-efi's
// Print puts a carriage return before every line feed.
inline std::string Printed(std::string_view message) {
  std::string out;
  for (char c : message) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

inline constexpr const char *kBanner = "=== Corvane V2 ===\n\n\r";
inline constexpr const char *kSearching = "Searching for kernel.elf...\n\r";
inline constexpr const char *kFound = "Found kernel.elf!\n\r";
inline constexpr const char *kVerified = "Kernel header successfully verified.\n\r";
inline constexpr const char *kLoaded = "Kernel loaded!\n\r";
inline constexpr const char *kNotFound =
    "FATAL ERROR: Could not load kernel! kernel.elf was not found in the root of the "
    "filesystem.\n\r";
inline constexpr const char *kBadFormat = "FATAL ERROR: Kernel format is bad.\n\r";
inline constexpr const char *kNoFont = "Font is invalid or wasn't found.\n\r";
inline constexpr const char *kNoGop = "FATAL ERROR: Unable to locate GOP\n\r";
inline constexpr const char *kGopLocated = "GOP located!\n\r";

struct LoadSegment {
  uint64_t offset, paddr, filesz, memsz;
};

// The kernel file's program header table as the loader walks it (e_phnum
// entries of e_phentsize bytes from e_phoff, each reaching at least to the
// end of p_memsz), or nothing when the file is no
// good ELF-64 x86-64 executable or its table does not lie within the file.
std::optional<std::vector<LoadSegment>> LoadSegments(std::span<const uint8_t> elf);
// True when the file's first 64 bytes pass the loader's header check.
bool GoodKernelHeader(std::span<const uint8_t> elf);

// Every PT_LOAD segment with memory holds its p_filesz file bytes at p_paddr,
// in pages of type EfiLoaderData from p_paddr to p_paddr + p_memsz, and no
// two segments' memory overlaps; e_entry lies in one of them. The loader
// does not clear a segment's memory past p_filesz: with `rest`, each of
// those bytes must still hold that value (what the memory held before).
std::string PlacementProblems(sim::uefi::UefiPlatform &uefi, std::span<const uint8_t> elf,
                              std::optional<uint8_t> rest = std::nullopt);

// The header of a font file that is a PSF1 font with all its glyphs, the
// font the loader hands over; nothing for any other file.
std::optional<PSF1Header> GoodFont(std::span<const uint8_t> font);

// The console of a boot that reached the kernel: the loader's messages, the
// font's line (with a good font's charsize) and the first GOP's framebuffer.
std::string ConsoleAtKernelEntry(sim::uefi::UefiPlatform &uefi, std::optional<uint8_t> charsize);

// The kernel's arguments and stack pointer at its first instruction.
struct KernelEntryState {
  uint64_t rdi = 0, rsi = 0, rsp = 0;
};

// RDI is the loader's Framebuffer record (in its image), holding the first
// GOP's framebuffer and current mode; RSP is 8 modulo 16. RSI is null when
// `font` (the font file's bytes, nothing when the volume has none) is no
// PSF1 font with all its glyphs; otherwise it is a 16-byte EfiLoaderData
// pool record whose Header is a 4-byte pool copy of the file's header and
// whose GlyphBuffer is a pool buffer of charsize x glyph count bytes holding
// the file's glyphs.
std::string HandoffProblems(sim::uefi::UefiPlatform &uefi, const KernelEntryState &entry,
                            std::optional<std::span<const uint8_t>> font);

}  // namespace corvane::test
