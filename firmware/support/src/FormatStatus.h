// SPDX-License-Identifier: BSD-2-Clause
// Status names of %r, from the fixed-width tables of StatusNames.cpp.
#pragma once

#include "Format.h"

namespace FormatInternal {

// The status's name, or null for a status without one.
inline const CHAR8 *StatusName(EFI_STATUS Status) {
  if ((Status & MAX_BIT) != 0) {
    UINT64 Index = Status & ~MAX_BIT;
    if (Index >= 1 && Index < STATUS_ERROR_NAME_COUNT) {
      return StatusErrorNames[Index];
    }
    return NULL;
  }
  if (Status < STATUS_WARNING_NAME_COUNT) {
    return StatusWarningNames[Status];
  }
  return NULL;
}

}  // namespace FormatInternal
