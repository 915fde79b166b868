// SPDX-License-Identifier: BSD-2-Clause
#include "core/ProcessorState.h"

#include <fmt/format.h>

namespace corvane::sim {

const char *ProcessorModeName(ProcessorMode mode) {
  switch (mode) {
    case ProcessorMode::Long64:
      return "64-bit long mode";
    case ProcessorMode::Compatibility:
      return "compatibility mode";
    case ProcessorMode::Protected32:
      return "32-bit protected mode";
    case ProcessorMode::Protected16:
      return "16-bit protected mode";
    case ProcessorMode::Real16:
      return "16-bit real mode";
  }
  return "unknown mode";
}

unsigned ProcessorState::codeBits() const {
  switch (mode) {
    case ProcessorMode::Long64:
      return 64;
    case ProcessorMode::Compatibility:
      // The mode alone doesn't settle the width here: Compatibility covers 32-bit and 16-bit
      // segments, and the D/B bit of CS tells them apart.
      return cs.defaultBig() ? 32 : 16;
    case ProcessorMode::Protected32:
      return 32;
    case ProcessorMode::Protected16:
    case ProcessorMode::Real16:
      return 16;
  }
  return 0;
}

std::string ProcessorState::Describe() const {
  return fmt::format("{}, CS 0x{:04x} (base 0x{:x}), CR0 0x{:x}, EFER 0x{:x}, IP 0x{:x}",
                     ProcessorModeName(mode), cs.selector, cs.base, cr0, efer, rip);
}

}  // namespace corvane::sim
