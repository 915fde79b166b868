// SPDX-License-Identifier: BSD-2-Clause
// Names of the PPIs the simulator knows, for the call log and reports.
#pragma once

#include <string>

#include "Base.h"

namespace corvane::sim {

// "EFI_PEI_PROGRESS_CODE_PPI" and the like for the PPIs we know, else the GUID.
std::string PpiName(const EFI_GUID &guid);

}  // namespace corvane::sim
