// SPDX-License-Identifier: BSD-2-Clause
// Service tables as rows. A services table, a PPI or a protocol's function
// table is a record of function pointers in guest memory. A model lists its
// members as rows, each naming the member's offset, its name as the interface
// names it, and the model's member function that serves it:
//
//   const ServiceRow<BootServices> kRows[] = {
//     {offsetof(EFI_BOOT_SERVICES, AllocatePool), "AllocatePool", &BootServices::AllocatePool},
//     {offsetof(EFI_BOOT_SERVICES, SetTimer),     "SetTimer"},   // not modelled
//   };
//   GuestAddress table = tables.Build(sizeof(EFI_BOOT_SERVICES), *this, kRows);
//
// ServiceTables turns the rows into thunks. Every call is recorded in the
// platform's call log (arguments and results as the member decodes them, the
// status); a call of a member that is not modelled ends the run as a fault
// with the one message for it, naming the service, the calling image and the
// guest address: "service not modelled: PeiServices.NotifyPpi, called from
// sim-pei-probe.efi+0x10a4 (CallService+0x24) at 0x1010a4" ("called from the
// host" when the host made the call).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/CallLog.h"
#include "core/FaultPlan.h"
#include "core/GuestAddress.h"
#include "core/HostServices.h"

namespace corvane::sim {

class Machine;

// What a member gives in RAX: a status (logged by name) or another value
// (RaiseTPL's old TPL, nothing at all for CopyMem).
enum class ServiceReturns { Status, Value };

// A member function serving one service: it decodes the arguments into the
// record's args, its outputs into the record's result, and gives RAX.
template <class Model>
using ServiceMember = uint64_t (Model::*)(ServiceCall &, CallRecord &);

template <class Model>
struct ServiceRow {
  uint64_t offset = 0;
  const char *name = "";
  ServiceMember<Model> serve = nullptr;  // null: not modelled
  ServiceReturns returns = ServiceReturns::Status;
};

// A row bound to its model, ready to become a thunk.
struct BoundService {
  uint64_t offset = 0;
  std::string name;  // as logged: "AllocatePool", "EFI_FILE_PROTOCOL.Read"
  std::function<uint64_t(ServiceCall &, CallRecord &)> serve;  // empty: not modelled
  ServiceReturns returns = ServiceReturns::Status;
};

// Binds rows to a model; the prefix goes before every name ("EFI_FILE_PROTOCOL.").
template <class Model>
std::vector<BoundService> BindRows(Model &model, std::span<const ServiceRow<Model>> rows,
                                   std::string_view prefix = {}) {
  std::vector<BoundService> bound;
  bound.reserve(rows.size());
  for (const ServiceRow<Model> &row : rows) {
    BoundService b{row.offset, std::string(prefix) + row.name, {}, row.returns};
    if (row.serve != nullptr) {
      b.serve = [&model, serve = row.serve](ServiceCall &c, CallRecord &r) {
        return (model.*serve)(c, r);
      };
    }
    bound.push_back(std::move(b));
  }
  return bound;
}

template <class Model, size_t N>
std::vector<BoundService> BindRows(Model &model, const ServiceRow<Model> (&rows)[N],
                                   std::string_view prefix = {}) {
  return BindRows(model, std::span<const ServiceRow<Model>>(rows), prefix);
}

// Thunk addresses by offset, registered once and written into many records
// (every open file's EFI_FILE_PROTOCOL).
using SharedThunks = std::vector<std::pair<uint64_t, GuestAddress>>;

class ServiceTables {
 public:
  // Where a table's bytes come from: the PEI heap, the UEFI memory map's
  // firmware pool. The memory it gives is filled with zeros by the tables.
  using Allocator = std::function<GuestAddress(uint64_t size)>;

  ServiceTables(Machine &machine, CallLog &log, Allocator allocate);

  // A scenario's failures: the status to fail a call of this service with,
  // if it is to fail (the member is then not called).
  std::function<std::optional<uint64_t>(const std::string &service)> failService;

  // A table of `size` bytes, zero but for each service's thunk at its
  // offset. Throws SimError for a row outside the table, off an 8-byte
  // boundary, or on an offset another row has.
  GuestAddress Build(uint64_t size, std::span<const BoundService> services);
  template <class Model>
  GuestAddress Build(uint64_t size, Model &model, std::span<const ServiceRow<Model>> rows,
                     std::string_view prefix = {}) {
    return Build(size, BindRows(model, rows, prefix));
  }
  template <class Model, size_t N>
  GuestAddress Build(uint64_t size, Model &model, const ServiceRow<Model> (&rows)[N],
                     std::string_view prefix = {}) {
    return Build(size, BindRows(model, std::span<const ServiceRow<Model>>(rows), prefix));
  }

  // Writes the services' thunks into a table the caller allocated (one of
  // another memory type), leaving its other bytes as they are.
  void Fill(GuestAddress table, uint64_t size, std::span<const BoundService> services);
  template <class Model, size_t N>
  void Fill(GuestAddress table, uint64_t size, Model &model, const ServiceRow<Model> (&rows)[N],
            std::string_view prefix = {}) {
    Fill(table, size, BindRows(model, std::span<const ServiceRow<Model>>(rows), prefix));
  }

  // Thunks for records that many instances share; Instantiate makes one record.
  SharedThunks Register(uint64_t size, std::span<const BoundService> services);
  template <class Model, size_t N>
  SharedThunks Register(uint64_t size, Model &model, const ServiceRow<Model> (&rows)[N],
                        std::string_view prefix = {}) {
    return Register(size, BindRows(model, std::span<const ServiceRow<Model>>(rows), prefix));
  }
  GuestAddress Instantiate(uint64_t size, const SharedThunks &thunks);

  // One logged thunk (a notify function or handler the host hands to the guest).
  GuestAddress Thunk(BoundService service);

  CallLog &log() { return log_; }
  // Every call asks this plan first; a call it fails is logged with the
  // plan's status and "Injected" and is not served. Null: no plan.
  void SetFaultPlan(FaultPlan *plan) { faultPlan_ = plan; }

 private:
  // A status a call gets instead of being served, and what chose it.
  struct Injection {
    uint64_t status;
    const char *by;  // "failure" (failService) or "fault plan", logged as "Injected"
  };

  static void Check(uint64_t size, std::span<const BoundService> services);
  // The scenario's failure for this call, else the fault plan's, if either.
  std::optional<Injection> Injected(const BoundService &s);
  // Writes each service's thunk at its offset of a checked table.
  void WriteThunks(GuestAddress table, std::span<const BoundService> services);

  Machine &machine_;
  CallLog &log_;
  Allocator allocate_;
  FaultPlan *faultPlan_ = nullptr;
};

}  // namespace corvane::sim
