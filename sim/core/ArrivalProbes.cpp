// SPDX-License-Identifier: BSD-2-Clause
// Arrival probes: a code hook on one linear address that, reached in any
// processor mode, records the processor state and ends the run. Guest code
// in 32-bit or 16-bit mode cannot call the 64-bit host thunks, so the probe
// is the emulator's own hook and nothing is written into guest memory.
#include "core/MachineInternals.h"

#include <fmt/format.h>

namespace corvane::sim {

void Machine::AddArrivalProbe(GuestAddress at, std::string name, ArrivalJudge judge) {
  auto probe = std::make_unique<Internals::Probe>(
      Internals::Probe{this, at, std::move(name), std::move(judge)});
  uc_hook h;
  Check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(&Internals::OnProbe),
                    probe.get(), at.value, at.value),
        "arrival probe hook");
  internals_->probes.push_back(std::move(probe));
  internals_->blocks.clear();
}

void Machine::Internals::OnProbe(uc_engine *, uint64_t address, uint32_t, void *user) {
  const Probe &probe = *static_cast<const Probe *>(user);
  Machine &m = *probe.machine;
  if (m.stopped() || address != probe.at.value) return;
  ProcessorState state = m.State();
  if (probe.judge) {
    if (std::optional<std::string> refused = probe.judge(state)) {
      m.Stop(Outcome{.kind = OutcomeKind::Fault, .detail = std::move(*refused), .address = probe.at});
      return;
    }
  }
  std::string detail = fmt::format("arrived at probe \"{}\" at {} in {}", probe.name,
                                   m.Describe(probe.at), state.Describe());
  m.Stop(Outcome{.kind = OutcomeKind::Arrived,
                 .detail = std::move(detail),
                 .address = probe.at,
                 .probe = probe.name,
                 .state = std::move(state)});
}

}  // namespace corvane::sim
