// SPDX-License-Identifier: BSD-2-Clause
// A snapshot of the processor as a test or a platform model reads it: the
// general registers, the segment registers with the hidden descriptor parts
// the processor loaded, control registers, EFER, GDTR, IDTR and the interrupt
// flag, and the processor mode that follows from them.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::sim {

enum class ProcessorMode {
  Long64,         // long mode, 64-bit code segment
  Compatibility,  // long mode, 32- or 16-bit code segment
  Protected32,    // protected mode (paging on or off), 32-bit code segment
  Protected16,    // protected mode, 16-bit code segment
  Real16,         // CR0.PE clear
};
const char *ProcessorModeName(ProcessorMode mode);  // "64-bit long mode", "16-bit real mode", ...

struct SegmentState {
  uint16_t selector = 0;
  uint64_t base = 0;
  uint32_t limit = 0;
  // The descriptor's high doubleword as the processor keeps it: type in bits
  // 8-11, S 12, DPL 13-14, P 15, L 21, D/B 22, G 23.
  uint32_t attributes = 0;

  bool present() const { return (attributes & (1u << 15)) != 0; }
  bool code() const { return (attributes & (1u << 12)) != 0 && (attributes & (1u << 11)) != 0; }
  bool longMode() const { return (attributes & (1u << 21)) != 0; }    // L
  bool defaultBig() const { return (attributes & (1u << 22)) != 0; }  // D/B
};

struct DescriptorTableState {
  uint64_t base = 0;
  uint16_t limit = 0;
};

struct ProcessorState {
  uint64_t rax = 0, rbx = 0, rcx = 0, rdx = 0, rsi = 0, rdi = 0, rbp = 0, rsp = 0;
  uint64_t r8 = 0, r9 = 0, r10 = 0, r11 = 0, r12 = 0, r13 = 0, r14 = 0, r15 = 0;
  uint64_t rip = 0;  // the linear address of the next instruction (CS base included)
  uint64_t rflags = 0;
  SegmentState cs, ss, ds, es, fs, gs;
  uint64_t cr0 = 0, cr2 = 0, cr3 = 0, cr4 = 0, efer = 0;
  DescriptorTableState gdtr, idtr;
  bool interruptFlag = false;  // RFLAGS.IF
  ProcessorMode mode = ProcessorMode::Long64;

  // 64, 32 or 16: the width of the code the processor runs.
  unsigned codeBits() const;
  // "16-bit real mode, CS 0x0800 (base 0x8000), CR0 0x10032, EFER 0x0, IP 0x8004"
  std::string Describe() const;
};

}  // namespace corvane::sim
