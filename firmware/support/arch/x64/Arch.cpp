// The x86-64 hardware seam of the firmware images, in inline assembly.
#include "Arch.h"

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
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Leaf), "c"(0));
  if (Eax != nullptr) *Eax = A;
  if (Ebx != nullptr) *Ebx = B;
  if (Ecx != nullptr) *Ecx = C;
  if (Edx != nullptr) *Edx = D;
}

UINT64 AsmReadMsr64(UINT32 Index) {
  UINT32 Low;
  UINT32 High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return (static_cast<UINT64>(High) << 32) | Low;
}

void AsmReadIdtr(IA32_DESCRIPTOR *Idtr) { __asm__ __volatile__("sidt %0" : "=m"(*Idtr)); }

// The halt loop re-reads its word from memory; nothing else happens per turn.
void ArchHaltLoopTurn(volatile UINTN *Released) { (void)Released; }
