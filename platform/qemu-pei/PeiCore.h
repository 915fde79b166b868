// SPDX-License-Identifier: BSD-2-Clause
// The ROM's PEI foundation: the services table (its pointer 8 bytes below
// the IDT base), the HOB list with the hand-off HOB and the system memory
// descriptor, the PPI database with notifications, pool in memory pool HOBs,
// pages, ReportStatusCode through the installed status code PPI, and the
// boot mode. Dispatch is PlatformMain's: it loads each module and calls
// StartPeim.
#pragma once

#include "Pi/PiPeiServices.h"

namespace qemu_pei {

// Builds the HOB list and the services table, loads the IDT that the
// services pointer sits below. Every boot starts here.
void InitPeiCore(EFI_BOOT_MODE BootMode, UINT64 MemorySize);

// The value every service takes first.
const EFI_PEI_SERVICES **PeiServices();

// Calls a module's entry point with a file handle of its own.
EFI_STATUS StartPeim(UINT64 Entry);

// The database seen by the platform.
EFI_STATUS LocatePpi(const EFI_GUID &Guid, VOID **Ppi);
EFI_STATUS InstallPpi(const EFI_PEI_PPI_DESCRIPTOR *List);
EFI_STATUS ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);
const EFI_HOB_GUID_TYPE *FirstGuidHob(const EFI_GUID &Guid);
UINT64 HobListEnd();  // the end HOB's address

}  // namespace qemu_pei
