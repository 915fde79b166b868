// SPDX-License-Identifier: BSD-2-Clause
// The x86-64 hardware seam of the firmware images, in inline assembly.
#include "Arch.h"

// Wraps single x86-64 instructions, or short sequences of them, as plain functions, so that
// callers reach ports, CPUID, MSRs, control registers, descriptor tables, the interrupt flag and
// mapped registers without assembly of their own. The functions keep no state here; what they
// change is the processor or the device. Port numbers are cut to 16 bits, the width of DX, and the
// accesses are volatile so that the compiler neither drops nor merges them.
UINT8 IoRead8(UINTN Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(static_cast<UINT16>(Port)));
  return Value;
}

UINT16 IoRead16(UINTN Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(static_cast<UINT16>(Port)));
  return Value;
}

UINT32 IoRead32(UINTN Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(static_cast<UINT16>(Port)));
  return Value;
}

void IoWrite8(UINTN Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(static_cast<UINT16>(Port)));
}

void IoWrite16(UINTN Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(static_cast<UINT16>(Port)));
}

void IoWrite32(UINTN Port, UINT32 Value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(static_cast<UINT16>(Port)));
}

void IoReadString8(UINTN Port, UINTN Count, void *Buffer) {
  // REP advances RDI and counts RCX down to zero, hence the read-write operands; a Count of 0
  // transfers nothing. CLD makes the address rise, and the memory clobber tells the compiler that
  // the buffer changes although only its address is passed.
  __asm__ __volatile__("cld\n\trep insb"
                       : "+D"(Buffer), "+c"(Count)
                       : "d"(static_cast<UINT16>(Port))
                       : "memory");
}

void IoReadString16(UINTN Port, UINTN Count, void *Buffer) {
  __asm__ __volatile__("cld\n\trep insw"
                       : "+D"(Buffer), "+c"(Count)
                       : "d"(static_cast<UINT16>(Port))
                       : "memory");
}

void IoReadString32(UINTN Port, UINTN Count, void *Buffer) {
  __asm__ __volatile__("cld\n\trep insl"
                       : "+D"(Buffer), "+c"(Count)
                       : "d"(static_cast<UINT16>(Port))
                       : "memory");
}

void IoWriteString8(UINTN Port, UINTN Count, const void *Buffer) {
  __asm__ __volatile__("cld\n\trep outsb"
                       : "+S"(Buffer), "+c"(Count)
                       : "d"(static_cast<UINT16>(Port))
                       : "memory");
}

void IoWriteString16(UINTN Port, UINTN Count, const void *Buffer) {
  __asm__ __volatile__("cld\n\trep outsw"
                       : "+S"(Buffer), "+c"(Count)
                       : "d"(static_cast<UINT16>(Port))
                       : "memory");
}

void IoWriteString32(UINTN Port, UINTN Count, const void *Buffer) {
  __asm__ __volatile__("cld\n\trep outsl"
                       : "+S"(Buffer), "+c"(Count)
                       : "d"(static_cast<UINT16>(Port))
                       : "memory");
}

void AsmCpuid(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 A;
  UINT32 B;
  UINT32 C;
  UINT32 D;
  // ECX is set to 0 because some leaves take a subleaf from it. CPUID overwrites all four
  // registers, so each is captured even when the caller passes null for it.
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Leaf), "c"(0));
  if (Eax != nullptr) *Eax = A;
  if (Ebx != nullptr) *Ebx = B;
  if (Ecx != nullptr) *Ecx = C;
  if (Edx != nullptr) *Edx = D;
}

void AsmCpuidEx(UINT32 Leaf, UINT32 SubLeaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 A;
  UINT32 B;
  UINT32 C;
  UINT32 D;
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Leaf), "c"(SubLeaf));
  if (Eax != nullptr) *Eax = A;
  if (Ebx != nullptr) *Ebx = B;
  if (Ecx != nullptr) *Ecx = C;
  if (Edx != nullptr) *Edx = D;
}

UINT64 AsmReadMsr64(UINT32 Index) {
  UINT32 Low;
  UINT32 High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  // EDX carries the upper half: High 1 and Low 2 give 0x100000002. Widening before the shift keeps
  // those bits.
  return (static_cast<UINT64>(High) << 32) | Low;
}

void AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  __asm__ __volatile__("wrmsr"
                       :
                       : "c"(Index), "a"(static_cast<UINT32>(Value)),
                         "d"(static_cast<UINT32>(Value >> 32))
                       : "memory");
}

UINTN AsmReadCr0() {
  UINTN Value;
  __asm__ __volatile__("mov %%cr0, %0" : "=r"(Value));
  return Value;
}

void AsmWriteCr0(UINTN Value) { __asm__ __volatile__("mov %0, %%cr0" : : "r"(Value) : "memory"); }

UINTN AsmReadCr3() {
  UINTN Value;
  __asm__ __volatile__("mov %%cr3, %0" : "=r"(Value));
  return Value;
}

// Loading CR3 switches the page tables, so the memory clobber makes the compiler finish its
// earlier stores, such as new table entries, first.
void AsmWriteCr3(UINTN Value) { __asm__ __volatile__("mov %0, %%cr3" : : "r"(Value) : "memory"); }

UINTN AsmReadCr4() {
  UINTN Value;
  __asm__ __volatile__("mov %%cr4, %0" : "=r"(Value));
  return Value;
}

void AsmWriteCr4(UINTN Value) { __asm__ __volatile__("mov %0, %%cr4" : : "r"(Value) : "memory"); }

// In 64-bit mode SIDT stores ten bytes, a 16-bit limit then a 64-bit base, so the structure must
// have that layout without padding.
void AsmReadIdtr(IA32_DESCRIPTOR *Idtr) { __asm__ __volatile__("sidt %0" : "=m"(*Idtr)); }

void AsmWriteIdtr(CONST IA32_DESCRIPTOR *Idtr) {
  __asm__ __volatile__("lidt %0" : : "m"(*Idtr) : "memory");
}

void AsmReadGdtr(IA32_DESCRIPTOR *Gdtr) { __asm__ __volatile__("sgdt %0" : "=m"(*Gdtr)); }

// LGDT leaves the segment registers alone; their cached descriptors stay in force until a selector
// is loaded again.
void AsmWriteGdtr(CONST IA32_DESCRIPTOR *Gdtr) {
  __asm__ __volatile__("lgdt %0" : : "m"(*Gdtr) : "memory");
}

// A nonzero Selector is looked up in the current descriptor table, so that table must be in place
// first.
void AsmLoadDataSelectors(UINT16 Selector) {
  __asm__ __volatile__(
      "mov %w0, %%ds\n\t"
      "mov %w0, %%es\n\t"
      "mov %w0, %%fs\n\t"
      "mov %w0, %%gs\n\t"
      "mov %w0, %%ss"
      :
      : "r"(Selector)
      : "memory");
}

UINT16 AsmReadCs() {
  UINT16 Selector;
  __asm__ __volatile__("mov %%cs, %w0" : "=r"(Selector));
  return Selector;
}

BOOLEAN GetInterruptState() {
  UINTN Flags;
  __asm__ __volatile__("pushfq\n\tpopq %0" : "=r"(Flags));
  // Bit 9 is the interrupt flag: Flags of 0x246 give TRUE, 0x46 gives FALSE.
  return (Flags & 0x200) != 0 ? TRUE : FALSE;
}

void DisableInterrupts() { __asm__ __volatile__("cli" : : : "memory"); }

void EnableInterrupts() { __asm__ __volatile__("sti" : : : "memory"); }


UINT32 ArchMmioRead32(UINTN Address) { return *reinterpret_cast<volatile UINT32 *>(Address); }

// The volatile store is made once per call, even when the same value is written twice.
void ArchMmioWrite32(UINTN Address, UINT32 Value) {
  *reinterpret_cast<volatile UINT32 *>(Address) = Value;
}

// The halt loop re-reads its word from memory; nothing else happens per turn.
void ArchHaltLoopTurn(volatile UINTN *Released) { (void)Released; }
