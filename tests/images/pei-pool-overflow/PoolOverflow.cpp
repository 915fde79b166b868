// SPDX-License-Identifier: BSD-2-Clause
// A PEI module with one planted fault: it asks the foundation for a 12-byte
// pool block and fills 16 bytes, the last four past the block's end.
#include "Pi/PiPeiServices.h"

namespace {

// Kept out of line so that the store is the filler's own, named apart from
// the allocation's site.
__attribute__((noinline)) void FillBytes(volatile UINT8 *Buffer, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) Buffer[Index] = 0x5A;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI PoolOverflowEntry(EFI_PEI_FILE_HANDLE,
                                               CONST EFI_PEI_SERVICES **PeiServices) {
  VOID *Buffer = NULL;
  EFI_STATUS Status = (*PeiServices)->AllocatePool(PeiServices, 12, &Buffer);
  if (Status != EFI_SUCCESS) return Status;
  FillBytes(static_cast<volatile UINT8 *>(Buffer), 16);
  return EFI_SUCCESS;
}
