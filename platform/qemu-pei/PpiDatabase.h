// SPDX-License-Identifier: BSD-2-Clause
// The PEI foundation's PPI database: installed descriptors in install
// order (a reinstalled PPI keeps its place, so its instance number), and the
// notifications, each called with the services pointer when a PPI of its
// GUID is installed, or at once for one installed before it registered.
// Plain logic over caller-owned state, so the host tests run it as the ROM does.
#pragma once

#include "Pi/PiPeiServices.h"

namespace qemu_pei {

inline constexpr UINTN kMaxPpis = 64;
inline constexpr UINTN kMaxNotifies = 32;
// A descriptor list without the terminate flag within this many entries is refused.
inline constexpr UINTN kMaxDescriptorList = 64;

struct PpiDatabase {
  const EFI_PEI_SERVICES **Services;  // what notifications are called with
  const EFI_PEI_PPI_DESCRIPTOR *Ppis[kMaxPpis];
  UINTN PpiCount;
  const EFI_PEI_NOTIFY_DESCRIPTOR *Notifies[kMaxNotifies];
  UINTN NotifyCount;
};

// The services' results: EFI_INVALID_PARAMETER for a list with a descriptor
// lacking its flag or GUID (nothing of it is installed), EFI_OUT_OF_RESOURCES
// when the database is full, EFI_NOT_FOUND for no such PPI.
EFI_STATUS InstallPpiList(PpiDatabase &Db, const EFI_PEI_PPI_DESCRIPTOR *List);
EFI_STATUS ReinstallPpi(PpiDatabase &Db, const EFI_PEI_PPI_DESCRIPTOR *Old,
                        const EFI_PEI_PPI_DESCRIPTOR *New);
EFI_STATUS LocatePpiInstance(const PpiDatabase &Db, const EFI_GUID *Guid, UINTN Instance,
                             EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi);
EFI_STATUS RegisterNotifyList(PpiDatabase &Db, const EFI_PEI_NOTIFY_DESCRIPTOR *List);

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B);

}  // namespace qemu_pei
