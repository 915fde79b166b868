// SPDX-License-Identifier: BSD-2-Clause
#include "PpiDatabase.h"

namespace qemu_pei {
namespace {

void Call(const PpiDatabase &Db, const EFI_PEI_NOTIFY_DESCRIPTOR *N, VOID *Ppi) {
  N->Notify(const_cast<EFI_PEI_SERVICES **>(Db.Services), const_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(N),
            Ppi);
}

// Calls the notifications registered for the GUID of a PPI just installed.
void TellNotifications(const PpiDatabase &Db, const EFI_PEI_PPI_DESCRIPTOR *Installed) {
  for (UINTN I = 0; I < Db.NotifyCount; ++I) {
    const EFI_PEI_NOTIFY_DESCRIPTOR *N = Db.Notifies[I];
    if ((N->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) == 0) continue;
    if (SameGuid(*N->Guid, *Installed->Guid)) Call(Db, N, Installed->Ppi);
  }
}

// The entries of a list up to the one with the terminate flag, or 0 when an
// entry is unusable or no terminate flag comes in time.
template <typename Descriptor, typename Usable>
UINTN ListLength(const Descriptor *List, Usable IsUsable) {
  if (List == NULL) return 0;
  for (UINTN Count = 0; Count < kMaxDescriptorList; ++Count) {
    if (!IsUsable(List[Count])) return 0;
    if (List[Count].Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) return Count + 1;
  }
  return 0;
}

bool UsablePpi(const EFI_PEI_PPI_DESCRIPTOR &D) {
  return (D.Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) != 0 && D.Guid != NULL;
}

}  // namespace

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return __builtin_memcmp(&A, &B, sizeof(A)) == 0; }

EFI_STATUS InstallPpiList(PpiDatabase &Db, const EFI_PEI_PPI_DESCRIPTOR *List) {
  const UINTN Count = ListLength(List, UsablePpi);
  if (Count == 0) return EFI_INVALID_PARAMETER;
  if (Db.PpiCount + Count > kMaxPpis) return EFI_OUT_OF_RESOURCES;
  for (UINTN I = 0; I < Count; ++I) Db.Ppis[Db.PpiCount++] = &List[I];
  for (UINTN I = 0; I < Count; ++I) TellNotifications(Db, &List[I]);
  return EFI_SUCCESS;
}

EFI_STATUS ReinstallPpi(PpiDatabase &Db, const EFI_PEI_PPI_DESCRIPTOR *Old,
                        const EFI_PEI_PPI_DESCRIPTOR *New) {
  if (Old == NULL || New == NULL || !UsablePpi(*New)) return EFI_INVALID_PARAMETER;
  for (UINTN I = 0; I < Db.PpiCount; ++I) {
    if (Db.Ppis[I] != Old) continue;
    Db.Ppis[I] = New;
    TellNotifications(Db, New);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS LocatePpiInstance(const PpiDatabase &Db, const EFI_GUID *Guid, UINTN Instance,
                             EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi) {
  if (Guid == NULL || Ppi == NULL) return EFI_INVALID_PARAMETER;
  for (UINTN I = 0; I < Db.PpiCount; ++I) {
    if (!SameGuid(*Db.Ppis[I]->Guid, *Guid) || Instance-- != 0) continue;
    if (Descriptor != NULL) *Descriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(Db.Ppis[I]);
    *Ppi = Db.Ppis[I]->Ppi;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS RegisterNotifyList(PpiDatabase &Db, const EFI_PEI_NOTIFY_DESCRIPTOR *List) {
  const UINTN Count = ListLength(List, [](const EFI_PEI_NOTIFY_DESCRIPTOR &N) {
    return (N.Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) != 0 && N.Guid != NULL && N.Notify != NULL;
  });
  if (Count == 0) return EFI_INVALID_PARAMETER;
  if (Db.NotifyCount + Count > kMaxNotifies) return EFI_OUT_OF_RESOURCES;
  for (UINTN I = 0; I < Count; ++I) {
    const EFI_PEI_NOTIFY_DESCRIPTOR *N = &List[I];
    Db.Notifies[Db.NotifyCount++] = N;
    if ((N->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) == 0) continue;
    for (UINTN P = 0; P < Db.PpiCount; ++P) {
      if (SameGuid(*Db.Ppis[P]->Guid, *N->Guid)) Call(Db, N, Db.Ppis[P]->Ppi);
    }
  }
  return EFI_SUCCESS;
}

}  // namespace qemu_pei
