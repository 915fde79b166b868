// SPDX-License-Identifier: BSD-2-Clause
#include "s3/SmmResumeCode.h"

#include <cstddef>
#include <fmt/format.h>

#include "sleep-resume/S3ResumeRecords.h"
#include "core/IdentityMap.h"
#include "s3/GuestCode.h"
#include "s3/Processor.h"
#include "s3/S3Layout.h"

namespace corvane::sim::s3 {
namespace {

// What the 32-bit entry saves in its data page before it changes anything.
struct ProtectedModeEntry {
  uint32_t esp;
  uint32_t arg1;  // [ESP+4]
  uint32_t arg2;  // [ESP+8]
  uint32_t cs;
  uint32_t cr0;
  uint32_t cr3;
  uint32_t cr4;
  uint32_t eflags;
  uint8_t gdtr[8];  // SGDT: 16-bit limit, 32-bit base
};
static_assert(offsetof(ProtectedModeEntry, gdtr) == 0x20);

constexpr uint64_t kEntryAt = 0x00;
constexpr uint64_t kGdtAt = 0x40;   // null, 0x08 64-bit code, 0x10 data
constexpr uint64_t kGdtrAt = 0x60;  // LGDT operand: limit, 32-bit base
constexpr uint64_t kSmmGdt[] = {0, 0x00AF9A000000FFFF, 0x00CF92000000FFFF};
static_assert(layout::kSmmPageTablesSize == kIdentityMapSize);

unsigned CodeBits(uint64_t descriptor) {
  if (descriptor & (1ull << 53)) return 64;
  return descriptor & (1ull << 54) ? 32 : 16;
}

}  // namespace

SmmResumeCode::SmmResumeCode(Machine &machine, const SmmSpec &spec, GuestAddress acpiS3Context,
                             Listener listener)
    : machine_(machine),
      spec_(spec),
      acpiS3Context_(acpiS3Context),
      listener_(std::move(listener)) {
  GuestMemory &mem = machine_.memory();
  entry64_ = machine_.services().Register("SmmResumeCode.Entry64",
                                          [this](ServiceCall &c) { return EnterLongMode(c); });
  backInLongMode_ = machine_.services().Register(
      "SmmResumeCode.Entry32", [this](ServiceCall &c) { return EnterFromProtectedMode(c); });
  returned_ = RegisterReturnTrap(machine_, "SmmResumeCode.ReturnEntryPointReturned",
                                 "S3ResumeExecuteBootScript returned to the SMM resume code");
  WriteIdentityMap(mem, GuestAddress(layout::kSmmPageTables));
  PlaceProtectedModeEntry();

  record_ = GuestAddress(layout::kSmmResumeRecord);
  SmmS3ResumeRecord r{};
  r.Signature = spec_.signature;
  r.ResumeEntryPoint =
      spec_.signature == SMM_S3_RESUME_SMM_32 ? layout::kSmm32Code : entry64_.value;
  r.StackBase = layout::kSmmResumeStack;
  r.StackSize = layout::kSmmResumeStackSize;
  r.Cr0 = 0x80010033;
  r.Cr3 = layout::kSmmPageTables;
  r.Cr4 = 0x668;
  r.Smst = layout::kSmst;
  mem.Write(record_, r);
}

// Entered by a call in 32-bit protected mode with paging off: [ESP] the
// return address, [ESP+4] and [ESP+8] the two arguments.
void SmmResumeCode::PlaceProtectedModeEntry() {
  GuestMemory &mem = machine_.memory();
  const GuestAddress data(layout::kSmm32Data);
  GuestCode c{GuestAddress(layout::kSmm32Code)};
  auto saved = [&](size_t offset) { return Abs32(data + kEntryAt + offset); };
  c.Emit({0x89, 0x25}, {saved(offsetof(ProtectedModeEntry, esp))});         // mov [esp_], esp
  c.Emit({0x8B, 0x44, 0x24, 0x04});                                         // mov eax, [esp+4]
  c.Emit({0xA3}, {saved(offsetof(ProtectedModeEntry, arg1))});              // mov [arg1], eax
  c.Emit({0x8B, 0x44, 0x24, 0x08});                                         // mov eax, [esp+8]
  c.Emit({0xA3}, {saved(offsetof(ProtectedModeEntry, arg2))});              // mov [arg2], eax
  c.Emit({0x8C, 0xC8});                                                     // mov eax, cs
  c.Emit({0xA3}, {saved(offsetof(ProtectedModeEntry, cs))});                // mov [cs_], eax
  c.Emit({0x0F, 0x20, 0xC0});                                               // mov eax, cr0
  c.Emit({0xA3}, {saved(offsetof(ProtectedModeEntry, cr0))});               // mov [cr0_], eax
  c.Emit({0x0F, 0x20, 0xD8});                                               // mov eax, cr3
  c.Emit({0xA3}, {saved(offsetof(ProtectedModeEntry, cr3))});               // mov [cr3_], eax
  c.Emit({0x0F, 0x20, 0xE0});                                               // mov eax, cr4
  c.Emit({0xA3}, {saved(offsetof(ProtectedModeEntry, cr4))});               // mov [cr4_], eax
  c.Emit({0x9C});                                                           // pushfd
  c.Emit({0x58});                                                           // pop eax
  c.Emit({0xA3}, {saved(offsetof(ProtectedModeEntry, eflags))});            // mov [eflags_], eax
  c.Emit({0x0F, 0x01, 0x05}, {saved(offsetof(ProtectedModeEntry, gdtr))});  // sgdt [gdtr_]
  // Back to long mode on the record's page tables.
  c.Emit({0xFA});                                       // cli
  c.Emit({0x0F, 0x01, 0x15}, {Abs32(data + kGdtrAt)});  // lgdt [gdtr]
  c.Emit({0x0F, 0x20, 0xE0});                           // mov eax, cr4
  c.Emit({0x83, 0xC8, 0x20});                           // or eax, PAE
  c.Emit({0x0F, 0x22, 0xE0});                           // mov cr4, eax
  c.Emit({0xB8}, {Imm32(layout::kSmmPageTables)});      // mov eax, pml4
  c.Emit({0x0F, 0x22, 0xD8});                           // mov cr3, eax
  c.Emit({0xB9}, {Imm32(0xC0000080)});                  // mov ecx, EFER
  c.Emit({0x0F, 0x32});                                 // rdmsr
  c.Emit({0x0D}, {Imm32(0x100)});                       // or eax, LME
  c.Emit({0x0F, 0x30});                                 // wrmsr
  c.Emit({0x0F, 0x20, 0xC0});                           // mov eax, cr0
  c.Emit({0x0D}, {Imm32(0x80000000)});                  // or eax, PG
  c.Emit({0x0F, 0x22, 0xC0});                           // mov cr0, eax
  c.Emit({0xEA}, {Abs32("long"), Imm16(0x08)});         // jmp 0x08:long
  c.Label("long");
  c.Emit({0xB8}, {Imm32(0x10)});                         // mov eax, 0x10
  c.Emit({0x8E, 0xD8});                                  // mov ds, eax
  c.Emit({0x8E, 0xC0});                                  // mov es, eax
  c.Emit({0x8E, 0xD0});                                  // mov ss, eax
  c.Emit({0x48, 0xB8}, {Imm64(backInLongMode_.value)});  // mov rax, Entry32
  c.Emit({0xFF, 0xE0});                                  // jmp rax
  c.Place(mem);
  machine_.WatchMsrInstructions(c.base(), c.bytes().size());

  mem.Fill(data, 0x1000, 0);
  for (size_t i = 0; i < std::size(kSmmGdt); ++i) mem.Write(data + kGdtAt + 8 * i, kSmmGdt[i]);
  mem.Write<uint16_t>(data + kGdtrAt, sizeof(kSmmGdt) - 1);
  mem.Write<uint32_t>(data + kGdtrAt + 2, static_cast<uint32_t>((data + kGdtAt).value));
}

uint64_t SmmResumeCode::EnterLongMode(ServiceCall &c) {
  SmmResumeVisit &v = visit_;
  v.entered = true;
  v.state = ReadEntryState(machine_);
  v.arg1 = c.arg(0);
  v.arg2 = c.arg(1);
  Check(v);
  CheckSwitchStackEntry(v.state.sp, v.stackTop, v.problems);
  if (v.state.cs != RESUME_GDT_CODE64_SELECTOR) {
    v.problems.push_back(fmt::format("entered with CS 0x{:x}, expected 0x{:x}", v.state.cs,
                                     RESUME_GDT_CODE64_SELECTOR));
  }
  Return(v);
  return 0;
}

uint64_t SmmResumeCode::EnterFromProtectedMode(ServiceCall &c) {
  SmmResumeVisit &v = visit_;
  GuestMemory &mem = c.memory();
  auto saved = mem.Read<ProtectedModeEntry>(GuestAddress(layout::kSmm32Data + kEntryAt));
  v.entered = true;
  v.state.cs = static_cast<uint16_t>(saved.cs);
  uint32_t gdtBase = 0;
  std::memcpy(&gdtBase, saved.gdtr + 2, 4);
  v.state.csBits = CodeBits(mem.Read<uint64_t>(GuestAddress(gdtBase + (saved.cs & ~7u))));
  v.state.cr0 = saved.cr0;
  v.state.cr3 = saved.cr3;
  v.state.sp = saved.esp;
  v.state.interrupts = (saved.eflags & 0x200) != 0;
  v.state.efer = 0;
  bool protectedMode = (saved.cr0 & 1) != 0, paging = (saved.cr0 & 0x80000000u) != 0;
  v.state.mode = !protectedMode ? "real16" : v.state.csBits == 32 ? "protected32" : "protected16";
  v.arg1 = saved.arg1;
  v.arg2 = saved.arg2;
  Check(v);
  if (paging) v.problems.push_back("entered with paging on (CR0.PG set)");
  if (v.state.csBits != 32) {
    v.problems.push_back(
        fmt::format("entered with a {}-bit CS 0x{:x}", v.state.csBits, v.state.cs));
  }
  // A 32-bit C call: the return address, then the two arguments.
  if (v.state.sp != v.stackTop - 12) {
    v.problems.push_back(fmt::format("entered with ESP 0x{:x}, expected 0x{:x} (stack top - 12)",
                                     v.state.sp, v.stackTop - 12));
  }
  Return(v);
  return 0;
}

void SmmResumeCode::Check(SmmResumeVisit &v) {
  auto r = machine_.memory().Read<SmmS3ResumeRecord>(record_);
  v.signature = r.Signature;
  v.stackTop = r.StackBase + r.StackSize;
  v.expectedCr3 = r.Cr3;
  v.returnCs = r.ReturnCs;
  v.returnEntryPoint = r.ReturnEntryPoint;
  v.returnStackPointer = r.ReturnStackPointer;
  v.returnContext1 = r.ReturnContext1;
  v.returnContext2 = r.ReturnContext2;
  CheckFirstArgument(v.arg1, acpiS3Context_, v.problems);
  if (v.arg2 != 0) v.problems.push_back(fmt::format("second argument 0x{:x} is not 0", v.arg2));
  if (r.Signature == SMM_S3_RESUME_SMM_64 && v.state.cr3 != r.Cr3) {
    v.problems.push_back(
        fmt::format("entered with CR3 0x{:x}, expected the record's 0x{:x}", v.state.cr3, r.Cr3));
  }
  CheckReturnStack(r.ReturnStackPointer, v.problems);
}

void SmmResumeCode::Return(SmmResumeVisit &v) {
  listener_(v);
  ReturnIntoModule(machine_, "SMM resume code", v.returnEntryPoint, v.returnContext1,
                   v.returnContext2, v.returnStackPointer, returned_);
}

}  // namespace corvane::sim::s3
