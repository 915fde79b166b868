// SPDX-License-Identifier: BSD-2-Clause
// EFI_PEI_END_OF_PEI_PHASE_PPI: installed, without an interface, when PEI ends.
#pragma once

#include "Base.h"

#define EFI_PEI_END_OF_PEI_PHASE_PPI_GUID                                          \
  {                                                                                \
    0x605EA650, 0xC65C, 0x42E1, { 0xBA, 0x80, 0x91, 0xA5, 0x2A, 0xB6, 0x18, 0xC6 } \
  }
