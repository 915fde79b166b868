// SPDX-License-Identifier: BSD-2-Clause
// The --fail option of fwsim's commands: a service of the platform that
// fails, on every call or on its n-th, with a status given by name or number.
#pragma once

#include <string>
#include <vector>

#include "core/FaultPlan.h"

namespace corvane::sim {
class ServiceTables;
}

namespace corvane::sim::cli {

class OptionSet;

// The status a service fails with when the option names none.
using DefaultFailureStatus = EFI_STATUS (*)(const std::string &service);

// The natural error of a service of that member name where it has one
// (core/FaultPlan.h), EFI_DEVICE_ERROR otherwise: the PEI and UEFI
// platforms' default.
EFI_STATUS NaturalFailure(const std::string &service);

// "SetVariable", "AllocatePool#3", "Set32=EFI_DEVICE_ERROR", "GetVariable=0x8000000000000007".
// The call number is 32-bit, the status 64-bit. Throws std::invalid_argument
// naming the part that is wrong.
ServiceFault ParseServiceFault(const std::string &text, DefaultFailureStatus defaultStatus);

// Declares --fail SERVICE[#N][=STATUS], repeatable; a value that does not
// read is refused naming the option. The help lists the services to name.
void DeclareServiceFaultOption(OptionSet &options, std::vector<ServiceFault> &faults,
                               DefaultFailureStatus defaultStatus, const std::string &help);

// Makes calls of the tables' services fail as the faults say: such a call
// is not served, and the call log marks it "Injected": "failure". No faults:
// the tables are left as they are.
void InjectServiceFaults(ServiceTables &tables, const std::vector<ServiceFault> &faults);

}  // namespace corvane::sim::cli
