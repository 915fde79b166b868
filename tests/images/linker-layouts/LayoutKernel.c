// SPDX-License-Identifier: BSD-2-Clause
/* A kernel as an OS developer would write it from Corvane.h alone and link
   with a linker's own default script: text, read-only data, data and .bss in
   whatever segments the linker makes of them. It checks that each of its
   sections holds what the file put there, clears its .bss, reports on the
   debug console and ends the run through the exit port:

     layout: text=0x<hex> rodata=0x<hex> data=0x<hex> bss=0x<hex> check=ok
     (check=rodata, check=data or check=bss names the first section that failed) */
#include "Corvane.h"

#define DEBUG_CONSOLE_PORT 0x402
#define EXIT_PORT 0xF4
#define EXIT_DONE 0x10

/* Each section's bytes: a marker at both ends and a filler between, so that a
   segment placed anywhere but at its p_paddr, or cut short, shows. The
   read-only data is larger than a page and so crosses a page boundary; data
   and .bss are small enough that the linkers start the data segment in the
   middle of a page, as they do for most small kernels. */
#define RODATA_FILL 5000
#define DATA_FILL 1200
struct RodataBytes {
  uint64_t Head;
  uint8_t Fill[RODATA_FILL];
  uint64_t Tail;
};
struct DataBytes {
  uint64_t Head;
  uint8_t Fill[DATA_FILL];
  uint64_t Tail;
};
#define HEAD 0x48656164C0DE0001ull

const struct RodataBytes Rodata = {HEAD, {[0 ... RODATA_FILL - 1] = 0xA5}, HEAD + 0x100};
struct DataBytes Data = {HEAD + 1, {[0 ... DATA_FILL - 1] = 0x5A}, HEAD + 0x101};
uint8_t Bss[600];

extern char __bss_start[], _end[];

static void Out(uint16_t Port, uint8_t Value) { __asm__ volatile("outb %0, %1" : : "a"(Value), "Nd"(Port)); }

static void Write(const char *S) {
  while (*S != '\0') Out(DEBUG_CONSOLE_PORT, (uint8_t)*S++);
}

static void WriteHex(uint64_t V) {
  char D[17];
  int N = 16;
  D[N] = '\0';
  do {
    D[--N] = "0123456789abcdef"[V & 0xF];
    V >>= 4;
  } while (V != 0);
  Write("0x");
  Write(&D[N]);
}

/* Read through volatile pointers: the compiler must not answer from the
   initializer it knows. */
static int Holds(const volatile uint64_t *Head, const volatile uint8_t *Fill, int Count,
                 const volatile uint64_t *Tail, uint64_t Marker, uint8_t Filler) {
  if (*Head != Marker || *Tail != Marker + 0x100) return 0;
  for (int I = 0; I < Count; ++I) {
    if (Fill[I] != Filler) return 0;
  }
  return 1;
}

__attribute__((sysv_abi, noreturn)) void KernelMain(Framebuffer *Fb, PSF1Font *Font) {
  (void)Fb;
  (void)Font;
  for (volatile char *P = __bss_start; P < _end; ++P) *P = 0;
  const char *Check = "ok";
  if (!Holds(&Rodata.Head, Rodata.Fill, RODATA_FILL, &Rodata.Tail, HEAD, 0xA5)) {
    Check = "rodata";
  } else if (!Holds(&Data.Head, Data.Fill, DATA_FILL, &Data.Tail, HEAD + 1, 0x5A)) {
    Check = "data";
  } else {
    for (int I = 0; I < (int)sizeof(Bss); ++I) {
      if (((volatile uint8_t *)Bss)[I] != 0) Check = "bss";
    }
  }
  Write("layout: text=");
  WriteHex((uint64_t)&KernelMain);
  Write(" rodata=");
  WriteHex((uint64_t)&Rodata);
  Write(" data=");
  WriteHex((uint64_t)&Data);
  Write(" bss=");
  WriteHex((uint64_t)Bss);
  Write(" check=");
  Write(Check);
  Write("\n");
  Out(EXIT_PORT, EXIT_DONE);
  for (;;) __asm__ volatile("hlt");
}
