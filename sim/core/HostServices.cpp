// SPDX-License-Identifier: BSD-2-Clause
#include "core/HostServices.h"

#include <fmt/format.h>
#include <unicorn/unicorn.h>

#include "core/Machine.h"
#include "core/MemoryLayout.h"

namespace corvane::sim {

// Gives guest code callable addresses for C++ handlers and runs the handler when one is called.
// Register hands out trap slots in order; Dispatch maps a slot back to its handler, lets it read
// the guest's registers and stack through ServiceCall, and puts the result in RAX. While a handler
// runs, its call sits on active_, which grows when calls nest. Stack arguments are found from the
// current RSP, which must still be its value at the thunk: the fifth, i = 4, is at RSP+40.
uint64_t ServiceCall::arg(unsigned i) const {
  static constexpr Reg kArgRegs[] = {Reg::Rcx, Reg::Rdx, Reg::R8, Reg::R9};
  if (i < 4) return machine_.Read(kArgRegs[i]);
  // At the thunk the return address is on top; the shadow space follows.
  GuestAddress slot(machine_.Read(Reg::Rsp) + 40 + 8 * (i - 4));
  return machine_.memory().Read<uint64_t>(slot);
}

GuestAddress ServiceCall::returnAddress() const {
  return GuestAddress(machine_.memory().Read<uint64_t>(GuestAddress(machine_.Read(Reg::Rsp))));
}

GuestMemory &ServiceCall::memory() const { return machine_.memory(); }

HostServices::HostServices(Machine &machine) : machine_(machine) {}

GuestAddress HostServices::Register(std::string name, ServiceHandler handler) {
  // Slot 0 is the return trap, so the new service takes slot size()+1 and size()+2 slots must fit
  // in the page.
  if ((services_.size() + 2) * layout::kTrapSlotSize > layout::kTrapSize) {
    throw SimError(fmt::format("no trap slot left for service {}", name));
  }
  services_.push_back({std::move(name), std::move(handler)});
  return GuestAddress(layout::kTrapBase + services_.size() * layout::kTrapSlotSize);
}

bool HostServices::IsThunk(GuestAddress address) const { return NameAt(address) != nullptr; }

const std::string *HostServices::NameAt(GuestAddress address) const {
  if (address.value < layout::kTrapBase || address.value >= layout::kTrapBase + layout::kTrapSize)
    return nullptr;
  uint64_t offset = address.value - layout::kTrapBase;
  // Only the first byte of a slot names a service; an address inside one does not.
  if (offset % layout::kTrapSlotSize != 0) return nullptr;
  uint64_t index = offset / layout::kTrapSlotSize;
  if (index == 0 || index > services_.size()) return nullptr;
  return &services_[index - 1].name;
}

GuestAddress HostServices::returnTrap() const { return GuestAddress(layout::kTrapBase); }

void HostServices::Dispatch(GuestAddress slot) {
  // This also rejects slot 0, for which the index below would wrap around.
  if (NameAt(slot) == nullptr) {
    machine_.Stop(
        OutcomeKind::Fault,
        fmt::format("call into the trap page at 0x{:x}, where no service lives", slot.value));
    return;
  }
  // Copies: a handler may register services and so move the table.
  const Service service = services_[(slot.value - layout::kTrapBase) / layout::kTrapSlotSize - 1];
  ServiceCall call(machine_, service.name);
  GuestAddress caller;
  // If the guest's stack cannot be read, caller stays null and the service still runs.
  try {
    caller = call.returnAddress();
  } catch (const SimError &) {
  }
  if (machine_.tracing()) {
    TraceEvent e{.kind = TraceKind::ServiceCall,
                 .name = service.name,
                 .address = caller,
                 .depth = machine_.callDepth()};
    for (unsigned i = 0; i < 4; ++i) e.args[i] = call.arg(i);
    machine_.Trace(std::move(e));
  }
  uint64_t result = 0;
  active_.push_back({service.name, caller, machine_.Read(Reg::Rsp)});
  // The guard sits outside the try block, so the entry is popped on every way out, yet is still
  // active while a failure is described and reported.
  struct Leave {
    std::vector<Active> &active;
    ~Leave() { active.pop_back(); }
  } leave{active_};
  try {
    result = service.handler(call);
  } catch (const std::exception &e) {
    Outcome o{.kind = OutcomeKind::Fault,
              .detail = fmt::format("service {} called from {} failed: {}", service.name,
                                    machine_.Describe(caller), e.what()),
              .address = caller};
    machine_.Stop(std::move(o));
    return;
  }
  // Once the run has been stopped, the handler's return value is dropped and RAX keeps what it
  // held.
  if (machine_.stopped()) return;
  machine_.Write(Reg::Rax, result);
  if (machine_.tracing()) {
    machine_.Trace({.kind = TraceKind::ServiceReturn,
                    .name = service.name,
                    .result = result,
                    .address = caller,
                    .depth = machine_.callDepth()});
  }
}

}  // namespace corvane::sim
