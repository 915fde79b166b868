// SPDX-License-Identifier: BSD-2-Clause
// PEI services table lookup, HOB list walks, GUID HOB creation and PPIs.
#include "Hob.h"

#include "Arch.h"
#include "Debug.h"
#include "Memory.h"

// Reaches the PEI services table through a pointer held in the eight bytes just below the IDT
// base, and uses it for HOB and PPI work. Each function that calls a service fetches the pointer
// again, so nothing is cached here. Searches walk the HOB list in place by each header's length,
// and the GUID search filters what the type search finds.
CONST EFI_PEI_SERVICES **PeiServicesPointer() {
  IA32_DESCRIPTOR Idtr;
  AsmReadIdtr(&Idtr);
  CONST EFI_PEI_SERVICES **PeiServices = reinterpret_cast<CONST EFI_PEI_SERVICES **>(
      LoadU64(reinterpret_cast<const void *>(Idtr.Base - 8)));
  ASSERT(PeiServices != NULL);
  return PeiServices;
}

VOID *HobListStart() {
  CONST EFI_PEI_SERVICES **PeiServices = PeiServicesPointer();
  VOID *HobList = NULL;
  EFI_STATUS Status = (*PeiServices)->GetHobList(PeiServices, &HobList);
  ASSERT_EFI_ERROR(Status);
  ASSERT(HobList != NULL);
  return HobList;
}

// HobStart itself is tested, so a caller that wants the next match must first step past the last
// one. The end marker stops the walk before the type is compared, so asking for the end type gives
// NULL.
EFI_HOB_GENERIC_HEADER *NextHobOfType(UINT16 Type, CONST VOID *HobStart) {
  ASSERT(HobStart != NULL);
  auto *Hob = static_cast<EFI_HOB_GENERIC_HEADER *>(const_cast<VOID *>(HobStart));
  while (Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST) {
    if (Hob->HobType == Type) {
      return Hob;
    }
    Hob =
        reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<UINT8 *>(Hob) + Hob->HobLength);
  }
  return NULL;
}

EFI_HOB_GUID_TYPE *NextGuidHob(CONST EFI_GUID *Guid, CONST VOID *HobStart) {
  CONST VOID *Start = HobStart;
  for (;;) {
    EFI_HOB_GENERIC_HEADER *Hob = NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, Start);
    if (Hob == NULL) {
      return NULL;
    }
    auto *GuidHob = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Hob);
    if (GuidEqual(&GuidHob->Name, Guid)) {
      return GuidHob;
    }
    // Without this step the type search would return the same non-matching HOB forever.
    Start = reinterpret_cast<UINT8 *>(Hob) + Hob->HobLength;
  }
}

EFI_HOB_GUID_TYPE *FirstGuidHob(CONST EFI_GUID *Guid) { return NextGuidHob(Guid, HobListStart()); }

VOID *CreateGuidHob(CONST EFI_GUID *Guid, UINTN DataLength) {
  CONST EFI_PEI_SERVICES **PeiServices = PeiServicesPointer();
  VOID *Hob = NULL;
  EFI_STATUS Status = (*PeiServices)
                          ->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION,
                                      static_cast<UINT16>(GUID_HOB_HEADER_SIZE + DataLength), &Hob);
  if (EFI_ERROR(Status)) {
    // Clearing Hob on failure lets the one NULL test below cover both an error status and a
    // missing HOB.
    Hob = NULL;
  }
  if (Hob == NULL) {
    ASSERT(Hob != NULL);
    return NULL;
  }
  GuidCopy(&static_cast<EFI_HOB_GUID_TYPE *>(Hob)->Name, Guid);
  return static_cast<UINT8 *>(Hob) + GUID_HOB_HEADER_SIZE;
}

EFI_STATUS PeiInstallPpi(CONST EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  CONST EFI_PEI_SERVICES **PeiServices = PeiServicesPointer();
  return (*PeiServices)->InstallPpi(PeiServices, PpiList);
}

EFI_STATUS PeiLocatePpi(CONST EFI_GUID *Guid, VOID **Ppi) {
  CONST EFI_PEI_SERVICES **PeiServices = PeiServicesPointer();
  // Instance 0 asks for the first PPI with this GUID; NULL means its descriptor is not wanted.
  return (*PeiServices)->LocatePpi(PeiServices, Guid, 0, NULL, Ppi);
}
