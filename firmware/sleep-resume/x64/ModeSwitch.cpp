// SPDX-License-Identifier: BSD-2-Clause
// The stack switch, the CS reload and the way out of long mode, in x86-64
// assembly (Microsoft x64 convention: arguments in RCX, RDX, R8, R9).
#include "../ModeSwitch.h"

__asm__(R"(
  .text
  .p2align 4

  .globl AsmSwitchStack
AsmSwitchStack:
  pushq %rbp
  movq %rsp, %rbp
  movq %rcx, %rax
  movq %rdx, %rcx
  movq %r8, %rdx
  leaq -32(%r9), %rsp
  callq *%rax
  movq %rbp, %rsp
  popq %rbp
  retq

  .globl AsmLoadCodeSelector
AsmLoadCodeSelector:
  movzwl %cx, %eax
  pushq %rax
  leaq 1f(%rip), %rax
  pushq %rax
  lretq
1:
  retq

  .globl AsmJumpToProtectedMode32
AsmJumpToProtectedMode32:
  xorl %eax, %eax
  jmp LeaveLongMode

  .globl AsmCallProtectedMode32
AsmCallProtectedMode32:
  # StackTop is a 32-bit argument: clear the upper half the caller left.
  movl %edx, %edx
  # The two arguments go below the new stack's top before the mode changes.
  movl %r9d, -4(%rdx)
  movl %r8d, -8(%rdx)
  movl $1, %eax

LeaveLongMode:
  cli
  movl %ecx, %esi
  movl %edx, %edi
  movl %eax, %ebx
  pushq $0x10
  leaq ProtectedMode32(%rip), %rax
  pushq %rax
  lretq

  .code32
ProtectedMode32:
  movl %cr0, %eax
  andl $0x7FFFFFFF, %eax
  movl %eax, %cr0
  movl $0xC0000080, %ecx
  rdmsr
  andl $0xFFFFFEFF, %eax
  wrmsr
  movl %edi, %esp
  testl %ebx, %ebx
  jz 2f
  subl $8, %esp
  calll *%esi
3:
  jmp 3b
2:
  jmpl *%esi
  .code64
)");
