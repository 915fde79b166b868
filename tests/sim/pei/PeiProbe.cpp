// SPDX-License-Identifier: BSD-2-Clause
// A guest image for the PEI foundation's tests: it finds the services table
// the way PEI modules do (8 bytes below the IDT base) and calls its members.
#include "Pi/PiPeiServices.h"

#define PROBE __declspec(dllexport)

extern "C" {

static const EFI_PEI_SERVICES **ServicesFromIdt() {
  IA32_DESCRIPTOR idtr;
  __asm__ volatile("sidt %0" : "=m"(idtr));
  return *reinterpret_cast<const EFI_PEI_SERVICES ***>(idtr.Base - 8);
}

PROBE EFI_STATUS EFIAPI PeiProbeEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                      const EFI_PEI_SERVICES **PeiServices) {
  return PeiServices == ServicesFromIdt() && FileHandle != nullptr ? EFI_SUCCESS : EFI_LOAD_ERROR;
}

PROBE UINT64 EFIAPI ServicesPointer() { return reinterpret_cast<UINT64>(ServicesFromIdt()); }

// Calls the member at Offset of the services table with the services pointer
// and up to five more arguments, as a module would.
typedef UINT64(EFIAPI *Member)(const EFI_PEI_SERVICES **, UINT64, UINT64, UINT64, UINT64, UINT64);
PROBE UINT64 EFIAPI CallService(UINT64 Offset, UINT64 A1, UINT64 A2, UINT64 A3, UINT64 A4,
                                UINT64 A5) {
  const EFI_PEI_SERVICES **services = ServicesFromIdt();
  Member member =
      *reinterpret_cast<const Member *>(reinterpret_cast<const UINT8 *>(*services) + Offset);
  return member(services, A1, A2, A3, A4, A5);
}

}  // extern "C"
