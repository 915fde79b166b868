// SPDX-License-Identifier: BSD-2-Clause
// A small guest image for the simulator core's tests: each function exercises
// one mechanism of the machine (calls both ways, faults, halts, devices).
#include "Base.h"

// Exported, so that the linker keeps every function and the map names them.
#define PROBE __declspec(dllexport)

extern "C" {

typedef UINT64(EFIAPI *HostFn)(UINT64);

// Relocation check: a pointer to itself, which only relocation keeps right.
PROBE const void *gSelf = &gSelf;

PROBE EFI_STATUS EFIAPI ProbeEntry(VOID *FileHandle, VOID *Services) { return 0x1234; }

// Calls a host function and adds one: guest -> host.
PROBE UINT64 EFIAPI CallHost(HostFn Fn, UINT64 Value) { return Fn(Value) + 1; }

typedef UINT64(EFIAPI *HostFn6)(UINT64, UINT64, UINT64, UINT64, UINT64, UINT64);
PROBE UINT64 EFIAPI CallHostWithSix(HostFn6 Fn) { return Fn(11, 22, 33, 44, 55, 66); }

// Host calls this, it calls the host, which calls it again, Depth times.
PROBE UINT64 EFIAPI Nest(HostFn Fn, UINT64 Depth) {
  return Depth == 0 ? 1 : Fn(Depth - 1) * 2 + Depth;
}

PROBE UINT64 EFIAPI WeightedSum(UINT64 a, UINT64 b, UINT64 c, UINT64 d, UINT64 e, UINT64 f,
                                UINT64 g) {
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g;
}

PROBE __attribute__((sysv_abi)) UINT64 SysVWeightedSum(UINT64 a, UINT64 b, UINT64 c, UINT64 d,
                                                       UINT64 e, UINT64 f, UINT64 g) {
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g;
}

PROBE const void *EFIAPI SelfPointer() { return gSelf; }

PROBE UINT64 EFIAPI ReadAddress(const volatile UINT64 *Address) { return *Address; }

PROBE VOID EFIAPI Spin() {
  volatile UINT64 counter = 0;
  for (;;) counter = counter + 1;
}

PROBE VOID EFIAPI Trap() { __builtin_trap(); }

static VOID WriteConsole(const char *Text, UINT64 Length) {
  __asm__ volatile("cld; rep outsb" : "+S"(Text), "+c"(Length) : "d"(0x402) : "memory");
}

// Prints an assertion line and sits in the halt loop; returns 7 once released.
PROBE UINT64 EFIAPI AssertAndHalt() {
  static const char kLine[] = "ASSERT Probe.cpp(1): Halted != ((void *) 0)\r\n";
  WriteConsole(kLine, sizeof(kLine) - 1);
  volatile UINTN Released = 0;
  while (Released == 0) {
  }
  return 7;
}

PROBE UINT64 EFIAPI ReadMsr(UINT32 Index) {
  UINT32 lo, hi;
  __asm__ volatile("rdmsr" : "=a"(lo), "=d"(hi) : "c"(Index));
  return (UINT64(hi) << 32) | lo;
}

PROBE VOID EFIAPI WriteMsr(UINT32 Index, UINT64 Value) {
  __asm__ volatile("wrmsr" : : "c"(Index), "a"(UINT32(Value)), "d"(UINT32(Value >> 32)));
}

PROBE UINT64 EFIAPI CpuidEbx(UINT32 Leaf) {
  UINT32 a, b, c, d;
  __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(Leaf), "c"(0));
  return b;
}

PROBE UINT32 EFIAPI PortIn(UINT16 Port, UINT32 Width) {
  UINT32 v = 0;
  if (Width == 1) {
    UINT8 b;
    __asm__ volatile("inb %1, %0" : "=a"(b) : "Nd"(Port));
    v = b;
  } else if (Width == 2) {
    UINT16 w;
    __asm__ volatile("inw %1, %0" : "=a"(w) : "Nd"(Port));
    v = w;
  } else {
    __asm__ volatile("inl %1, %0" : "=a"(v) : "Nd"(Port));
  }
  return v;
}

PROBE VOID EFIAPI PortOut(UINT16 Port, UINT32 Width, UINT32 Value) {
  if (Width == 1) {
    __asm__ volatile("outb %b0, %1" : : "a"(Value), "Nd"(Port));
  } else if (Width == 2) {
    __asm__ volatile("outw %w0, %1" : : "a"(Value), "Nd"(Port));
  } else {
    __asm__ volatile("outl %0, %1" : : "a"(Value), "Nd"(Port));
  }
}

// Writes the exit port and carries on as a kernel would that expects to be gone.
PROBE VOID EFIAPI ExitThenSpin(UINT32 Value) {
  __asm__ volatile("outl %0, %1" : : "a"(Value), "Nd"(UINT16(0xF4)));
  volatile UINT64 counter = 0;
  for (;;) counter = counter + 1;
}

PROBE VOID EFIAPI Print(const char *Text, UINT64 Length) { WriteConsole(Text, Length); }

// Copies 16 bytes through an SSE register.
PROBE VOID EFIAPI SseCopy(const VOID *From, VOID *To) {
  __asm__ volatile("movdqu (%0), %%xmm0; movdqu %%xmm0, (%1)"
                   :
                   : "r"(From), "r"(To)
                   : "xmm0", "memory");
}

// A register-only loop of about 3 * Count instructions.
PROBE UINT64 EFIAPI CountDown(UINT64 Count) {
  UINT64 sum = 0;
  while (Count != 0) {
    __asm__ volatile("" : "+r"(Count));
    sum += Count--;
  }
  return sum;
}

// Uses Depth * 256 bytes of stack.
PROBE UINT64 EFIAPI UseStack(UINT64 Depth) {
  volatile UINT8 buffer[256];
  buffer[0] = UINT8(Depth);
  buffer[255] = UINT8(Depth);
  __asm__ volatile("" : : "r"(buffer) : "memory");  // keeps the whole buffer on the stack
  if (Depth == 0) return buffer[0];
  return UseStack(Depth - 1) + buffer[255];
}

// Reads CPUID leaf and subleaf into Out[0..3] (EAX, EBX, ECX, EDX).
PROBE VOID EFIAPI Cpuid(UINT32 Leaf, UINT32 Subleaf, UINT32 *Out) {
  __asm__ volatile("cpuid"
                   : "=a"(Out[0]), "=b"(Out[1]), "=c"(Out[2]), "=d"(Out[3])
                   : "a"(Leaf), "c"(Subleaf));
}

static UINT32 MmioRead32(UINT64 Address) { return *(volatile UINT32 *)Address; }
static VOID MmioWrite32(UINT64 Address, UINT32 Value) { *(volatile UINT32 *)Address = Value; }

// An xAPIC interrupt command as firmware sends one: wait for the delivery
// status to clear, write the destination then the command, wait again, and
// put the high half back. Returns the turns of both wait loops.
PROBE UINT64 EFIAPI XApicSend(UINT64 Base, UINT32 IcrLow, UINT32 ApicId) {
  UINT64 Turns = 0;
  UINT32 SavedHigh = MmioRead32(Base + 0x310);
  while ((MmioRead32(Base + 0x300) & (1u << 12)) != 0) ++Turns;
  MmioWrite32(Base + 0x310, ApicId << 24);
  MmioWrite32(Base + 0x300, IcrLow);
  while ((MmioRead32(Base + 0x300) & (1u << 12)) != 0) ++Turns;
  MmioWrite32(Base + 0x310, SavedHigh);
  return Turns;
}

PROBE UINT32 EFIAPI MmioRead(UINT64 Address) { return MmioRead32(Address); }

// Leaves long mode for 32-bit protected mode with paging off (the machine's
// GDT: 32-bit code 0x18, data 0x10), clearing EFER.LME through RDMSR/WRMSR,
// then goes on to RealModeTail, which the caller copied to LowCode (16-byte
// aligned, below 64 KiB; the page above it is its stack).
PROBE __attribute__((naked)) VOID EFIAPI LeaveLongMode(UINT64 LowCode) {
  __asm__ volatile(
      "mov %ecx, %esi\n"
      "lea 1f(%rip), %rax\n"
      "pushq $0x18\n"
      "pushq %rax\n"
      "lretq\n"
      ".code32\n"
      "1:\n"
      "mov $0x10, %ax\n"
      "mov %ax, %ds\n"
      "mov %ax, %es\n"
      "mov %ax, %ss\n"
      "mov %cr0, %eax\n"
      "and $0x7fffffff, %eax\n"
      "mov %eax, %cr0\n"
      "mov $0xc0000080, %ecx\n"
      "rdmsr\n"
      "and $0xfffffeff, %eax\n"
      "wrmsr\n"
      ".globl ProtectedModeArrival\n"
      "ProtectedModeArrival:\n"
      "mov %esi, %esp\n"
      "add $0x1ff0, %esp\n"
      "pushl $0x20\n"
      "pushl %esi\n"
      "lretl\n"
      ".code64\n");
}

// Runs from low memory, entered in 16-bit protected mode at its first byte
// with ESI holding its address: clears CR0.PE and far-returns into real mode
// with CS = its address / 16.
PROBE __attribute__((naked)) VOID EFIAPI RealModeTail() {
  __asm__ volatile(
      ".code16\n"
      "mov $0x28, %ax\n"
      "mov %ax, %ds\n"
      "mov %ax, %ss\n"
      "mov %cr0, %eax\n"
      "and $0xfffffffe, %eax\n"
      "mov %eax, %cr0\n"
      "mov %si, %ax\n"
      "shr $4, %ax\n"
      "push %ax\n"
      "push $(RealModeArrival - RealModeTail)\n"
      "lretw\n"
      ".globl RealModeArrival\n"
      "RealModeArrival:\n"
      "jmp RealModeArrival\n"
      ".globl RealModeTailEnd\n"
      "RealModeTailEnd:\n"
      "int3\n"
      ".code64\n");
}

// Stores into its own code, which has run by then.
PROBE VOID EFIAPI StoreIntoOwnCode() {
  volatile UINT8 *Code = (volatile UINT8 *)(UINTN)&StoreIntoOwnCode;
  Code[2] = Code[2];
}

// Runs the zeros at Zeros as code: `add [rax], al` with RAX in the same page.
PROBE __attribute__((naked)) VOID EFIAPI RunZeros(UINT8 *Zeros) {
  __asm__ volatile("mov %rcx, %rax\n jmp *%rcx\n");
}

}  // extern "C"
