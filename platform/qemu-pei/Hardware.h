// SPDX-License-Identifier: BSD-2-Clause
// The QEMU machine as the ROM touches it: PCI configuration mechanism 1 by
// register, CMOS, the debug console and the exit device. The ROM is a
// platform of its own, outside the modules' arch layer.
#pragma once

#include "Base.h"
// Port I/O and PCI addresses as the UEFI shim has them.
#include "qemu-shim/Hardware.h"

namespace qemu_pei {

// A register of bus 0 in PCI configuration space.
struct PciRegister {
  UINT8 Device;
  UINT8 Function;
  UINT8 Offset;
};

inline UINT32 PciAddress(PciRegister R) { return ::PciAddress(0, R.Device, R.Function, R.Offset); }
inline UINT32 PciRead32(PciRegister R) {
  OutDword(0xCF8, PciAddress(R));
  return InDword(0xCFC);
}
inline UINT16 PciRead16(PciRegister R) {
  OutDword(0xCF8, PciAddress(R));
  return InWord(static_cast<UINT16>(0xCFC + (R.Offset & 2)));
}
inline UINT8 PciRead8(PciRegister R) {
  OutDword(0xCF8, PciAddress(R));
  return InByte(static_cast<UINT16>(0xCFC + (R.Offset & 3)));
}
inline void PciWrite32(PciRegister R, UINT32 Value) {
  OutDword(0xCF8, PciAddress(R));
  OutDword(0xCFC, Value);
}
inline void PciWrite8(PciRegister R, UINT8 Value) {
  OutDword(0xCF8, PciAddress(R));
  OutByte(static_cast<UINT16>(0xCFC + (R.Offset & 3)), Value);
}

inline UINT8 CmosRead(UINT8 Index) {
  OutByte(0x70, Index);
  return InByte(0x71);
}
inline void CmosWrite(UINT8 Index, UINT8 Value) {
  OutByte(0x70, Index);
  OutByte(0x71, Value);
}

inline constexpr UINT16 kDebugConsolePort = 0x402;
// isa-debug-exit: QEMU ends with status (value << 1) | 1.
inline constexpr UINT16 kExitPort = 0xF4;

[[noreturn]] inline void Halt() {
  for (;;) __asm__ volatile("cli; hlt");
}

}  // namespace qemu_pei
