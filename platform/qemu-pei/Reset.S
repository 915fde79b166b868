// SPDX-License-Identifier: BSD-2-Clause
// The processor's way from the reset vector to the platform's C++ code, on
// every boot (a cold boot, a reset, and a wake from S3, which QEMU restarts
// at the reset vector in real mode): real mode -> 32-bit protected mode ->
// long mode with an identity map of the first 4 GiB in 2 MiB pages, with the
// ROM copied to its RAM shadow on the way, then the bss cleared, the
// real-mode transfer put at its low address, and PlatformMain on the stack.
#include "RomLayout.h"

// The GDT of the whole boot, with the selectors the resume module's own
// table uses: 0x10 32-bit code, 0x18 flat data, 0x38 64-bit code.
  .section .text16, "ax"
  .p2align 3
Gdt:
  .quad 0
  .quad 0
  .quad 0x00CF9B000000FFFF
  .quad 0x00CF93000000FFFF
  .quad 0
  .quad 0x008F9B000000FFFF
  .quad 0x008F93000000FFFF
  .quad 0x00AF9B000000FFFF
  .quad 0
GdtEnd:
GdtDescriptor:
  .word GdtEnd - Gdt - 1
  .long Gdt

  .code16
RealModeStart:
  cli
  cld
  // CS has its reset base 0xFFFF0000: reach the descriptor through it.
  lgdtl %cs:(GdtDescriptor - 0xFFFF0000)
  movl %cr0, %eax
  orl $1, %eax
  movl %eax, %cr0
  ljmpl $0x10, $ProtectedModeStart

  .code32
ProtectedModeStart:
  movw $0x18, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  movw %ax, %fs
  movw %ax, %gs
  movl $__ShadowLoad, %esi
  movl $__ShadowStart, %edi
  movl $__ShadowEnd, %ecx
  subl %edi, %ecx
  rep movsb
  // Page tables: PML4, one PDPT, four directories of 2 MiB pages.
  movl $ROM_PAGE_TABLES, %edi
  xorl %eax, %eax
  movl $(6 * 4096 / 4), %ecx
  rep stosl
  movl $(ROM_PAGE_TABLES + 0x1003), ROM_PAGE_TABLES
  movl $(ROM_PAGE_TABLES + 0x1000), %edi
  movl $(ROM_PAGE_TABLES + 0x2003), %eax
  movl $4, %ecx
1:
  movl %eax, (%edi)
  addl $0x1000, %eax
  addl $8, %edi
  loop 1b
  movl $(ROM_PAGE_TABLES + 0x2000), %edi
  movl $0x83, %eax
  movl $2048, %ecx
2:
  movl %eax, (%edi)
  addl $0x200000, %eax
  addl $8, %edi
  loop 2b
  movl $ROM_PAGE_TABLES, %eax
  movl %eax, %cr3
  movl %cr4, %eax
  orl $0x20, %eax             // PAE
  movl %eax, %cr4
  movl $0xC0000080, %ecx      // EFER
  rdmsr
  orl $0x100, %eax            // LME
  wrmsr
  movl %cr0, %eax
  orl $0x80000000, %eax       // PG
  movl %eax, %cr0
  ljmpl $0x38, $LongModeStart

  .code64
LongModeStart:
  movl $ROM_STACK_TOP, %esp
  movl $__LowLoad, %esi
  movl $__LowStart, %edi
  movl $__LowEnd, %ecx
  subl %edi, %ecx
  rep movsb
  movl $__BssStart, %edi
  movl $__BssEnd, %ecx
  subl %edi, %ecx
  xorl %eax, %eax
  rep stosb
  movl $PlatformMain, %eax
  callq *%rax
3:
  hlt
  jmp 3b

  .section .reset, "ax"
  .code16
  .globl ResetVector
ResetVector:
  jmp RealModeStart
  .balign 16, 0
