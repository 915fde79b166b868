// SPDX-License-Identifier: BSD-2-Clause
// Host services: C++ functions that guest code calls through ordinary
// function pointers (thunks) in the Microsoft x64 convention.
//
// Each service owns one 16-byte slot of the trap page, holding `ret`. A code
// hook over the page runs the service's handler when the guest calls the
// slot: the handler reads the arguments (RCX, RDX, R8, R9, then the stack at
// [RSP+40], [RSP+48], ...), may call back into the guest (nesting to any
// depth), and its result goes to RAX; then the `ret` returns to the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/GuestAddress.h"

namespace corvane::sim {

class Machine;
class GuestMemory;

// What a handler sees of one call.
class ServiceCall {
 public:
  ServiceCall(Machine &machine, std::string name) : machine_(machine), name_(std::move(name)) {}

  // Argument i (0-based) in the Microsoft x64 convention.
  uint64_t arg(unsigned i) const;
  GuestAddress argAddress(unsigned i) const { return GuestAddress(arg(i)); }
  uint32_t arg32(unsigned i) const { return static_cast<uint32_t>(arg(i)); }
  // Where the guest called from (the return address on its stack).
  GuestAddress returnAddress() const;
  const std::string &name() const { return name_; }
  Machine &machine() const { return machine_; }
  GuestMemory &memory() const;

 private:
  Machine &machine_;
  std::string name_;
};

// A handler returns the value for RAX. To end the run (a fault the model
// detects, an unsupported request), call machine.Stop(...) and return anything.
using ServiceHandler = std::function<uint64_t(ServiceCall &)>;

class HostServices {
 public:
  explicit HostServices(Machine &machine);

  // Registers a service under a name that traces and messages use, e.g.
  // "PeiServices.InstallPpi"; returns the thunk address to store in a table.
  // Services the platform does not model are rows without a member in a
  // ServiceTables table (core/ServiceTable.h).
  GuestAddress Register(std::string name, ServiceHandler handler);

  // The guest's service calls being served now, the innermost last: the
  // service's name, where the guest called from, and RSP at the thunk (the
  // return address on top).
  struct Active {
    std::string name;
    GuestAddress caller;
    uint64_t stack = 0;
  };
  const std::vector<Active> &active() const { return active_; }

  // The service whose thunk is at address, or nullptr.
  const std::string *NameAt(GuestAddress address) const;
  bool IsThunk(GuestAddress address) const;
  // The address that host-to-guest calls return to.
  GuestAddress returnTrap() const;

  // Called by the machine's trap hook; not for platform models.
  void Dispatch(GuestAddress slot);

 private:
  std::vector<Active> active_;
  struct Service {
    std::string name;
    ServiceHandler handler;
  };
  Machine &machine_;
  std::vector<Service> services_;  // slot i+1 is services_[i]; slot 0 is the return trap
};

}  // namespace corvane::sim
