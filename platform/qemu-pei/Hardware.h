// The QEMU machine as the ROM touches it: port I/O, PCI configuration
// mechanism 1, CMOS, the debug console and the exit device. The ROM is a
// platform of its own, outside the modules' arch layer.
#pragma once

#include "Base.h"

namespace qemu_pei {

inline void Out8(UINT16 Port, UINT8 Value) { __asm__ volatile("outb %0, %1" ::"a"(Value), "Nd"(Port)); }
inline void Out16(UINT16 Port, UINT16 Value) { __asm__ volatile("outw %0, %1" ::"a"(Value), "Nd"(Port)); }
inline void Out32(UINT16 Port, UINT32 Value) { __asm__ volatile("outl %0, %1" ::"a"(Value), "Nd"(Port)); }
inline UINT8 In8(UINT16 Port) {
  UINT8 Value;
  __asm__ volatile("inb %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
inline UINT16 In16(UINT16 Port) {
  UINT16 Value;
  __asm__ volatile("inw %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
inline UINT32 In32(UINT16 Port) {
  UINT32 Value;
  __asm__ volatile("inl %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

// A register of bus 0 in PCI configuration space.
struct PciRegister {
  UINT8 Device;
  UINT8 Function;
  UINT8 Offset;
};

inline UINT32 PciAddress(PciRegister R) {
  return 0x80000000u | (UINT32{R.Device} << 11) | (UINT32{R.Function} << 8) | (R.Offset & 0xFCu);
}
inline UINT32 PciRead32(PciRegister R) {
  Out32(0xCF8, PciAddress(R));
  return In32(0xCFC);
}
inline UINT16 PciRead16(PciRegister R) {
  Out32(0xCF8, PciAddress(R));
  return In16(static_cast<UINT16>(0xCFC + (R.Offset & 2)));
}
inline UINT8 PciRead8(PciRegister R) {
  Out32(0xCF8, PciAddress(R));
  return In8(static_cast<UINT16>(0xCFC + (R.Offset & 3)));
}
inline void PciWrite32(PciRegister R, UINT32 Value) {
  Out32(0xCF8, PciAddress(R));
  Out32(0xCFC, Value);
}
inline void PciWrite8(PciRegister R, UINT8 Value) {
  Out32(0xCF8, PciAddress(R));
  Out8(static_cast<UINT16>(0xCFC + (R.Offset & 3)), Value);
}

inline UINT8 CmosRead(UINT8 Index) {
  Out8(0x70, Index);
  return In8(0x71);
}
inline void CmosWrite(UINT8 Index, UINT8 Value) {
  Out8(0x70, Index);
  Out8(0x71, Value);
}

inline constexpr UINT16 kDebugConsolePort = 0x402;
// isa-debug-exit: QEMU ends with status (value << 1) | 1.
inline constexpr UINT16 kExitPort = 0xF4;

[[noreturn]] inline void Halt() {
  for (;;) __asm__ volatile("cli; hlt");
}

}  // namespace qemu_pei
