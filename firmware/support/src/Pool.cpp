// SPDX-License-Identifier: BSD-2-Clause
// Boot services pool for the DXE driver. Only the members up to AllocatePool
// of the boot services table are needed here; the layout is pinned below.
#include "Memory.h"
#include "Uefi/UefiMultiPhase.h"

EFI_BOOT_SERVICES *gBS;

namespace {

typedef EFI_STATUS(EFIAPI *AllocatePoolService)(EFI_MEMORY_TYPE PoolType, UINTN Size,
                                                VOID **Buffer);

// The head of EFI_BOOT_SERVICES: the table header, then the task priority and
// page services, the memory map, and AllocatePool.
struct BootServicesHead {
  EFI_TABLE_HEADER Hdr;
  VOID *RaiseTPL;
  VOID *RestoreTPL;
  VOID *AllocatePages;
  VOID *FreePages;
  VOID *GetMemoryMap;
  AllocatePoolService AllocatePool;
};
static_assert(offsetof(BootServicesHead, AllocatePool) == 0x40);

}  // namespace

void *AllocatePoolBytes(UINTN Size) {
  auto *Services = reinterpret_cast<BootServicesHead *>(gBS);
  VOID *Buffer = NULL;
  EFI_STATUS Status = Services->AllocatePool(EfiBootServicesData, Size, &Buffer);
  if (EFI_ERROR(Status)) {
    return NULL;
  }
  return Buffer;
}

void *AllocateZeroedPool(UINTN Size) {
  void *Buffer = AllocatePoolBytes(Size);
  if (Buffer == NULL) {
    return NULL;
  }
  return ZeroBytes(Buffer, Size);
}
