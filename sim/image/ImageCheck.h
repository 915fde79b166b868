// SPDX-License-Identifier: BSD-2-Clause
// The rules every image of the build must pass, on top of a well-formed file:
// x86-64, the expected subsystem, an entry point in code, and relocations that
// let the firmware load it at whatever address it chooses.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/PeFile.h"

namespace corvane::image {

struct CheckOptions {
  std::optional<uint16_t> subsystem;  // unset: any subsystem
};

// The rules for starting an image at all: x86-64, the given subsystem (when
// set), code sections whose bytes are in the file, and an entry point inside
// an executable section. One message per
// broken rule; empty when the image can be started.
std::vector<std::string> CheckRunnable(const PeFile &pe, std::optional<uint16_t> subsystem);

// Every rule of the build: those of CheckRunnable, then relocations. Returns
// one message per broken rule; empty when the image passes.
//
// Position independence: firmware loads an image wherever it has memory, so an
// image must carry a base relocation for every absolute address it holds. An
// image whose linker stripped its relocations is rejected. An image without
// any relocation that is applied (none, or padding only) is accepted only when
// none of its section data holds an aligned 64-bit value that points into the
// image at its preferred base: such a value is an absolute address that nothing
// would fix up. For a preferred base of 0 that scan cannot tell addresses from
// small numbers and is skipped (gnu-efi images have base 0 and relocate
// themselves from their own tables).
std::vector<std::string> CheckPeFile(const PeFile &pe, std::span<const uint8_t> bytes,
                                     const CheckOptions &options);

// A readable summary: machine, subsystem, entry point, sections, relocation blocks.
std::string DescribePeFile(const PeFile &pe);

}  // namespace corvane::image
