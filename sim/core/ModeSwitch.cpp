// SPDX-License-Identifier: BSD-2-Clause
// Guest jumps into 32-bit protected mode (paging off) and 16-bit real mode.
// The host cannot load the hidden segment parts itself, so the switch is
// made by guest code the machine keeps at layout::kModeSwitchBase: from long
// mode through the machine's GDT (32-bit code 0x18, data 0x10, 16-bit code
// 0x20, data 0x28) to the target, taking RAX, RCX, RDX, the stack and the
// target from the parameter block at layout::kModeSwitchBlock.
#include "core/ModeSwitch.h"

#include <fmt/format.h>

#include "core/GuestMemory.h"
#include "core/MemoryLayout.h"
#include "core/SimError.h"

extern "C" const uint8_t corvane_mode_switch[], corvane_mode_switch_end[];

// The block: +0 target offset (32-bit) and +4 selector, +8 ESP, +12 SS (real
// mode), +16 EAX, +20 ECX, +24 EDX, +28 0 for 32-bit protected mode and 1 for
// real mode, +32 target IP and +34 CS (real mode).
__asm__(R"(
.pushsection .rodata
.set TB, 0x4000
.set BLK, 0x4800
.globl corvane_mode_switch
.globl corvane_mode_switch_end
corvane_mode_switch:
.code64
  pushq $0x18
  pushq $(TB + (1f - corvane_mode_switch))
  lretq
.code32
1:
  mov $0x10, %ax
  mov %ax, %ds
  mov %ax, %es
  mov %ax, %ss
  mov %ax, %fs
  mov %ax, %gs
  mov %cr0, %eax
  and $0x7fffffff, %eax
  mov %eax, %cr0
  mov $0xc0000080, %ecx
  rdmsr
  and $0xfffffeff, %eax
  wrmsr
  cmpl $0, BLK + 28
  jne 2f
  mov BLK + 8, %esp
  mov BLK + 16, %eax
  mov BLK + 20, %ecx
  mov BLK + 24, %edx
  ljmpl *BLK
2:
  ljmpl $0x20, $(TB + (3f - corvane_mode_switch))
.code16
3:
  mov $0x28, %ax
  mov %ax, %ds
  mov %ax, %es
  mov %ax, %ss
  mov %ax, %fs
  mov %ax, %gs
  mov %cr0, %eax
  and $0xfffffffe, %eax
  mov %eax, %cr0
  ljmpw $0, $(TB + (4f - corvane_mode_switch))
4:
  xor %ax, %ax
  mov %ax, %ds
  mov %ax, %es
  mov %ax, %fs
  mov %ax, %gs
  mov BLK + 12, %ss
  mov BLK + 8, %esp
  mov BLK + 16, %eax
  mov BLK + 20, %ecx
  mov BLK + 24, %edx
  ljmpw *BLK + 32
corvane_mode_switch_end:
.code64
.popsection
)");

namespace corvane::sim {
namespace {

struct Block {
  uint32_t offset;
  uint16_t selector;
  uint16_t pad0;
  uint32_t esp;
  uint16_t ss;
  uint16_t pad1;
  uint32_t eax, ecx, edx;
  uint32_t realMode;
  uint16_t ip;
  uint16_t cs;
};
static_assert(sizeof(Block) == 36);
static_assert(offsetof(Block, esp) == 8 && offsetof(Block, eax) == 16);
static_assert(offsetof(Block, realMode) == 28 && offsetof(Block, ip) == 32);
static_assert(layout::kModeSwitchBase == 0x4000 && layout::kModeSwitchBlock == 0x4800,
              "the switch code is assembled for these addresses");

}  // namespace

void InstallModeSwitch(GuestMemory &memory) {
  memory.WriteBytes(GuestAddress(layout::kModeSwitchBase),
                    std::span(corvane_mode_switch, corvane_mode_switch_end));
}

void PrepareModeSwitch(GuestMemory &memory, ProcessorMode mode, GuestAddress target, uint64_t stack,
                       uint64_t rax, uint64_t rcx, uint64_t rdx) {
  Block b{.eax = static_cast<uint32_t>(rax),
          .ecx = static_cast<uint32_t>(rcx),
          .edx = static_cast<uint32_t>(rdx)};
  if (mode == ProcessorMode::Protected32) {
    if (target.value > 0xFFFFFFFF || stack > 0xFFFFFFFF) {
      throw SimError(
          fmt::format("a jump into 32-bit protected mode at 0x{:x} with stack 0x{:x} "
                      "needs both below 4 GiB",
                      target.value, stack));
    }
    b.offset = static_cast<uint32_t>(target.value);
    b.selector = 0x18;
    b.esp = static_cast<uint32_t>(stack);
  } else if (mode == ProcessorMode::Real16) {
    if (target.value >= layout::kLowMemoryTop || stack == 0 || stack > layout::kLowMemoryTop) {
      throw SimError(
          fmt::format("a jump into real mode at 0x{:x} with stack 0x{:x} needs both "
                      "below 1 MiB",
                      target.value, stack));
    }
    b.realMode = 1;
    b.cs = static_cast<uint16_t>(target.value >> 4);
    b.ip = static_cast<uint16_t>(target.value & 0xF);
    b.ss = static_cast<uint16_t>(((stack - 1) >> 16) << 12);
    b.esp = static_cast<uint32_t>(stack - (uint64_t{b.ss} << 4));
  } else {
    throw SimError(fmt::format("no mode switch into {}", ProcessorModeName(mode)));
  }
  memory.Write(GuestAddress(layout::kModeSwitchBlock), b);
}

}  // namespace corvane::sim
