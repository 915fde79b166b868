// SPDX-License-Identifier: BSD-2-Clause
// The two chipsets of QEMU's machines as the ROM needs them: where the
// power-management block is, whether this boot is a wake from S3, and the
// suspend itself. The rows are the same platform facts the resume module's
// PM timer step programs (firmware/sleep-resume/AcpiTimer.cpp).
#pragma once

#include "Hardware.h"

namespace qemu_pei {

struct PmChipset {
  UINT16 HostBridgeId;
  const char *Name;
  PciRegister PmBaseRegister;  // 32 bits
  UINT32 PmBaseAndMask;        // keeps every bit but the base field
  UINT16 PmBase;
  PciRegister PmEnableRegister;  // 8 bits
  UINT8 PmEnableBit;
};

// The chipset behind the host bridge, or NULL for an unknown one.
const PmChipset *FindChipset();
bool PmDecodingOn(const PmChipset &Chipset);
// The I/O base the PM base register holds now.
UINT16 PmBaseInUse(const PmChipset &Chipset);

// A wake from S3 shows WAK_STS in PM1_STS and 0xFE in CMOS 0x0F; CMOS 0x0F
// alone also reads 0xFE after a reset of a suspended machine, so both are
// required. Both are cleared. The PM block is decoded only for the look and
// left as it was found, for the resume module to program.
struct WakeSigns {
  bool WakeStatus;     // WAK_STS of PM1_STS
  UINT8 ShutdownByte;  // CMOS 0x0F
  bool Resume() const { return WakeStatus && ShutdownByte == 0xFE; }
};
WakeSigns ReadWakeSigns(const PmChipset &Chipset);

// SLP_TYP 1 with SLP_EN in PM1a_CNT: QEMU's S3. Needs PM decoding on.
void SuspendToRam(const PmChipset &Chipset);

// RAM size from the CMOS bytes QEMU fills in (below 4 GiB).
UINT64 MemorySize();

}  // namespace qemu_pei
