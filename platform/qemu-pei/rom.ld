/* SPDX-License-Identifier: BSD-2-Clause */
/* The QEMU PEI ROM: a flat 128 KiB image mapped just below 4 GiB, reset
 * vector at 0xFFFFFFF0. Only the real-mode start-up code runs in place; the
 * rest is linked at its RAM shadow at 16 MiB (so that code and data are
 * within reach of each other in the small code model) and copied there by
 * the start-up code on every boot, as are the pieces that must sit at fixed
 * low addresses (the real-mode transfer). The test OS's waking vectors are
 * carried in the ROM too and copied by the OS stage on a cold boot. */
ENTRY(ResetVector)

MEMORY {
  ROM (rx)    : ORIGIN = 0xFFFE0000, LENGTH = 128K
  SHADOW (rwx): ORIGIN = 0x01000000, LENGTH = 0x100000
  LOW (rwx)   : ORIGIN = 0x00008000, LENGTH = 0x2000
  WAKE16 (rwx): ORIGIN = 0x0009A000, LENGTH = 0x1000
  WAKE32 (rwx): ORIGIN = 0x00C50000, LENGTH = 0x10000
}

SECTIONS {
  .text : { *(.text .text.*) } > SHADOW AT > ROM
  .rodata : { *(.rodata .rodata.*) . = ALIGN(16); } > SHADOW AT > ROM
  .data : ALIGN(16) { *(.data .data.*) . = ALIGN(16); } > SHADOW AT > ROM
  __ShadowStart = ADDR(.text);
  __ShadowEnd = ADDR(.data) + SIZEOF(.data);
  __ShadowLoad = LOADADDR(.text);
  .bss (NOLOAD) : ALIGN(16) { *(.bss .bss.* COMMON) . = ALIGN(16); } > SHADOW
  __BssStart = ADDR(.bss);
  __BssEnd = ADDR(.bss) + SIZEOF(.bss);

  .lowcode : ALIGN(16) { KEEP(*(.lowcode)) . = ALIGN(16); } > LOW AT > ROM
  __LowStart = ADDR(.lowcode);
  __LowEnd = ADDR(.lowcode) + SIZEOF(.lowcode);
  __LowLoad = LOADADDR(.lowcode);

  .wake16 : ALIGN(16) { KEEP(*(.wake16)) . = ALIGN(16); } > WAKE16 AT > ROM
  __Wake16Start = ADDR(.wake16);
  __Wake16End = ADDR(.wake16) + SIZEOF(.wake16);
  __Wake16Load = LOADADDR(.wake16);

  .wake32 : ALIGN(16) { KEEP(*(.wake32)) . = ALIGN(16); } > WAKE32 AT > ROM
  __Wake32Start = ADDR(.wake32);
  __Wake32End = ADDR(.wake32) + SIZEOF(.wake32);
  __Wake32Load = LOADADDR(.wake32);

  /* Real-mode start-up code: within the top 64 KiB, where CS points at reset. */
  .text16 0xFFFFF000 : { *(.text16) } > ROM
  .reset 0xFFFFFFF0 : { KEEP(*(.reset)) } > ROM

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
