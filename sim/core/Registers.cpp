// The register map between Machine::Reg and the emulator's register ids.
#include <unicorn/unicorn.h>

#include "core/Machine.h"

namespace corvane::sim {
namespace {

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
    case Reg::Cr3:
      return UC_X86_REG_CR3;
    case Reg::Cr4:
      return UC_X86_REG_CR4;
  }
  return UC_X86_REG_INVALID;
}

}  // namespace

uint64_t Machine::Read(Reg reg) const {
  uint64_t value = 0;
  uc_reg_read(uc_, UcReg(reg), &value);
  return value;
}

void Machine::Write(Reg reg, uint64_t value) { uc_reg_write(uc_, UcReg(reg), &value); }

}  // namespace corvane::sim
