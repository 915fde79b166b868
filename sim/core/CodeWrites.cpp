// SPDX-License-Identifier: BSD-2-Clause
// Stores into code that already ran. Unicorn 2.0.1 handles a guest store into
// translated code through a slow path that collapses when code keeps
// rewriting the code it runs (a SIGSEGV after many seconds and gigabytes), so
// the machine ends the run as a fault at the first store into the bytes of a
// block that has run. Only such bytes count: the host writing images, a
// loader placing a kernel into memory that never ran code, and a store into
// data that shares a page with code (the demo kernel's) are no stores into
// code.
#include "core/MachineInternals.h"

#include <fmt/format.h>

namespace corvane::sim {

void Machine::Internals::MarkExecuted(uint64_t address, uint32_t size) {
  for (uint64_t a = address; a < address + size; ++a) {
    const uint64_t page = a >> 12;
    if (page >= pagesWithCode.size()) return;
    if (pagesWithCode[page] == 0) {
      // Stores are watched only on pages that hold code.
      uc_hook h;
      Check(uc_hook_add(m.uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(&OnCodeWrite), &m,
                        page << 12, (page << 12) + 0xFFF),
            "code write hook");
      pagesWithCode[page] = 1;
    }
    codeBytes[page].set(a & 0xFFF);
  }
}

bool Machine::Internals::RanAsCode(uint64_t address, uint64_t size) const {
  for (uint64_t a = address; a < address + size; ++a) {
    const uint64_t page = a >> 12;
    if (page >= pagesWithCode.size() || pagesWithCode[page] == 0) {
      a |= 0xFFF;  // nothing on this page
      continue;
    }
    if (codeBytes.at(page).test(a & 0xFFF)) return true;
  }
  return false;
}

void Machine::Internals::OnCodeWrite(uc_engine *uc, uc_mem_type, uint64_t address, int size,
                                     int64_t, void *user) {
  Machine &m = Of(user);
  if (!m.internals_->RanAsCode(address, static_cast<uint64_t>(size)) || m.stopped()) return;
  uint64_t rip;
  uc_reg_read(uc, UC_X86_REG_RIP, &rip);
  m.Stop(Outcome{.kind = OutcomeKind::Fault,
                 .detail = fmt::format("guest fault: write into code at 0x{:x} ({} bytes of code "
                                       "that already ran) by {}",
                                       address, size, m.Describe(GuestAddress(rip))),
                 .address = GuestAddress(rip)});
}

}  // namespace corvane::sim
