// SPDX-License-Identifier: BSD-2-Clause
// The value of `fwsim dxe --fail`: a service of the DXE platform that fails,
// on every call or on its n-th, with a status given by name or number.
#pragma once

#include <string>

#include "dxe/Faults.h"

namespace corvane::sim::cli {

// "SetVariable", "AllocatePool#3", "Set32=EFI_DEVICE_ERROR", "GetVariable=0x8000000000000007".
// The call number is 32-bit, the status 64-bit. Throws std::invalid_argument
// naming the part that is wrong.
dxe::ServiceFault ParseServiceFault(const std::string &text);

}  // namespace corvane::sim::cli
