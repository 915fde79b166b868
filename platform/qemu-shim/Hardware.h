// SPDX-License-Identifier: BSD-2-Clause
// Port I/O, PCI configuration mechanism 1 and control registers for the shim.
#pragma once

#include <stdint.h>

// In these port helpers the value travels in the accumulator, and the port is an immediate if it
// is a constant up to 255, otherwise in DX.
inline void OutByte(uint16_t Port, uint8_t Value) {
  asm volatile("outb %0, %1" : : "a"(Value), "Nd"(Port));
}
inline void OutWord(uint16_t Port, uint16_t Value) {
  asm volatile("outw %0, %1" : : "a"(Value), "Nd"(Port));
}
inline void OutDword(uint16_t Port, uint32_t Value) {
  asm volatile("outl %0, %1" : : "a"(Value), "Nd"(Port));
}
inline uint8_t InByte(uint16_t Port) {
  uint8_t V;
  asm volatile("inb %1, %0" : "=a"(V) : "Nd"(Port));
  return V;
}
inline uint16_t InWord(uint16_t Port) {
  uint16_t V;
  asm volatile("inw %1, %0" : "=a"(V) : "Nd"(Port));
  return V;
}
inline uint32_t InDword(uint16_t Port) {
  uint32_t V;
  asm volatile("inl %1, %0" : "=a"(V) : "Nd"(Port));
  return V;
}

// Bit 31 enables the configuration cycle. Device 31, function 3, offset 0x40 on bus 0 gives
// 0x8000FB40. The low two offset bits are dropped, so 0x42 selects the same dword; Device must
// stay below 32 and Function below 8, or they spill into the next field.
inline uint32_t PciAddress(uint32_t Bus, uint32_t Device, uint32_t Function, uint32_t Offset) {
  return 0x80000000u | (Bus << 16) | (Device << 11) | (Function << 8) | (Offset & 0xFC);
}
inline uint32_t PciRead32(uint32_t Bus, uint32_t Device, uint32_t Function, uint32_t Offset) {
  // The address selects what the data port reaches, so no other configuration access may come
  // between the two.
  OutDword(0xCF8, PciAddress(Bus, Device, Function, Offset));
  return InDword(0xCFC);
}
inline void PciWrite32(uint32_t Bus, uint32_t Device, uint32_t Function, uint32_t Offset,
                       uint32_t Value) {
  OutDword(0xCF8, PciAddress(Bus, Device, Function, Offset));
  OutDword(0xCFC, Value);
}

// Turns on SSE as the UEFI x64 environment requires: CR0.EM clear, CR0.MP
// set, CR4.OSFXSR and CR4.OSXMMEXCPT set.
inline void EnableSse() {
  uint64_t Cr0, Cr4;
  asm volatile("mov %%cr0, %0" : "=r"(Cr0));
  // The mask is widened before it is inverted, which preserves the upper half of CR0.
  Cr0 = (Cr0 & ~uint64_t{1u << 2}) | (1u << 1);
  asm volatile("mov %0, %%cr0" : : "r"(Cr0));
  asm volatile("mov %%cr4, %0" : "=r"(Cr4));
  Cr4 |= (1u << 9) | (1u << 10);
  asm volatile("mov %0, %%cr4" : : "r"(Cr4));
}

// QEMU's debug console.
inline void DebugWrite(const char *S) {
  while (*S != '\0') OutByte(0x402, static_cast<uint8_t>(*S++));
}
