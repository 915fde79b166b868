// SPDX-License-Identifier: BSD-2-Clause
// The register map between Machine::Reg and the emulator's register ids, the
// whole processor state read at once, and the model-specific registers the
// emulated processor implements itself.
#include <unicorn/unicorn.h>

#include "core/MachineInternals.h"
#include "core/SegmentCache.h"

namespace corvane::sim {
namespace {

// Efer is the odd one out: its id stands for MSR access in general and needs a uc_x86_msr as the
// buffer, so callers have to deal with Efer before using this map with a plain 64-bit value.
int UcReg(Reg r) {
  switch (r) {
    case Reg::Rax:
      return UC_X86_REG_RAX;
    case Reg::Rbx:
      return UC_X86_REG_RBX;
    case Reg::Rcx:
      return UC_X86_REG_RCX;
    case Reg::Rdx:
      return UC_X86_REG_RDX;
    case Reg::Rsi:
      return UC_X86_REG_RSI;
    case Reg::Rdi:
      return UC_X86_REG_RDI;
    case Reg::Rbp:
      return UC_X86_REG_RBP;
    case Reg::Rsp:
      return UC_X86_REG_RSP;
    case Reg::R8:
      return UC_X86_REG_R8;
    case Reg::R9:
      return UC_X86_REG_R9;
    case Reg::R10:
      return UC_X86_REG_R10;
    case Reg::R11:
      return UC_X86_REG_R11;
    case Reg::R12:
      return UC_X86_REG_R12;
    case Reg::R13:
      return UC_X86_REG_R13;
    case Reg::R14:
      return UC_X86_REG_R14;
    case Reg::R15:
      return UC_X86_REG_R15;
    case Reg::Rip:
      return UC_X86_REG_RIP;
    case Reg::Rflags:
      return UC_X86_REG_RFLAGS;
    case Reg::Cr0:
      return UC_X86_REG_CR0;
    case Reg::Cr2:
      return UC_X86_REG_CR2;
    case Reg::Cr3:
      return UC_X86_REG_CR3;
    case Reg::Cr4:
      return UC_X86_REG_CR4;
    case Reg::Efer:
      return UC_X86_REG_MSR;  // through uc_x86_msr, see Read and Write
    case Reg::Cs:
      return UC_X86_REG_CS;
    case Reg::Ss:
      return UC_X86_REG_SS;
    case Reg::Ds:
      return UC_X86_REG_DS;
    case Reg::Es:
      return UC_X86_REG_ES;
    case Reg::Fs:
      return UC_X86_REG_FS;
    case Reg::Gs:
      return UC_X86_REG_GS;
  }
  return UC_X86_REG_INVALID;
}

constexpr uint32_t kEferMsr = 0xC0000080;

// The struct carries data both ways: the MSR number goes in and the value comes back in the same
// object.
uint64_t ReadProcessorMsr(uc_engine *uc, uint32_t msr) {
  uc_x86_msr m{msr, 0};
  uc_reg_read(uc, UC_X86_REG_MSR, &m);
  return m.value;
}

}  // namespace

std::array<uint8_t, 16> Machine::ReadXmm(unsigned n) const {
  std::array<uint8_t, 16> bytes{};
  if (n < 16) uc_reg_read(uc_, UC_X86_REG_XMM0 + static_cast<int>(n), bytes.data());
  return bytes;
}

uint64_t Machine::Read(Reg reg) const {
  if (reg == Reg::Efer) return ReadProcessorMsr(uc_, kEferMsr);
  // Zeroed first because the emulator fills only as many bytes as the register has; a segment
  // selector sets just the low 16 bits.
  uint64_t value = 0;
  uc_reg_read(uc_, UcReg(reg), &value);
  return value;
}

void Machine::Write(Reg reg, uint64_t value) {
  if (reg == Reg::Efer) {
    uc_x86_msr m{kEferMsr, value};
    uc_reg_write(uc_, UC_X86_REG_MSR, &m);
    return;
  }
  uc_reg_write(uc_, UcReg(reg), &value);
  if (reg == Reg::Rsp) internals_->sampleStack = true;
}

// Reads the plain registers by id, then EFER and the descriptor tables through their own structs,
// and takes the segments and the mode from the segment cache, which holds the hidden descriptor
// parts that a selector read doesn't give.
ProcessorState Machine::State() const {
  ProcessorState s;
  const std::pair<uint64_t *, int> general[] = {
      {&s.rax, UC_X86_REG_RAX}, {&s.rbx, UC_X86_REG_RBX}, {&s.rcx, UC_X86_REG_RCX},
      {&s.rdx, UC_X86_REG_RDX}, {&s.rsi, UC_X86_REG_RSI}, {&s.rdi, UC_X86_REG_RDI},
      {&s.rbp, UC_X86_REG_RBP}, {&s.rsp, UC_X86_REG_RSP}, {&s.r8, UC_X86_REG_R8},
      {&s.r9, UC_X86_REG_R9},   {&s.r10, UC_X86_REG_R10}, {&s.r11, UC_X86_REG_R11},
      {&s.r12, UC_X86_REG_R12}, {&s.r13, UC_X86_REG_R13}, {&s.r14, UC_X86_REG_R14},
      {&s.r15, UC_X86_REG_R15}, {&s.rip, UC_X86_REG_RIP}, {&s.rflags, UC_X86_REG_RFLAGS},
      {&s.cr0, UC_X86_REG_CR0}, {&s.cr2, UC_X86_REG_CR2}, {&s.cr3, UC_X86_REG_CR3},
      {&s.cr4, UC_X86_REG_CR4},
  };
  for (const auto &[field, id] : general) uc_reg_read(uc_, id, field);
  s.efer = ReadProcessorMsr(uc_, kEferMsr);
  uc_x86_mmr table{};
  uc_reg_read(uc_, UC_X86_REG_GDTR, &table);
  // The limit is the table size minus one and fits in 16 bits: the machine's six-entry GDT gives 6
  // * 8 - 1 = 0x2F.
  s.gdtr = {table.base, static_cast<uint16_t>(table.limit)};
  uc_reg_read(uc_, UC_X86_REG_IDTR, &table);
  s.idtr = {table.base, static_cast<uint16_t>(table.limit)};
  // IF is bit 9, so RFLAGS 0x202 gives true and 0x002 gives false.
  s.interruptFlag = (s.rflags & (1u << 9)) != 0;

  SegmentCache &cache = *internals_->segments;
  // Save has to come before the segment and modeFlags calls, so that they describe the processor
  // as it is now and agree with each other.
  cache.Save();
  s.cs = cache.segment(SegmentIndex::Cs);
  s.ss = cache.segment(SegmentIndex::Ss);
  s.ds = cache.segment(SegmentIndex::Ds);
  s.es = cache.segment(SegmentIndex::Es);
  s.fs = cache.segment(SegmentIndex::Fs);
  s.gs = cache.segment(SegmentIndex::Gs);
  const uint32_t flags = cache.modeFlags();
  // The order of the tests matters: PE clear means real mode whatever the code segment flags say,
  // and LMA has to be tested before kCs32, since a 32-bit code segment under long mode is
  // Compatibility, not Protected32. The start state, with PE and LMA set and a 64-bit CS, comes
  // out as Long64.
  if ((flags & SegmentCache::kPe) == 0) {
    s.mode = ProcessorMode::Real16;
  } else if ((flags & SegmentCache::kLma) != 0) {
    s.mode =
        (flags & SegmentCache::kCs64) != 0 ? ProcessorMode::Long64 : ProcessorMode::Compatibility;
  } else {
    s.mode = (flags & SegmentCache::kCs32) != 0 ? ProcessorMode::Protected32
                                                : ProcessorMode::Protected16;
  }
  return s;
}

// EFER and the segment base MSRs belong to the emulated processor: a mode
// switch depends on its own EFER (clearing LME must reach it).
class ProcessorMsrs : public MsrDevice {
 public:
  // The engine is borrowed, so it has to outlive this device.
  explicit ProcessorMsrs(uc_engine *uc) : uc_(uc) {}
  std::optional<uint64_t> ReadMsr(uint32_t msr) override { return ReadProcessorMsr(uc_, msr); }
  // Returns false when the emulator rejects the write, which leaves the response to the caller.
  bool WriteMsr(uint32_t msr, uint64_t value) override {
    uc_x86_msr m{msr, value};
    return uc_reg_write(uc_, UC_X86_REG_MSR, &m) == UC_ERR_OK;
  }

 private:
  uc_engine *uc_;
};

// The caller owns the device and sees only the MsrDevice interface; the engine stays with whoever
// passed it in.
std::unique_ptr<MsrDevice> MakeProcessorMsrs(uc_engine *uc) {
  return std::make_unique<ProcessorMsrs>(uc);
}

}  // namespace corvane::sim
