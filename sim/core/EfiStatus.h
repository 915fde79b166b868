// SPDX-License-Identifier: BSD-2-Clause
// EFI_STATUS values by name, for reports and test failures.
#pragma once

#include <string>

#include "Base.h"

namespace corvane::sim {

// "EFI_SUCCESS", "EFI_NOT_FOUND", "EFI_WARN_STALE_DATA"; others as "0x8000000000000063".
std::string EfiStatusName(EFI_STATUS status);

}  // namespace corvane::sim
