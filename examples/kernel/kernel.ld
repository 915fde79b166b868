/* SPDX-License-Identifier: BSD-2-Clause */
/* The demo kernel: one loadable segment at 16 MiB, linked to run at its
   physical address. Everything lives in that one segment, so no empty PT_LOAD
   can appear when a section is empty; .bss comes last, so the segment's
   memory size exceeds its file size and the kernel clears .bss itself. */
ENTRY(KernelMain)

PHDRS
{
  image PT_LOAD FLAGS(7);
  stack PT_GNU_STACK FLAGS(6);
}

SECTIONS
{
  . = 0x1000000;
  .text : { *(.text.entry) *(.text .text.*) } :image
  .rodata : { *(.rodata .rodata.*) } :image
  .data : { *(.data .data.*) } :image
  .bss : {
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    __bss_end = .;
  } :image
  /DISCARD/ : { *(.eh_frame*) *(.note*) *(.comment) *(.gnu*) }
}
