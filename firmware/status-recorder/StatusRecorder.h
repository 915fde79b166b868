// SPDX-License-Identifier: BSD-2-Clause
// The status code recorder: at its start it creates the status code log
// (StatusCodeLog.h) and registers RecordStatusCode with the router; from then
// on every status code reported through the router lands in the log.
#pragma once

#include "StatusCodeLog.h"
#include "Pi/PiPeiServices.h"

extern const EFI_GUID StatusCodeLogGuid;

// Locates the router's handler registration PPI, creates the log, registers
// the handler. EFI_SUCCESS; every failure is an assertion.
extern "C" EFI_STATUS EFIAPI StatusRecorderEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                 CONST EFI_PEI_SERVICES **PeiServices);

// The handler: stores Type, Value and Instance in the next slot of the log,
// which it finds again in the HOB list on every call. Always EFI_SUCCESS.
EFI_STATUS EFIAPI RecordStatusCode(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                   EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                   CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data);
