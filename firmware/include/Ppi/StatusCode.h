// SPDX-License-Identifier: BSD-2-Clause
// EFI_PEI_PROGRESS_CODE_PPI: the status code PPI behind the PEI ReportStatusCode service.
#pragma once

#include "Pi/PiPeiServices.h"

#define EFI_PEI_REPORT_PROGRESS_CODE_PPI_GUID                                      \
  {                                                                                \
    0x229832D3, 0x7A30, 0x4B36, { 0xB8, 0x27, 0xF4, 0x0C, 0xB7, 0xD4, 0x54, 0x36 } \
  }

struct EFI_PEI_PROGRESS_CODE_PPI {
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
};
static_assert(sizeof(EFI_PEI_PROGRESS_CODE_PPI) == 8);
