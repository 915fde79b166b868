// SPDX-License-Identifier: BSD-2-Clause
// EFI_PEI_RSC_HANDLER_PPI: registration of status code handlers in PEI.
#pragma once

#include "Pi/PiPeiServices.h"

// Lets PEI modules add and remove functions that receive reported status codes. A module finds the
// table by this GUID, hands its function to Register, and later hands the same pointer to
// Unregister.
#define EFI_PEI_RSC_HANDLER_PPI_GUID                                               \
  {                                                                                \
    0x0065D394, 0x9951, 0x4144, { 0x82, 0xA3, 0x0A, 0xFC, 0x85, 0x79, 0xC2, 0x51 } \
  }

// Data is optional, so a handler tests it for null before it reads HeaderSize or Size.
typedef EFI_STATUS(EFIAPI *EFI_PEI_RSC_HANDLER_CALLBACK)(CONST EFI_PEI_SERVICES **PeiServices,
                                                         EFI_STATUS_CODE_TYPE Type,
                                                         EFI_STATUS_CODE_VALUE Value,
                                                         UINT32 Instance, CONST EFI_GUID *CallerId,
                                                         CONST EFI_STATUS_CODE_DATA *Data);
typedef EFI_STATUS(EFIAPI *EFI_PEI_RSC_HANDLER_REGISTER)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
// The function pointer is the only key to a registration; no handle is given out.
typedef EFI_STATUS(EFIAPI *EFI_PEI_RSC_HANDLER_UNREGISTER)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);

struct EFI_PEI_RSC_HANDLER_PPI {
  EFI_PEI_RSC_HANDLER_REGISTER Register;
  EFI_PEI_RSC_HANDLER_UNREGISTER Unregister;
};
static_assert(sizeof(EFI_PEI_RSC_HANDLER_PPI) == 16);
static_assert(offsetof(EFI_PEI_RSC_HANDLER_PPI, Unregister) == 8);
