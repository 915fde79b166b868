// SPDX-License-Identifier: BSD-2-Clause
// How guest faults end a run: unmapped accesses, invalid instructions,
// processor exceptions and a budget that ran out, each reported with what
// happened and where.
#include "core/MachineInternals.h"

#include <fmt/format.h>

namespace corvane::sim {

namespace {

// The vector itself is the index, so 14 gives #PF, and adding or dropping an entry shifts the
// names after it. Vectors from 20 up lie past the table, which is why OnInterrupt prints the
// number beside the name.
const char *ExceptionName(uint32_t vector) {
  static constexpr const char *kNames[] = {"#DE", "#DB", "NMI", "#BP", "#OF", "#BR", "#UD",
                                           "#NM", "#DF", "",    "#TS", "#NP", "#SS", "#GP",
                                           "#PF", "",    "#MF", "#AC", "#MC", "#XM"};
  return vector < std::size(kNames) ? kNames[vector] : "";
}

}  // namespace

// Chooses the outcome from the last line on the console. A guest that printed an assertion and
// then spun until the budget was gone is reported as halted by that assertion, not as merely out
// of budget.
void Machine::Internals::OnBudgetExhausted(uint64_t address) {
  // Trailing line breaks go first; otherwise a console ending in a newline would yield an empty
  // last line and the assertion would be missed.
  std::string text = m.console_.text();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::string lastLine =
      text.substr(text.find_last_of('\n') == std::string::npos ? 0 : text.find_last_of('\n') + 1);
  if (lastLine.starts_with("ASSERT ")) {
    Outcome o{.kind = OutcomeKind::Halted, .assertion = lastLine, .address = GuestAddress(address)};
    o.detail = fmt::format("instruction budget ran out at {} after \"{}\"",
                           m.DescribeWithSource(GuestAddress(address)), lastLine);
    m.Stop(std::move(o));
    return;
  }
  m.Stop(Outcome{.kind = OutcomeKind::OutOfBudget,
                 .detail = fmt::format("instruction budget of {} exhausted at {}", m.budget_,
                                       m.DescribeWithSource(GuestAddress(address))),
                 .address = GuestAddress(address)});
}

// Two addresses are in play: address is what the guest touched, rip is the instruction that
// touched it. The Outcome carries rip. Returning false tells Unicorn the access was not resolved,
// so emulation does not resume.
bool Machine::Internals::OnUnmapped(uc_engine *uc, uc_mem_type type, uint64_t address, int size,
                                    int64_t, void *user) {
  Machine &m = Of(user);
  uint64_t rip;
  uc_reg_read(uc, UC_X86_REG_RIP, &rip);
  std::string what;
  switch (type) {
    case UC_MEM_FETCH_UNMAPPED:
      what = fmt::format("instruction fetch from unmapped address 0x{:x}", address);
      break;
    case UC_MEM_WRITE_UNMAPPED:
      what = fmt::format("write of {} bytes to unmapped address 0x{:x} by {}", size, address,
                         m.DescribeWithSource(GuestAddress(rip)));
      break;
    // Whatever is neither a fetch nor a write is worded as a read.
    default:
      what = fmt::format("read of {} bytes from unmapped address 0x{:x} by {}", size, address,
                         m.DescribeWithSource(GuestAddress(rip)));
      break;
  }
  // The stack grows down, so an overrun first lands in the guard range just below kStackBase. The
  // range is half-open: an access at kStackBase itself is not labelled.
  if (address >= layout::kStackBase - layout::kStackGuardSize && address < layout::kStackBase) {
    what += " (stack overflow)";
  }
  m.Stop(Outcome{
      .kind = OutcomeKind::Fault, .detail = "guest fault: " + what, .address = GuestAddress(rip)});
  return false;
}

bool Machine::Internals::OnInvalid(uc_engine *uc, void *user) {
  Machine &m = Of(user);
  uint64_t rip;
  uc_reg_read(uc, UC_X86_REG_RIP, &rip);
  // Zeroed so that the message still prints defined values if the read at rip fails.
  uint8_t bytes[4] = {};
  uc_mem_read(uc, rip, bytes, sizeof bytes);
  m.Stop(
      Outcome{.kind = OutcomeKind::Fault,
              .detail = fmt::format(
                  "guest fault: invalid instruction (bytes {:02x} {:02x} {:02x} {:02x}) at {}",
                  bytes[0], bytes[1], bytes[2], bytes[3], m.DescribeWithSource(GuestAddress(rip))),
              .address = GuestAddress(rip)});
  return false;
}

void Machine::Internals::OnInterrupt(uc_engine *uc, uint32_t vector, void *user) {
  Machine &m = Of(user);
  uint64_t rip;
  uc_reg_read(uc, UC_X86_REG_RIP, &rip);
  m.Stop(Outcome{
      .kind = OutcomeKind::Fault,
      .detail = fmt::format("guest fault: processor exception {} (vector {}) at {}",
                            ExceptionName(vector), vector, m.DescribeWithSource(GuestAddress(rip))),
      .address = GuestAddress(rip)});
  // This hook returns nothing, so unlike the two above it cannot refuse by returning false and has
  // to halt the engine itself.
  uc_emu_stop(uc);
}

}  // namespace corvane::sim
