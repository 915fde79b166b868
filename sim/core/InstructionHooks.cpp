// SPDX-License-Identifier: BSD-2-Clause
// The instructions the machine answers itself: IN and OUT through the I/O
// bus, CPUID from its model, RDMSR and WRMSR at the addresses found in image
// code, and MMIO accesses.
#include "core/MachineInternals.h"

#include <fmt/format.h>

namespace corvane::sim {

namespace {

uint32_t Ones(int width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

}  // namespace

uint32_t Machine::Internals::OnIn(uc_engine *, uint32_t port, int width, void *user) {
  Machine &m = Of(user);
  if (IoDevice *d = m.io_.DeviceAt(static_cast<uint16_t>(port))) {
    return d->In(static_cast<uint16_t>(port), static_cast<unsigned>(width)) & Ones(width);
  }
  if (m.tracing()) {
    m.Trace({.kind = TraceKind::IoRead,
             .args = {static_cast<uint64_t>(width)},
             .result = Ones(width),
             .address = GuestAddress(port),
             .depth = m.depth_});
  }
  return Ones(width);
}

void Machine::Internals::OnOut(uc_engine *, uint32_t port, int width, uint32_t value, void *user) {
  Machine &m = Of(user);
  if (IoDevice *d = m.io_.DeviceAt(static_cast<uint16_t>(port))) {
    d->Out(static_cast<uint16_t>(port), static_cast<unsigned>(width), value & Ones(width));
    return;
  }
  if (m.tracing()) {
    m.Trace({.kind = TraceKind::IoWrite,
             .args = {static_cast<uint64_t>(width)},
             .result = value & Ones(width),
             .address = GuestAddress(port),
             .depth = m.depth_});
  }
}

int Machine::Internals::OnCpuid(uc_engine *uc, void *user) {
  Machine &m = Of(user);
  uint64_t leaf, subleaf;
  uc_reg_read(uc, UC_X86_REG_RAX, &leaf);
  uc_reg_read(uc, UC_X86_REG_RCX, &subleaf);
  CpuidResult r = m.cpuid_.Get(static_cast<uint32_t>(leaf), static_cast<uint32_t>(subleaf));
  uint64_t v[4] = {r.eax, r.ebx, r.ecx, r.edx};
  uc_reg_write(uc, UC_X86_REG_RAX, &v[0]);
  uc_reg_write(uc, UC_X86_REG_RBX, &v[1]);
  uc_reg_write(uc, UC_X86_REG_RCX, &v[2]);
  uc_reg_write(uc, UC_X86_REG_RDX, &v[3]);
  return 1;
}

// RDMSR / WRMSR at an address found in guest code: the devices that own the
// register (the processor for EFER, the local APIC), else the MSR table. In
// any processor mode (RIP is then the linear address).
void Machine::Internals::OnMsrInstruction(uc_engine *uc, uint64_t address, uint32_t, void *user) {
  Machine &m = Of(user);
  uint8_t op[2] = {};
  uc_mem_read(uc, address, op, 2);
  if (op[0] != 0x0F || (op[1] != 0x32 && op[1] != 0x30)) return;
  uint64_t rcx, rax, rdx;
  uc_reg_read(uc, UC_X86_REG_RCX, &rcx);
  const uint32_t msr = static_cast<uint32_t>(rcx);
  auto fault = [&](const char *what) {
    m.Stop(Outcome{.kind = OutcomeKind::Fault,
                   .detail = fmt::format("guest fault: {} MSR 0x{:x} at {}", what, msr,
                                         m.Describe(GuestAddress(address))),
                   .address = GuestAddress(address)});
  };
  if (op[1] == 0x32) {
    std::optional<uint64_t> value = m.msrs_.Get(msr);
    if (m.stopped()) return;
    if (!value) return fault("RDMSR of unmodelled");
    m.msrs_.RecordRead({msr, *value});
    rax = *value & 0xFFFFFFFF;
    rdx = *value >> 32;
    uc_reg_write(uc, UC_X86_REG_RAX, &rax);
    uc_reg_write(uc, UC_X86_REG_RDX, &rdx);
  } else {
    uc_reg_read(uc, UC_X86_REG_RAX, &rax);
    uc_reg_read(uc, UC_X86_REG_RDX, &rdx);
    const uint64_t value = (rdx << 32) | (rax & 0xFFFFFFFF);
    m.msrs_.RecordWrite({msr, value});
    if (MsrDevice *d = m.msrs_.DeviceFor(msr)) {
      const bool taken = d->WriteMsr(msr, value);
      if (m.stopped()) return;
      if (!taken) return fault("WRMSR refused by");
    } else {
      m.msrs_.Set(msr, value);
    }
  }
  // The hook sees the linear address; RIP is written as the offset into CS,
  // which differs from it in real mode.
  uint64_t next = address + 2;
  uint64_t cr0 = 0, cs = 0;
  uc_reg_read(uc, UC_X86_REG_CR0, &cr0);
  if ((cr0 & 1) == 0) {
    uc_reg_read(uc, UC_X86_REG_CS, &cs);
    next -= (cs & 0xFFFF) << 4;
  }
  uc_reg_write(uc, UC_X86_REG_RIP, &next);
}

uint64_t Machine::Internals::OnMmioRead(uc_engine *, uint64_t offset, unsigned size, void *user) {
  return static_cast<Mmio *>(user)->device->Read(offset, size);
}

void Machine::Internals::OnMmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value,
                                     void *user) {
  static_cast<Mmio *>(user)->device->Write(offset, size, value);
}

}  // namespace corvane::sim
