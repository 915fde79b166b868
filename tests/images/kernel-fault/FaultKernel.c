// SPDX-License-Identifier: BSD-2-Clause
/* A kernel whose function Poke writes outside the machine's memory: the fault
   message of fwsim uefi names that function from the kernel's symbol table,
   and its source line from its DWARF when it is built with -g. */
#include "Corvane.h"

__attribute__((noinline, noipa)) void Poke(volatile uint64_t *At) {
  *At = 1; /* the faulting line */
}

__attribute__((sysv_abi)) void KernelMain(Framebuffer *Fb, PSF1Font *Font) {
  (void)Fb;
  (void)Font;
  Poke((volatile uint64_t *)0x7000000000ull);
  for (;;) {
  }
}
