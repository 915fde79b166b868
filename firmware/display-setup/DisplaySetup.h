// SPDX-License-Identifier: BSD-2-Clause
// The display setup driver's entry, unload and module state: the firmware
// tables kept from the entry, the HII protocols, the driver's device path and
// configuration access instance, and the GOP notification.
#pragma once

#include "Protocol/DevicePath.h"
#include "Protocol/HiiConfigAccess.h"
#include "Protocol/HiiConfigRouting.h"
#include "Protocol/HiiDatabase.h"
#include "Protocol/HiiString.h"
#include "Protocol/PlatformConfigDatabase.h"
#include "Uefi/Uefi.h"

// The driver's identity: vendor GUID of its device path, GUID of its package
// list.
#define DISPLAY_SETUP_DRIVER_GUID                                                  \
  {                                                                                \
    0xD9DCC5DF, 0x4007, 0x435E, { 0x90, 0x98, 0x89, 0x70, 0x93, 0x55, 0x04, 0xB2 } \
  }
extern const EFI_GUID DisplaySetupDriverGuid;

// Configuration database tokens of the graphics console's preferred mode.
#define PCD_CONSOLE_HORIZONTAL_RESOLUTION_TOKEN 34
#define PCD_CONSOLE_VERTICAL_RESOLUTION_TOKEN 35

// One hardware vendor node and the end node.
#pragma pack(push, 1)
struct DisplaySetupDevicePath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(DisplaySetupDevicePath) == 24);
static_assert(offsetof(DisplaySetupDevicePath, End) == 20);

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

extern EFI_HII_STRING_PROTOCOL *mHiiString;
extern EFI_HII_DATABASE_PROTOCOL *mHiiDatabase;
extern EFI_HII_CONFIG_ROUTING_PROTOCOL *mHiiConfigRouting;
extern PLATFORM_CONFIG_DATABASE_PROTOCOL *mPcd;

extern const DisplaySetupDevicePath mDriverDevicePath;
extern EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccessInstance;
extern EFI_HII_HANDLE mPackageListHandle;
extern EFI_EVENT mGopEvent;
extern VOID *mGopRegistration;

extern "C" EFI_STATUS EFIAPI DisplaySetupDriverEntry(IN EFI_HANDLE ImageHandle,
                                                     IN EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI DisplaySetupUnload(IN EFI_HANDLE ImageHandle);

// Applies the stored preference to tokens 34 and 35.
VOID ExecutePlatformConfig();
