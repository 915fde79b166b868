// SPDX-License-Identifier: BSD-2-Clause
// The ROM's stack switches and its real-mode transfer.
#include "RomLayout.h"

  .text
  .code64
// ReturnIntoModule(EntryPoint, Context1, Context2, StackPointer), Microsoft
// x64: the executor's way back into the resume module, as SwitchStack
// enters a routine: RSP = StackPointer - 32 (the callee's spill area), then a
// call, which pushes the return address below it.
  .globl ReturnIntoModule
ReturnIntoModule:
  leaq -32(%r9), %rsp
  movq %rcx, %rax
  movq %rdx, %rcx
  movq %r8, %rdx
  callq *%rax
1:
  cli
  hlt
  jmp 1b

// RealModeTransfer(WakingVector, 0), Microsoft x64, called from long mode by
// the resume module for a 16-bit waking vector: out of long mode (paging off,
// EFER.LME clear) through 16-bit protected mode into real mode, then a far
// jump to segment WakingVector >> 4, offset WakingVector & 0xF, with
// interrupts off and the stack in this page. Lives at its fixed low address.
  .section .lowcode, "awx"
  .code64
  .globl RealModeTransfer
RealModeTransfer:
  cli
  movl %ecx, %esi
  lgdt TransferGdtDescriptor(%rip)
  movl $TransferStackTop, %esp
  pushq $0x10
  leaq 1f(%rip), %rax
  pushq %rax
  lretq
  .code32
1:
  movw $0x18, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  movl %cr0, %eax
  andl $0x7FFFFFFF, %eax
  movl %eax, %cr0
  movl $0xC0000080, %ecx
  rdmsr
  andl $0xFFFFFEFF, %eax
  wrmsr
  ljmpl $0x20, $2f
  .code16
2:
  movw $0x28, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %fs
  movw %ax, %gs
  movw %ax, %ss
  movl %cr0, %eax
  andl $0xFFFFFFFE, %eax
  movl %eax, %cr0
  ljmp $0, $3f
3:
  xorw %ax, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %fs
  movw %ax, %gs
  movw %ax, %ss
  movl %esi, %eax
  shrl $4, %eax
  pushw %ax
  movw %si, %ax
  andw $0xF, %ax
  pushw %ax
  lretw

  .p2align 3
// 0x10 32-bit code, 0x18 32-bit data, 0x20 16-bit code and 0x28 16-bit data
// with real-mode limits (64 KiB, byte granular).
TransferGdt:
  .quad 0
  .quad 0
  .quad 0x00CF9A000000FFFF
  .quad 0x00CF92000000FFFF
  .quad 0x00009A000000FFFF
  .quad 0x000092000000FFFF
TransferGdtEnd:
TransferGdtDescriptor:
  .word TransferGdtEnd - TransferGdt - 1
  .quad TransferGdt
  .p2align 4
  .space 256
TransferStackTop:
