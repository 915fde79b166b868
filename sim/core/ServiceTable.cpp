// SPDX-License-Identifier: BSD-2-Clause
#include "core/ServiceTable.h"

#include <fmt/format.h>

#include <set>

#include "core/Machine.h"
#include "core/MemoryLayout.h"

namespace corvane::sim {
namespace {

// The one message for a call of a member that is not modelled.
std::string NotModelled(const Machine &machine, const std::string &service, GuestAddress caller) {
  // The return trap: the host called the service, or a guest function the
  // host called ended in a jump to it.
  if (caller == GuestAddress(layout::kTrapBase)) {
    return fmt::format("service not modelled: {}, called from the host", service);
  }
  return fmt::format("service not modelled: {}, called from {}", service, machine.Describe(caller));
}

}  // namespace

ServiceTables::ServiceTables(Machine &machine, CallLog &log, Allocator allocate)
    : machine_(machine), log_(log), allocate_(std::move(allocate)) {}

void ServiceTables::Check(uint64_t size, std::span<const BoundService> services) {
  std::set<uint64_t> taken;
  for (const BoundService &s : services) {
    // In a 24-byte table offset 16 fits, as 16 + 8 = 24; offset 20 is misaligned and offset 24
    // would end at 32, past the table.
    if (s.offset % 8 != 0 || s.offset + 8 > size) {
      throw SimError(
          fmt::format("service {} at offset {} does not fit an 8-byte slot of its "
                      "{}-byte table",
                      s.name, s.offset, size));
    }
    if (!taken.insert(s.offset).second) {
      throw SimError(
          fmt::format("service {} at offset {} takes the slot of another row", s.name, s.offset));
    }
  }
}

std::optional<ServiceTables::Injection> ServiceTables::Injected(const BoundService &s) {
  // A status from failService wins, and the fault plan's Next is then not called for this call.
  if (failService) {
    if (const std::optional<uint64_t> status = failService(s.name)) {
      return Injection{*status, "failure"};
    }
  }
  // The plan is consulted only for services that return a status, since a Value service's caller
  // would take the injected number for a real result.
  if (faultPlan_ != nullptr && s.returns == ServiceReturns::Status) {
    if (const std::optional<EFI_STATUS> status = faultPlan_->Next(s.name)) {
      return Injection{*status, "fault plan"};
    }
  }
  return std::nullopt;
}

GuestAddress ServiceTables::Thunk(BoundService s) {
  return machine_.services().Register(s.name, [this, s](ServiceCall &c) -> uint64_t {
    const GuestAddress caller = c.returnAddress();
    const size_t index = log_.Begin(s.name, caller.value);
    struct Finished {
      CallLog &log;
      size_t index;
      ~Finished() { log.Finish(index); }
    } finished{log_, index};
    if (!s.serve) {
      log_.at(index).returnsStatus = false;
      log_.at(index).result["Stopped"] = "not modelled";
      machine_.Stop(Outcome{.kind = OutcomeKind::Fault,
                            .detail = NotModelled(machine_, s.name, caller),
                            .address = caller});
      return EFI_UNSUPPORTED;
    }
    if (const std::optional<Injection> injected = Injected(s)) {
      CallRecord &out = log_.at(index);
      out.result["Injected"] = injected->by;
      out.status = injected->status;
      if (log_.onCall) log_.onCall(out);
      return injected->status;
    }
    CallRecord record;
    uint64_t value = 0;
    try {
      value = s.serve(c, record);
    } catch (...) {
      // The record keeps what the member decoded before it failed.
      CallRecord &out = log_.at(index);
      out.args = record.args;
      out.result["Stopped"] = "the service failed";
      out.returnsStatus = false;
      throw;
    }
    // Nested calls may have grown the log: the record is found again by index.
    CallRecord &out = log_.at(index);
    out.args = std::move(record.args);
    out.result = std::move(record.result);
    out.path = std::move(record.path);
    out.returnsStatus = s.returns == ServiceReturns::Status;
    out.status = out.returnsStatus ? value : 0;
    if (log_.onCall) log_.onCall(out);
    return value;
  });
}

GuestAddress ServiceTables::Build(uint64_t size, std::span<const BoundService> services) {
  Check(size, services);
  const GuestAddress table = allocate_(size);
  // The fill must come before the thunks are written, or it would wipe them.
  machine_.memory().Fill(table, size, 0);
  WriteThunks(table, services);
  return table;
}

void ServiceTables::Fill(GuestAddress table, uint64_t size,
                         std::span<const BoundService> services) {
  Check(size, services);
  WriteThunks(table, services);
}

void ServiceTables::WriteThunks(GuestAddress table, std::span<const BoundService> services) {
  for (const BoundService &s : services) {
    machine_.memory().Write<uint64_t>(table + s.offset, Thunk(s).value);
  }
}

SharedThunks ServiceTables::Register(uint64_t size, std::span<const BoundService> services) {
  Check(size, services);
  SharedThunks thunks;
  for (const BoundService &s : services) thunks.emplace_back(s.offset, Thunk(s));
  return thunks;
}

// The size must cover every offset in thunks; the size that Register checked them against does.
GuestAddress ServiceTables::Instantiate(uint64_t size, const SharedThunks &thunks) {
  const GuestAddress record = allocate_(size);
  machine_.memory().Fill(record, size, 0);
  for (const auto &[offset, thunk] : thunks) {
    machine_.memory().Write<uint64_t>(record + offset, thunk.value);
  }
  return record;
}

}  // namespace corvane::sim
