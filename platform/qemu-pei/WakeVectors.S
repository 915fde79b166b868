// SPDX-License-Identifier: BSD-2-Clause
// The test operating system's waking vectors, copied to their RAM addresses
// by the OS stage on a cold boot. Each notes the processor state it was
// entered in, then the common 32-bit report prints it, checks the mode the
// resume must deliver, prints the recorder's ring log from the log HOB whose
// address the ROM leaves in the OS cells, and ends the run through the exit
// device: status 33 when the mode was right, 35 when not.
#include "RomLayout.h"

#define DEBUG_PORT 0x402
#define EXIT_PORT 0xF4

  .section .wake32, "awx"
  .code32
  .globl OsWakingVector32
OsWakingVector32:
  movl %cr0, %eax
  movl %eax, SeenCr0
  movl $0xC0000080, %ecx
  rdmsr
  movl %eax, SeenEfer
  xorl %eax, %eax
  movw %cs, %ax
  movl %eax, SeenCs
  lar %ax, %edx
  movl %edx, SeenCsRights
  movl %esp, SeenSp
  movl $32, VectorBits
  movl $OsStackTop, %esp
  jmp OsReport

// Prints the NUL-terminated string at ESI.
PrintString:
  pushl %eax
  pushl %edx
  movw $DEBUG_PORT, %dx
1:
  lodsb
  testb %al, %al
  jz 2f
  outb %al, %dx
  jmp 1b
2:
  popl %edx
  popl %eax
  ret

// Prints EAX as 0x and eight hexadecimal digits.
PrintHex32:
  pushl %eax
  pushl %ebx
  pushl %ecx
  pushl %edx
  movl %eax, %ebx
  movw $DEBUG_PORT, %dx
  movb $'0', %al
  outb %al, %dx
  movb $'x', %al
  outb %al, %dx
  movl $8, %ecx
1:
  roll $4, %ebx
  movl %ebx, %eax
  andl $0xF, %eax
  movb HexDigits(%eax), %al
  outb %al, %dx
  loop 1b
  popl %edx
  popl %ecx
  popl %ebx
  popl %eax
  ret

#define PRINT(text) movl $text, %esi; call PrintString
#define PRINT_HEX(value) movl value, %eax; call PrintHex32

OsReport:
  cmpl $16, VectorBits
  je 1f
  PRINT(TextWoke32)
  jmp 2f
1:
  PRINT(TextWoke16)
2:
  PRINT(TextCr0)
  PRINT_HEX(SeenCr0)
  PRINT(TextEfer)
  PRINT_HEX(SeenEfer)
  PRINT(TextCs)
  PRINT_HEX(SeenCs)
  PRINT(TextSp)
  PRINT_HEX(SeenSp)
  PRINT(TextNewline)

  // The mode: PE as the vector wants it, paging and long mode off.
  movl $1, ModeRight
  movl SeenCr0, %eax
  testl $0x80000000, %eax
  jnz 8f
  testl $0x500, SeenEfer          // LME, LMA
  jnz 8f
  cmpl $16, VectorBits
  je 3f
  testl $1, %eax                  // 32-bit: protected mode
  jz 8f
  cmpl $0x10, SeenCs
  jne 8f
  movl SeenCsRights, %eax
  testl $0x00200000, %eax         // not a 64-bit code segment
  jnz 8f
  testl $0x00400000, %eax         // a 32-bit one
  jz 8f
  jmp 9f
3:
  testl $1, %eax                  // 16-bit: real mode
  jnz 8f
  movl $(ROM_WAKE16_VECTOR >> 4), %eax
  cmpl %eax, SeenCs
  jne 8f
  jmp 9f
8:
  movl $0, ModeRight
9:
  cmpl $0, ModeRight
  je 1f
  PRINT(TextModeRight)
  jmp 2f
1:
  PRINT(TextModeWrong)
2:
  PRINT(TextScript)
  PRINT_HEX(ROM_OS_CELLS + 8)
  PRINT(TextPm1Control)
  movl ROM_OS_CELLS + 16, %edx
  xorl %eax, %eax
  inw %dx, %ax
  call PrintHex32
  PRINT(TextNewline)

  // The recorder's ring log, oldest record first.
  movl ROM_OS_CELLS, %ebx
  testl %ebx, %ebx
  jnz 1f
  PRINT(TextNoLog)
  jmp 7f
1:
  addl $24, %ebx                  // the HOB's data
  PRINT(TextLog)
  movzwl (%ebx), %eax
  call PrintHex32
  PRINT(TextNext)
  movzwl 2(%ebx), %eax
  call PrintHex32
  PRINT(TextSlots)
  PRINT_HEX(4(%ebx))
  PRINT(TextNewline)
  xorl %edi, %edi                 // first slot
  movzwl 2(%ebx), %ecx            // records kept
  cmpw $0, (%ebx)
  je 2f
  movzwl 2(%ebx), %edi
  movl 4(%ebx), %ecx
2:
  testl %ecx, %ecx
  jz 7f
  pushl %ecx
  imull $12, %edi, %eax
  leal 8(%ebx, %eax), %ebp
  PRINT(TextRecord)
  PRINT_HEX((%ebp))
  PRINT(TextSpace)
  PRINT_HEX(4(%ebp))
  PRINT(TextSpace)
  PRINT_HEX(8(%ebp))
  PRINT(TextNewline)
  incl %edi
  cmpl 4(%ebx), %edi
  jb 3f
  xorl %edi, %edi
3:
  popl %ecx
  decl %ecx
  jmp 2b
7:
  movl $0x10, %eax
  cmpl $0, ModeRight
  jne 1f
  movl $0x11, %eax
1:
  PRINT(TextExit)
  outl %eax, $EXIT_PORT
2:
  cli
  hlt
  jmp 2b

HexDigits: .ascii "0123456789abcdef"
TextWoke32: .asciz "os: woke in the 32-bit waking vector:"
TextWoke16: .asciz "os: woke in the 16-bit waking vector:"
TextCr0: .asciz " CR0="
TextEfer: .asciz " EFER="
TextCs: .asciz " CS="
TextSp: .asciz " SP="
TextNewline: .asciz "\n"
TextSpace: .asciz " "
TextModeRight: .asciz "os: mode right\n"
TextModeWrong: .asciz "os: mode wrong\n"
TextScript: .asciz "os: boot script mark="
TextPm1Control: .asciz " PM1a_CNT="
TextNoLog: .asciz "os: no status code log\n"
TextLog: .asciz "os: status code log: wrap="
TextNext: .asciz " next="
TextSlots: .asciz " slots="
TextRecord: .asciz "os: status code "
TextExit: .asciz "os: exit\n"

  .p2align 4
  .globl SeenCr0
SeenCr0: .long 0
SeenEfer: .long 0
SeenCs: .long 0
SeenCsRights: .long 0
SeenSp: .long 0
VectorBits: .long 0
ModeRight: .long 0
  .p2align 4
  .space 1024
OsStackTop:

// The 16-bit vector, entered by the real-mode transfer at segment
// ROM_WAKE16_VECTOR >> 4, offset 0. It notes the state, then goes to 32-bit
// protected mode with a GDT of its own for the common report.
  .section .wake16, "awx"
  .code16
  .globl OsWakingVector16
OsWakingVector16:
  cli
  movl %cr0, %eax
  movl %eax, %cs:(Seen16Cr0 - ROM_WAKE16_VECTOR)
  movl $0xC0000080, %ecx
  rdmsr
  movl %eax, %cs:(Seen16Efer - ROM_WAKE16_VECTOR)
  movw %cs, %cs:(Seen16Cs - ROM_WAKE16_VECTOR)
  movw %sp, %cs:(Seen16Sp - ROM_WAKE16_VECTOR)
  lgdtl %cs:(Wake16GdtDescriptor - ROM_WAKE16_VECTOR)
  movl %cr0, %eax
  orl $1, %eax
  movl %eax, %cr0
  ljmpl $0x10, $Wake16Protected
  .code32
Wake16Protected:
  movw $0x18, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  movw %ax, %fs
  movw %ax, %gs
  movl $OsStackTop, %esp
  movl Seen16Cr0, %eax
  movl %eax, SeenCr0
  movl Seen16Efer, %eax
  movl %eax, SeenEfer
  movzwl Seen16Cs, %eax
  movl %eax, SeenCs
  movzwl Seen16Sp, %eax
  movl %eax, SeenSp
  movl $16, VectorBits
  jmp OsReport

  .p2align 3
Wake16Gdt:
  .quad 0
  .quad 0
  .quad 0x00CF9B000000FFFF
  .quad 0x00CF93000000FFFF
Wake16GdtEnd:
Wake16GdtDescriptor:
  .word Wake16GdtEnd - Wake16Gdt - 1
  .long Wake16Gdt
Seen16Cr0: .long 0
Seen16Efer: .long 0
Seen16Cs: .word 0
Seen16Sp: .word 0
