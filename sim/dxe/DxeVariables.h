// SPDX-License-Identifier: BSD-2-Clause
// The variable services of the DXE platform: GetVariable and SetVariable
// over the platform's variable store, put in place of the runtime services'
// own members. Two things differ from the plain store: a write of an existing
// variable with other attributes replaces it (so a record that another tool
// stored without runtime access is rewritten with the driver's attributes),
// and a scenario can make either service fail with a chosen status.
#pragma once

#include "dxe/Faults.h"
#include "uefi/UefiPlatform.h"

namespace corvane::sim::dxe {

class DxeVariables {
 public:
  DxeVariables(uefi::UefiPlatform &platform, FaultPlan &faults);

  uint64_t GetVariable(ServiceCall &c, uefi::CallRecord &r);
  uint64_t SetVariable(ServiceCall &c, uefi::CallRecord &r);

 private:
  uefi::UefiPlatform &p_;
  FaultPlan &faults_;
};

}  // namespace corvane::sim::dxe
