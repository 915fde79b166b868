// SPDX-License-Identifier: BSD-2-Clause
// EFI_RUNTIME_SERVICES: variables over the platform's VariableStore
// (GetVariable, SetVariable, GetNextVariableName, QueryVariableInfo),
// a fixed clock for GetTime, and ResetSystem, which ends the run. The other
// members are not modelled.
#pragma once

#include "uefi/UefiPlatform.h"

namespace corvane::sim::uefi {

class RuntimeServices {
 public:
  explicit RuntimeServices(UefiPlatform &platform);
  GuestAddress table() const { return table_; }

 private:
  uint64_t GetTime(ServiceCall &c, CallRecord &r);
  uint64_t GetVariable(ServiceCall &c, CallRecord &r);
  uint64_t GetNextVariableName(ServiceCall &c, CallRecord &r);
  uint64_t SetVariable(ServiceCall &c, CallRecord &r);
  uint64_t ResetSystem(ServiceCall &c, CallRecord &r);
  uint64_t QueryVariableInfo(ServiceCall &c, CallRecord &r);

  UefiPlatform &p_;
  GuestAddress table_;
};

}  // namespace corvane::sim::uefi
