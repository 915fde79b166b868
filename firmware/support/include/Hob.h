// SPDX-License-Identifier: BSD-2-Clause
// PEI services and HOB access for the PEI modules: the services table found
// below the IDT base, walks over the HOB list, GUID HOB creation and the PPI
// database. Nothing is cached; every call fetches the services table again.
#pragma once

#include "Base.h"
#include "Pi/PiHob.h"
#include "Pi/PiPeiServices.h"

// The pointer the PEI foundation keeps in the 8 bytes below the IDT base.
// Asserts that it is not null.
CONST EFI_PEI_SERVICES **PeiServicesPointer();

// The first HOB of the list, from GetHobList.
VOID *HobListStart();

// The first HOB of Type at or after HobStart (HobStart itself included), or
// null at the end of the list.
EFI_HOB_GENERIC_HEADER *NextHobOfType(UINT16 Type, CONST VOID *HobStart);

// The first GUID extension HOB named Guid at or after HobStart, or null.
EFI_HOB_GUID_TYPE *NextGuidHob(CONST EFI_GUID *Guid, CONST VOID *HobStart);

// NextGuidHob from the start of the HOB list.
EFI_HOB_GUID_TYPE *FirstGuidHob(CONST EFI_GUID *Guid);

// Creates a GUID extension HOB with DataLength bytes of data (not cleared) and
// returns its data, GUID_HOB_HEADER_SIZE bytes after its start; null when the
// foundation cannot create it.
VOID *CreateGuidHob(CONST EFI_GUID *Guid, UINTN DataLength);

// A GUID HOB's own data and its size in bytes.
inline VOID *GuidHobData(EFI_HOB_GUID_TYPE *Hob) {
  return reinterpret_cast<UINT8 *>(Hob) + GUID_HOB_HEADER_SIZE;
}
inline UINTN GuidHobDataSize(CONST EFI_HOB_GUID_TYPE *Hob) {
  return Hob->Header.HobLength - GUID_HOB_HEADER_SIZE;
}

// The InstallPpi and LocatePpi (instance 0) services; their status unchanged.
EFI_STATUS PeiInstallPpi(CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
EFI_STATUS PeiLocatePpi(CONST EFI_GUID *Guid, VOID **Ppi);
