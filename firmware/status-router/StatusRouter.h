// SPDX-License-Identifier: BSD-2-Clause
// The status code router: other PEI modules register status code handlers
// through its EFI_PEI_RSC_HANDLER_PPI, and the PEI foundation's
// ReportStatusCode service reaches every registered handler through its
// EFI_PEI_PROGRESS_CODE_PPI. The router keeps no state of its own: the
// handler table lives in GUID HOBs (RscCallbackPacket.h) and is found again
// through the HOB list on every call.
#pragma once

#include "RscCallbackPacket.h"
#include "Ppi/StatusCode.h"

extern const EFI_GUID RscCallbackHobGuid;

// The module's two PPIs and their descriptors: constant data of the image.
extern const EFI_PEI_RSC_HANDLER_PPI mRscHandlerPpi;
extern const EFI_PEI_PROGRESS_CODE_PPI mStatusCodePpi;
extern const EFI_PEI_PPI_DESCRIPTOR RscHandlerPpiDescriptor;
extern const EFI_PEI_PPI_DESCRIPTOR StatusCodePpiDescriptor;

// Creates an empty handler table at the module's start, installs the handler
// registration PPI, then installs the status code PPI or puts it in place of
// one installed before. Always EFI_SUCCESS.
extern "C" EFI_STATUS EFIAPI StatusRouterEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                               CONST EFI_PEI_SERVICES **PeiServices);

// EFI_PEI_RSC_HANDLER_PPI.Register: EFI_SUCCESS, EFI_INVALID_PARAMETER for a
// null handler, EFI_ALREADY_STARTED for one already in the table.
EFI_STATUS EFIAPI Register(EFI_PEI_RSC_HANDLER_CALLBACK Callback);

// EFI_PEI_RSC_HANDLER_PPI.Unregister: EFI_SUCCESS, EFI_INVALID_PARAMETER for a
// null handler, EFI_NOT_FOUND for one not in the table.
EFI_STATUS EFIAPI Unregister(EFI_PEI_RSC_HANDLER_CALLBACK Callback);

// EFI_PEI_PROGRESS_CODE_PPI.ReportStatusCode: calls every registered handler
// in table order with the arguments as received. Always EFI_SUCCESS.
EFI_STATUS EFIAPI ReportStatusCode(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                   EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                   CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data);

// Appends a new, empty packet HOB to the table. Gives null only after a
// debugger has released the halt of a failed HOB creation.
RscCallbackPacket *CreateCallbackPacket();
