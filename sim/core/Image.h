// SPDX-License-Identifier: BSD-2-Clause
// PE32+ images loaded into the machine: sections mapped at a base of the
// machine's choosing (never the preferred one), base relocations applied,
// entry point found, executable sections scanned for RDMSR/WRMSR.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/GuestAddress.h"
#include "image/LinkMap.h"
#include "image/PeFile.h"

namespace corvane::sim {

class GuestMemory;

struct LoadedImage {
  std::string name;  // file name, e.g. "status-router.efi"
  std::string path;  // as given, empty for images loaded from bytes
  GuestAddress base;
  uint64_t size = 0;
  GuestAddress entry;
  image::PeFile pe;
  image::LinkMap map;                         // empty when no .map file lay beside the image
  std::vector<GuestAddress> msrInstructions;  // addresses of 0F 32 / 0F 30 in code

  bool Contains(GuestAddress a) const { return a >= base && a < base + size; }
  // The address of a symbol from the map, if the map names it.
  std::optional<GuestAddress> Symbol(std::string_view name) const;
  // "status-router.efi+0x1234 (StatusRouterEntry+0x1c)"
  // With a source line: "status-router.efi+0x1234 (StatusRouterEntry+0x1c,
  // firmware/status-router/StatusRouter.cpp:57)".
  std::string Describe(GuestAddress a, std::string_view sourceLine = {}) const;
};

// Maps the image at base (which must be aligned to its SectionAlignment) and
// applies its relocations for that base. Throws image::ImageError for a
// malformed image or an unsupported relocation ("unsupported relocation type
// 3 (HIGHLOW) at 0x1f40").
LoadedImage LoadPeImage(GuestMemory &memory, std::span<const uint8_t> bytes, std::string name,
                        GuestAddress base);

}  // namespace corvane::sim
