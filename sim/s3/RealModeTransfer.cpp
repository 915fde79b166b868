// SPDX-License-Identifier: BSD-2-Clause
#include "s3/RealModeTransfer.h"

#include <cstddef>

#include "s3/GuestCode.h"
#include "s3/S3Layout.h"

namespace corvane::sim::s3 {
namespace {

// The data page: the recorded arguments, a GDT and its descriptor, the stack.
#pragma pack(push, 1)
struct TransferData {
  uint32_t vector;
  uint32_t second;
  uint32_t entered;
  uint32_t reserved;
  uint64_t gdt[6];
  uint16_t gdtrLimit;
  uint64_t gdtrBase;
};
#pragma pack(pop)
static_assert(offsetof(TransferData, gdtrBase) == offsetof(TransferData, gdtrLimit) + 2);
constexpr uint64_t kGdtr = offsetof(TransferData, gdtrLimit);
constexpr uint64_t kStackTop = 0xFF0;

// 0x10 32-bit code, 0x18 32-bit data, 0x20 16-bit code and 0x28 16-bit data
// with real-mode limits (64 KiB, byte granular).
constexpr uint64_t kGdt[] = {0,
                             0x00AF9A000000FFFF,
                             0x00CF9A000000FFFF,
                             0x00CF92000000FFFF,
                             0x00009A000000FFFF,
                             0x000092000000FFFF};

}  // namespace

RealModeTransfer::RealModeTransfer(Machine &machine) : memory_(machine.memory()) {
  const GuestAddress data(layout::kRealModeTransferData);
  TransferData d{};
  for (size_t i = 0; i < std::size(kGdt); ++i) d.gdt[i] = kGdt[i];
  d.gdtrLimit = sizeof(kGdt) - 1;
  d.gdtrBase = (data + offsetof(TransferData, gdt)).value;
  memory_.Fill(data, 0x1000, 0);
  memory_.Write(data, d);

  GuestCode c{GuestAddress(layout::kRealModeTransferCode)};
  auto at = [&](size_t offset) { return data + offset; };
  // 64-bit mode, RCX = vector, RDX = 0.
  c.Emit({0xFA});                                                     // cli
  c.Emit({0x89, 0x0D}, {Rel32(at(offsetof(TransferData, vector)))});  // mov [vector], ecx
  c.Emit({0x89, 0x15}, {Rel32(at(offsetof(TransferData, second)))});  // mov [second], edx
  c.Emit({0xC7, 0x05}, {Rel32(at(offsetof(TransferData, entered))), Imm32(1)});  // mov [entered], 1
  c.Emit({0x89, 0xCE});                                                          // mov esi, ecx
  c.Emit({0x0F, 0x01, 0x15}, {Rel32(at(kGdtr))});                                // lgdt [gdtr]
  c.Emit({0xBC}, {Imm32(static_cast<uint32_t>(at(kStackTop).value))});           // mov esp, stack
  c.Emit({0x6A, 0x10});                                                          // push 0x10
  c.Emit({0x48, 0x8D, 0x05}, {Rel32("compat")});  // lea rax, [compat]
  c.Emit({0x50});                                 // push rax
  c.Emit({0x48, 0xCB});                           // retfq
  // 32-bit compatibility mode: paging off leaves long mode.
  c.Label("compat");
  c.Emit({0x66, 0xB8}, {Imm16(0x18)});           // mov ax, 0x18
  c.Emit({0x8E, 0xD8});                          // mov ds, ax
  c.Emit({0x8E, 0xC0});                          // mov es, ax
  c.Emit({0x8E, 0xD0});                          // mov ss, ax
  c.Emit({0x0F, 0x20, 0xC0});                    // mov eax, cr0
  c.Emit({0x25}, {Imm32(0x7FFFFFFF)});           // and eax, ~PG
  c.Emit({0x0F, 0x22, 0xC0});                    // mov cr0, eax
  c.Emit({0xB9}, {Imm32(0xC0000080)});           // mov ecx, EFER
  c.Emit({0x0F, 0x32});                          // rdmsr
  c.Emit({0x25}, {Imm32(0xFFFFFEFF)});           // and eax, ~LME
  c.Emit({0x0F, 0x30});                          // wrmsr
  c.Emit({0xEA}, {Abs32("pm16"), Imm16(0x20)});  // jmp 0x20:pm16
  // 16-bit protected mode: real-mode limits in every segment, then PE off.
  c.Label("pm16");
  c.Emit({0xB8}, {Imm16(0x28)});              // mov ax, 0x28
  c.Emit({0x8E, 0xD8});                       // mov ds, ax
  c.Emit({0x8E, 0xC0});                       // mov es, ax
  c.Emit({0x8E, 0xE0});                       // mov fs, ax
  c.Emit({0x8E, 0xE8});                       // mov gs, ax
  c.Emit({0x8E, 0xD0});                       // mov ss, ax
  c.Emit({0x0F, 0x20, 0xC0});                 // mov eax, cr0
  c.Emit({0x66, 0x25}, {Imm32(0xFFFFFFFE)});  // and eax, ~PE
  c.Emit({0x0F, 0x22, 0xC0});                 // mov cr0, eax
  c.Emit({0xEA}, {Abs16("real"), Imm16(0)});  // jmp 0:real
  // Real mode: segments 0, then a far return to vector >> 4 : vector & 0xF.
  c.Label("real");
  c.Emit({0x31, 0xC0});              // xor ax, ax
  c.Emit({0x8E, 0xD8});              // mov ds, ax
  c.Emit({0x8E, 0xC0});              // mov es, ax
  c.Emit({0x8E, 0xE0});              // mov fs, ax
  c.Emit({0x8E, 0xE8});              // mov gs, ax
  c.Emit({0x8E, 0xD0});              // mov ss, ax
  c.Emit({0x66, 0x89, 0xF0});        // mov eax, esi
  c.Emit({0x66, 0xC1, 0xE8, 0x04});  // shr eax, 4
  c.Emit({0x50});                    // push ax (segment)
  c.Emit({0x89, 0xF0});              // mov ax, si
  c.Emit({0x83, 0xE0, 0x0F});        // and ax, 0xF
  c.Emit({0x50});                    // push ax (offset)
  c.Emit({0xCB});                    // retf
  c.Place(memory_);
  machine.WatchMsrInstructions(c.base(), c.bytes().size());
}

GuestAddress RealModeTransfer::entry() const { return GuestAddress(layout::kRealModeTransferCode); }

RealModeTransferVisit RealModeTransfer::visit() const {
  auto d = memory_.Read<TransferData>(GuestAddress(layout::kRealModeTransferData));
  return {.entered = d.entered != 0, .vector = d.vector, .second = d.second};
}

uint16_t RealModeTransfer::wakeStack() {
  return static_cast<uint16_t>((layout::kRealModeTransferData + kStackTop) & 0xFFFF);
}

}  // namespace corvane::sim::s3
