// SPDX-License-Identifier: BSD-2-Clause
/* A kernel whose function Poke writes outside the machine's memory: the fault
   message of fwsim uefi names that function from the kernel's symbol table,
   and its source line from its DWARF when it is built with -g. */
#include "Corvane.h"

/* GCC could still see through a call that is only noinline; noipa, which
   clang does not have, keeps Poke a call of its own. */
#if __has_attribute(noipa)
#define KEEP_AS_CALL __attribute__((noinline, noipa))
#else
#define KEEP_AS_CALL __attribute__((noinline))
#endif

KEEP_AS_CALL void Poke(volatile uint64_t *At) {
  *At = 1; /* the faulting line */
}

__attribute__((sysv_abi)) void KernelMain(Framebuffer *Fb, PSF1Font *Font) {
  (void)Fb;
  (void)Font;
  Poke((volatile uint64_t *)0x7000000000ull);
  for (;;) {
  }
}
