// SPDX-License-Identifier: BSD-2-Clause
// Applying the stored preference to the graphics console's two dynamic
// configuration database entries, early in every boot.
#include "Debug.h"
#include "DisplaySetup.h"
#include "PlatformConfig.h"

PLATFORM_CONFIG_DATABASE_PROTOCOL *mPcd;

namespace {

const EFI_GUID mPlatformConfigDatabaseProtocolGuid = PLATFORM_CONFIG_DATABASE_PROTOCOL_GUID;

// Sets a dynamic 32-bit entry; the database protocol is looked up on first use
// and kept.
RETURN_STATUS PcdSet32(UINTN TokenNumber, UINT32 Value) {
  if (mPcd == NULL) {
    EFI_STATUS Status =
        gBS->LocateProtocol(const_cast<EFI_GUID *>(&mPlatformConfigDatabaseProtocolGuid), NULL,
                            reinterpret_cast<VOID **>(&mPcd));
    ASSERT_EFI_ERROR(Status);
    ASSERT(mPcd != NULL);
    if (mPcd == NULL) {
      return EFI_NOT_FOUND;
    }
  }
  return mPcd->Set32(TokenNumber, Value);
}

}  // namespace

VOID ExecutePlatformConfig() {
  PlatformConfigRecord Record;
  UINT64 PresentElements;
  EFI_STATUS Status = ReadPlatformConfig(&Record, &PresentElements);
  if (EFI_ERROR(Status)) {
    // No variable means that no preference was ever stored.
    DEBUG((Status == EFI_NOT_FOUND ? DEBUG_LEVEL_VERBOSE : DEBUG_LEVEL_ERROR,
           "%a: failed to load platform config: %r\n", __func__, Status));
    return;
  }
  if ((PresentElements & CONFIG_ELEMENT_RESOLUTION) == 0) {
    return;
  }

  RETURN_STATUS PcdStatus =
      PcdSet32(PCD_CONSOLE_HORIZONTAL_RESOLUTION_TOKEN, Record.HorizontalResolution);
  ASSERT_RETURN_ERROR(PcdStatus);
  PcdStatus = PcdSet32(PCD_CONSOLE_VERTICAL_RESOLUTION_TOKEN, Record.VerticalResolution);
  ASSERT_RETURN_ERROR(PcdStatus);
}
