// SPDX-License-Identifier: BSD-2-Clause
// Faults a DXE scenario injects into the platform's services: a service
// (by its short UEFI name, "SetVariable", "NewPackageList", "Set32") fails
// on every call or on its n-th call, with a chosen status. The plan is the
// one fwsim's --fail gives every platform (core/FaultPlan.h); the DXE models
// ask it inside the services they serve themselves.
#pragma once

#include <string>

#include "Base.h"
#include "core/FaultPlan.h"

namespace corvane::sim::dxe {

using ServiceFault = sim::ServiceFault;
using FaultPlan = sim::ServiceFaultPlan;

// The status a service fails with when the scenario names none.
EFI_STATUS DefaultFailure(const std::string &service);

}  // namespace corvane::sim::dxe
