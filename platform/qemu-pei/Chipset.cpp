// SPDX-License-Identifier: BSD-2-Clause
#include "Chipset.h"

namespace qemu_pei {
namespace {

// Picks the row for QEMU's chipset by the host bridge's device ID and reaches the power-management
// block through that row's registers. FindChipset comes first, since the other chipset functions
// take its row. ReadWakeSigns turns decoding on for itself when needed, while SuspendToRam uses
// the base already programmed.
constexpr PmChipset kChipsets[] = {
    {0x1237, "pc (440FX, PIIX4 PM at 0:1.3)", {1, 3, 0x40}, 0xFFFF003F, 0xB000, {1, 3, 0x80}, 0x01},
    {0x29C0, "q35 (ICH9 LPC at 0:31.0)", {31, 0, 0x40}, 0xFFFF007F, 0x0600, {31, 0, 0x44}, 0x80},
};

constexpr UINT16 kPm1Status = 0;
constexpr UINT16 kPm1Control = 4;
constexpr UINT16 kWakeStatus = 1u << 15;
constexpr UINT16 kSleepTypeMask = 7u << 10;
constexpr UINT16 kSleepTypeS3 = 1u << 10;  // QEMU's S3 value
constexpr UINT16 kSleepEnable = 1u << 13;
constexpr UINT8 kCmosShutdownStatus = 0x0F;
constexpr UINT8 kCmosResumeFromS3 = 0xFE;

}  // namespace

const PmChipset *FindChipset() {
  const UINT16 Id = PciRead16({0, 0, 0x02});
  for (const PmChipset &C : kChipsets) {
    if (C.HostBridgeId == Id) return &C;
  }
  return NULL;
}

bool PmDecodingOn(const PmChipset &C) { return (PciRead8(C.PmEnableRegister) & C.PmEnableBit) != 0; }

UINT16 PmBaseInUse(const PmChipset &C) {
  // Drops the bits outside the base field: on the first row, 0xB001 gives 0xB000.
  return static_cast<UINT16>(PciRead32(C.PmBaseRegister) & ~C.PmBaseAndMask);
}

WakeSigns ReadWakeSigns(const PmChipset &C) {
  const bool WasOn = PmDecodingOn(C);
  const UINT32 BaseBefore = PciRead32(C.PmBaseRegister);
  const UINT8 EnableBefore = PciRead8(C.PmEnableRegister);
  if (!WasOn) {
    // The base is set before decoding goes on, and the restore below runs in reverse, so the block
    // is never decoded at a half-set address.
    PciWrite32(C.PmBaseRegister, (BaseBefore & C.PmBaseAndMask) | C.PmBase);
    PciWrite8(C.PmEnableRegister, static_cast<UINT8>(EnableBefore | C.PmEnableBit));
  }
  const UINT16 Base = PmBaseInUse(C);
  const bool Wake = (InWord(Base + kPm1Status) & kWakeStatus) != 0;
  if (Wake) OutWord(Base + kPm1Status, kWakeStatus);  // write 1 to clear
  const UINT8 Shutdown = CmosRead(kCmosShutdownStatus);
  if (Shutdown == kCmosResumeFromS3) CmosWrite(kCmosShutdownStatus, 0);
  if (!WasOn) {
    PciWrite8(C.PmEnableRegister, EnableBefore);
    PciWrite32(C.PmBaseRegister, BaseBefore);
  }
  return {Wake, Shutdown};
}

void SuspendToRam(const PmChipset &C) {
  const UINT16 Control = static_cast<UINT16>(PmBaseInUse(C) + kPm1Control);
  // Keeps the other control bits: 0x0001 becomes 0x0401, then 0x2401 with the enable bit, which
  // starts the suspend.
  const UINT16 Value = static_cast<UINT16>((InWord(Control) & ~kSleepTypeMask) | kSleepTypeS3);
  OutWord(Control, Value);
  OutWord(Control, Value | kSleepEnable);
}

UINT64 MemorySize() {
  // 0x34/0x35: 64 KiB blocks above 16 MiB.
  const UINT64 Blocks = CmosRead(0x34) | (UINT64{CmosRead(0x35)} << 8);
  // 0x0700 blocks are 112 MiB, which makes 128 MiB in total.
  return 0x1000000 + (Blocks << 16);
}

}  // namespace qemu_pei
