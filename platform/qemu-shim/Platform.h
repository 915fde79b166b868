// SPDX-License-Identifier: BSD-2-Clause
// Shared by the platform layer's own files: the UEFI tables it was started
// with, the GUIDs it uses and pool helpers. Written against our UEFI
// definitions in firmware/include.
#pragma once

#include "Base.h"
#include "Protocol/DevicePath.h"
#include "Protocol/GraphicsOutput.h"
#include "Protocol/HiiConfigAccess.h"
#include "Protocol/HiiConfigRouting.h"
#include "Protocol/HiiDatabase.h"
#include "Protocol/HiiString.h"
#include "Protocol/LoadedImage.h"
#include "Protocol/PlatformConfigDatabase.h"
#include "Protocol/SimpleTextIn.h"
#include "Protocol/SimpleTextOut.h"
#include "Uefi/UefiSpec.h"

extern EFI_SYSTEM_TABLE *gPlatformST;
extern EFI_BOOT_SERVICES *gPlatformBS;
extern EFI_HANDLE gPlatformImage;

inline EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
inline EFI_GUID gConfigAccessGuid = EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID;
inline EFI_GUID gConfigRoutingGuid = EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID;
inline EFI_GUID gHiiDatabaseGuid = EFI_HII_DATABASE_PROTOCOL_GUID;
inline EFI_GUID gHiiStringGuid = EFI_HII_STRING_PROTOCOL_GUID;
inline EFI_GUID gPcdGuid = PLATFORM_CONFIG_DATABASE_PROTOCOL_GUID;
inline EFI_GUID gLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;

// Boot-services pool; null when out of pool.
void *PoolAllocate(UINTN Size);
void PoolFree(void *Buffer);
void CopyBytes(void *To, const void *From, UINTN Size);
bool SameBytes(const void *A, const void *B, UINTN Size);
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path);

// U-Boot's instance of a protocol and the handle it is on (the first that
// has it), so that a layer can be reinstalled over it.
EFI_STATUS FindUbootProtocol(EFI_GUID *Guid, EFI_HANDLE *Owner, void **Interface);

// Started by StartPlatformServices, in this order.
EFI_STATUS InstallPlatformPcd();
EFI_STATUS InstallConfigRouting();
EFI_STATUS InstallHiiLayer();

// The HII layer's record of a registered package list: U-Boot's handle, the
// driver's handle, and the forms packages that U-Boot could not keep
// (EFI_HII_PACKAGE_HEADER and body each, back to back; none when FormsSize
// is 0).
struct FormsRecord {
  EFI_HII_HANDLE Handle;
  EFI_HANDLE DriverHandle;
  EFI_GUID ListGuid;
  UINT8 *Forms;
  UINTN FormsSize;
  EFI_STRING_ID LastPackageString;  // the highest string ID its strings packages define
};
// The records in registration order; Count is set to how many there are.
const FormsRecord *HiiLayerRecords(UINTN *Count);
// The string protocol as drivers see it (the layer's, over U-Boot's).
EFI_HII_STRING_PROTOCOL *HiiStrings();
// Reinstalls the string layer over U-Boot's string protocol.
EFI_STATUS InstallStringLayer();
// Forgets the strings the layer added to a list (when it is removed).
void DropLayerStrings(EFI_HII_HANDLE Handle);
// The highest string ID that a package list's strings packages define (0
// when they use blocks the layer does not count).
EFI_STRING_ID LastStringId(const EFI_HII_PACKAGE_LIST_HEADER *List);
