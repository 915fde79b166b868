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

void Machine::AddArrivalFence(GuestAddress start, uint64_t size, std::string name) {
  const uint64_t begin = (start.value + layout::kPageSize - 1) & ~(layout::kPageSize - 1);
  const uint64_t end = (start.value + size) & ~(layout::kPageSize - 1);
  if (end <= begin) return;
  Check(uc_mem_protect(uc_, begin, end - begin, UC_PROT_READ | UC_PROT_WRITE), "arrival fence");
  if (internals_->fences.empty()) {
    uc_hook h;
    Check(uc_hook_add(uc_, &h, UC_HOOK_MEM_FETCH_PROT,
                      reinterpret_cast<void *>(&Internals::OnFence), this, 1, 0),
          "arrival fence hook");
  }
  // Code that ran there before keeps no translation that would skip the fence.
  uc_ctl_remove_cache(uc_, begin, end);
  internals_->fences.push_back({begin, end, std::move(name)});
}

bool Machine::Internals::OnFence(uc_engine *, uc_mem_type, uint64_t address, int, int64_t,
                                 void *user) {
  Machine &m = *static_cast<Machine *>(user);
  for (const Fence &fence : m.internals_->fences) {
    if (address < fence.begin || address >= fence.end) continue;
    ProcessorState state = m.State();
    state.rip = address;
    std::string detail = fmt::format("arrived at fence \"{}\" at {} in {}", fence.name,
                                     m.Describe(GuestAddress(address)), state.Describe());
    m.Stop(Outcome{.kind = OutcomeKind::Arrived,
                   .detail = std::move(detail),
                   .address = GuestAddress(address),
                   .probe = fence.name,
                   .state = std::move(state)});
    break;
  }
  return false;
}

void Machine::Internals::OnProbe(uc_engine *, uint64_t address, uint32_t, void *user) {
  const Probe &probe = *static_cast<const Probe *>(user);
  Machine &m = *probe.machine;
  if (m.stopped() || address != probe.at.value) return;
  ProcessorState state = m.State();
  if (probe.judge) {
    if (std::optional<std::string> refused = probe.judge(state)) {
      m.Stop(
          Outcome{.kind = OutcomeKind::Fault, .detail = std::move(*refused), .address = probe.at});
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
