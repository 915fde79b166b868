/* SPDX-License-Identifier: BSD-2-Clause */
/* Linked at 16 MiB, in the memory that U-Boot's UEFI (and fwsim uefi) leave
   free: docs/kernel.md lists the free ranges. Two segments, code and data;
   the loader places each at its physical address (p_paddr), and two segments
   may share a page. */
ENTRY(KernelMain)

PHDRS
{
  text PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
}

SECTIONS
{
  . = 0x1000000;
  .text : { *(.text .text.*) } :text
  .rodata : { *(.rodata .rodata.*) } :text
  .data : { *(.data .data.*) } :data
  .bss : {
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    __bss_end = .;
  } :data
  /DISCARD/ : { *(.eh_frame*) *(.note*) *(.comment) }
}
