// SPDX-License-Identifier: BSD-2-Clause
// A UEFI application that ends through Exit with a status of its own and
// never returns from its entry point.
#include "Uefi/UefiSpec.h"

extern "C" EFI_STATUS EFIAPI ExitAppEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  SystemTable->BootServices->Exit(ImageHandle, EFI_BUFFER_TOO_SMALL, 0, nullptr);
  for (;;) {
  }
}
