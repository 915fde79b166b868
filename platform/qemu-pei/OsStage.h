// SPDX-License-Identifier: BSD-2-Clause
// The test operating system: what a real one does before it sleeps, just
// enough to be woken. On a cold boot it puts its waking vectors in RAM,
// writes the one chosen by the test selection into the FACS, and suspends.
#pragma once

#include "Chipset.h"

namespace qemu_pei {

// The test selection, CMOS byte ROM_CMOS_TEST.
enum class OsTest : UINT8 { Wake32 = 0, Wake16 = 1, BadFacsSignature = 2 };

[[noreturn]] void OsStageSleep(const PmChipset &Chipset);

}  // namespace qemu_pei
