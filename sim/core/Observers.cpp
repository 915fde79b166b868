// SPDX-License-Identifier: BSD-2-Clause
// Observers of a run: emulator hooks that the machine installs only when
// someone asks to look inside (a debugger, line coverage, an instruction
// trace), so that runs without them pay nothing.
#include "core/MachineInternals.h"

#include <algorithm>

namespace corvane::sim {

namespace {

std::function<void(Machine &)> &NewMachineObserver() {
  static std::function<void(Machine &)> observer;
  return observer;
}

}  // namespace

void Machine::ObserveNewMachines(std::function<void(Machine &)> observer) {
  NewMachineObserver() = std::move(observer);
}

void Machine::Internals::NotifyNewMachine() {
  if (const auto &observer = NewMachineObserver()) observer(m);
}

Machine::ObserverId Machine::Internals::AddObserver(std::unique_ptr<Observer> o, int type,
                                                    void *callback, uint64_t first,
                                                    uint64_t last) {
  Check(uc_hook_add(m.uc_, &o->hook, type, callback, o.get(), first, last), "observer hook");
  const ObserverId id = nextObserver++;
  observers.emplace(id, std::move(o));
  return id;
}

Machine::ObserverId Machine::ObserveBlocks(BlockObserver observer) {
  auto o = std::make_unique<Internals::Observer>(
      Internals::Observer{.machine = this, .block = std::move(observer)});
  return internals_->AddObserver(std::move(o), UC_HOOK_BLOCK,
                                 reinterpret_cast<void *>(&Internals::OnObservedCode), 1, 0);
}

Machine::ObserverId Machine::ObserveInstructions(GuestAddress first, GuestAddress last,
                                                 InstructionObserver observer) {
  auto o = std::make_unique<Internals::Observer>(
      Internals::Observer{.machine = this, .block = std::move(observer)});
  const ObserverId id =
      internals_->AddObserver(std::move(o), UC_HOOK_CODE,
                              reinterpret_cast<void *>(&Internals::OnObservedCode), first.value,
                              last.value);
  // Code translated before the hook existed has no call to it. The emulator
  // finds the range through its first page, which must be mapped: page 0
  // never is.
  const uint64_t from = std::max(first.value, layout::kRamBase);
  const uint64_t to = std::min(last.value + 1, memory_->ramTop());
  if (from < to) Check(uc_ctl_remove_cache(uc_, from, to), "retranslating observed code");
  return id;
}

Machine::ObserverId Machine::ObserveAccesses(GuestAddress first, GuestAddress last,
                                             AccessKinds kinds, AccessObserver observer) {
  int type = 0;
  if (static_cast<int>(kinds) & static_cast<int>(AccessKinds::Reads)) type |= UC_HOOK_MEM_READ;
  if (static_cast<int>(kinds) & static_cast<int>(AccessKinds::Writes)) type |= UC_HOOK_MEM_WRITE;
  auto o = std::make_unique<Internals::Observer>(
      Internals::Observer{.machine = this, .access = std::move(observer)});
  return internals_->AddObserver(std::move(o), type,
                                 reinterpret_cast<void *>(&Internals::OnObservedAccess),
                                 first.value, last.value);
}

void Machine::RemoveObserver(ObserverId id) {
  auto it = internals_->observers.find(id);
  if (it == internals_->observers.end()) return;
  uc_hook_del(uc_, it->second->hook);
  // The hook's user data must outlive a call already under way.
  internals_->retiredObservers.push_back(std::move(it->second));
  internals_->observers.erase(it);
}

void Machine::ObserveStops(StopObserver observer) {
  internals_->stopObservers.push_back(std::move(observer));
}

void Machine::ObserveEnd(std::function<void(Machine &)> observer) {
  internals_->endObservers.push_back(std::move(observer));
}

void Machine::Internals::NotifyStop() {
  if (inStopObservers) return;
  inStopObservers = true;
  for (const StopObserver &observer : stopObservers) observer(m.outcome_);
  inStopObservers = false;
}

void Machine::Internals::OnObservedCode(uc_engine *, uint64_t address, uint32_t size, void *user) {
  if (address == kReturnTrap) return;  // the host's, where a run ends
  // A copy: the observer may remove itself.
  Machine::BlockObserver observer = static_cast<Observer *>(user)->block;
  observer(GuestAddress(address), size);
}

void Machine::Internals::OnObservedAccess(uc_engine *, uc_mem_type type, uint64_t address,
                                          int size, int64_t value, void *user) {
  Machine::AccessObserver observer = static_cast<Observer *>(user)->access;
  observer({.write = type == UC_MEM_WRITE,
            .address = GuestAddress(address),
            .size = static_cast<unsigned>(size),
            .value = static_cast<uint64_t>(value)});
}

}  // namespace corvane::sim
