// EFI_STATUS values by name, for traces and test failures.
#pragma once

#include <string>

#include "Base.h"

namespace corvane::sim::uefi {

// "EFI_SUCCESS", "EFI_NOT_FOUND", ...; unknown values as hexadecimal.
std::string StatusName(EFI_STATUS status);

}  // namespace corvane::sim::uefi
