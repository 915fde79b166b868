// SPDX-License-Identifier: BSD-2-Clause
// Port I/O for the demo kernel.
#pragma once

#include <stdint.h>

// Wraps single x86 instructions for byte-wide port access and for the time-stamp counter, whose
// two 32-bit halves are joined into one value.
inline void OutByte(uint16_t Port, uint8_t Value) {
  asm volatile("outb %0, %1" : : "a"(Value), "Nd"(Port));
}

inline uint8_t InByte(uint16_t Port) {
  uint8_t Value;
  asm volatile("inb %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

inline uint64_t ReadTsc() {
  uint32_t Low, High;
  asm volatile("rdtsc" : "=a"(Low), "=d"(High));
  return (uint64_t{High} << 32) | Low;
}
