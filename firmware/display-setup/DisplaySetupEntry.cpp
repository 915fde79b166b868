// SPDX-License-Identifier: BSD-2-Clause
// The driver's entry point and unload function, and its module state. The
// entry applies the stored preference, publishes the device path, the
// configuration access protocol and the package list, and arms the GOP
// notification; the unload undoes what is still in place.
#include "DisplaySetup.h"

#include "ConfigAccess.h"
#include "Debug.h"
#include "HiiPackageList.h"
#include "Protocol/GraphicsOutput.h"
#include "Protocol/LoadedImage.h"
#include "SetupForm.h"
#include "SetupPackages.h"

const EFI_GUID DisplaySetupDriverGuid = DISPLAY_SETUP_DRIVER_GUID;

EFI_HANDLE gImageHandle;
EFI_SYSTEM_TABLE *gST;
EFI_RUNTIME_SERVICES *gRT;

EFI_HII_STRING_PROTOCOL *mHiiString;
EFI_HII_DATABASE_PROTOCOL *mHiiDatabase;
EFI_HII_CONFIG_ROUTING_PROTOCOL *mHiiConfigRouting;

const DisplaySetupDevicePath mDriverDevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
     DISPLAY_SETUP_DRIVER_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}},
};
EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccessInstance;
EFI_HII_HANDLE mPackageListHandle;
EFI_EVENT mGopEvent;
VOID *mGopRegistration;

namespace {

const EFI_GUID mHiiStringProtocolGuid = EFI_HII_STRING_PROTOCOL_GUID;
const EFI_GUID mHiiDatabaseProtocolGuid = EFI_HII_DATABASE_PROTOCOL_GUID;
const EFI_GUID mHiiConfigRoutingProtocolGuid = EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID;
const EFI_GUID mHiiConfigAccessProtocolGuid = EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID;
const EFI_GUID mDevicePathProtocolGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID mLoadedImageProtocolGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
const EFI_GUID mGraphicsOutputProtocolGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;

EFI_GUID *Guid(const EFI_GUID &Value) { return const_cast<EFI_GUID *>(&Value); }

VOID *DevicePathInterface() { return const_cast<DisplaySetupDevicePath *>(&mDriverDevicePath); }

EFI_STATUS InstallDriverProtocols(EFI_HANDLE *Handle) {
  return gBS->InstallMultipleProtocolInterfaces(
      Handle, Guid(mDevicePathProtocolGuid), DevicePathInterface(),
      Guid(mHiiConfigAccessProtocolGuid), &mConfigAccessInstance, NULL);
}

EFI_STATUS UninstallDriverProtocols(EFI_HANDLE Handle) {
  return gBS->UninstallMultipleProtocolInterfaces(
      Handle, Guid(mDevicePathProtocolGuid), DevicePathInterface(),
      Guid(mHiiConfigAccessProtocolGuid), &mConfigAccessInstance, NULL);
}

}  // namespace

EFI_STATUS EFIAPI DisplaySetupDriverEntry(IN EFI_HANDLE ImageHandle,
                                          IN EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  ASSERT(gImageHandle != NULL);
  gST = SystemTable;
  ASSERT(gST != NULL);
  gBS = gST->BootServices;
  ASSERT(gBS != NULL);
  gRT = gST->RuntimeServices;
  ASSERT(gRT != NULL);

  EFI_STATUS Status = gBS->LocateProtocol(Guid(mHiiStringProtocolGuid), NULL,
                                          reinterpret_cast<VOID **>(&mHiiString));
  ASSERT_EFI_ERROR(Status);
  Status = gBS->LocateProtocol(Guid(mHiiDatabaseProtocolGuid), NULL,
                               reinterpret_cast<VOID **>(&mHiiDatabase));
  ASSERT_EFI_ERROR(Status);
  Status = gBS->LocateProtocol(Guid(mHiiConfigRoutingProtocolGuid), NULL,
                               reinterpret_cast<VOID **>(&mHiiConfigRouting));
  ASSERT_EFI_ERROR(Status);

  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = NULL;
  Status = gBS->HandleProtocol(ImageHandle, Guid(mLoadedImageProtocolGuid),
                               reinterpret_cast<VOID **>(&LoadedImage));
  ASSERT_EFI_ERROR(Status);
  if (LoadedImage != NULL) {
    LoadedImage->Unload = DisplaySetupUnload;
  }

  ExecutePlatformConfig();

  mConfigAccessInstance.ExtractConfig = ExtractConfig;
  mConfigAccessInstance.RouteConfig = RouteConfig;
  mConfigAccessInstance.Callback = Callback;

  Status = InstallDriverProtocols(&gImageHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  mPackageListHandle = AddPackageList(&DisplaySetupDriverGuid, ImageHandle,
                                      DisplaySetupStrings.Bytes, DisplaySetupForms, NULL);
  if (mPackageListHandle == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
    goto UninstallProtocols;
  }

  Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnGopInstalled, NULL, &mGopEvent);
  if (EFI_ERROR(Status)) {
    goto RemovePackages;
  }

  Status =
      gBS->RegisterProtocolNotify(Guid(mGraphicsOutputProtocolGuid), mGopEvent, &mGopRegistration);
  if (EFI_ERROR(Status)) {
    gBS->CloseEvent(mGopEvent);
    mGopEvent = NULL;
    mGopRegistration = NULL;
    goto RemovePackages;
  }

  // The notify function runs once now and takes up any GOP the registration
  // already reports.
  Status = gBS->SignalEvent(mGopEvent);
  ASSERT_EFI_ERROR(Status);
  return EFI_SUCCESS;

RemovePackages:
  RemoveDriverPackages(mPackageListHandle);
  mPackageListHandle = NULL;
UninstallProtocols:
  UninstallDriverProtocols(ImageHandle);
  return Status;
}

EFI_STATUS EFIAPI DisplaySetupUnload(IN EFI_HANDLE ImageHandle) {
  // While the configuration access protocol is installed the browser can
  // still call into this image: if it cannot be removed, the driver stays
  // loaded and whole.
  EFI_STATUS Status = UninstallDriverProtocols(ImageHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  if (mGopEvent == NULL) {
    // The list was built and the event closed by the notify function.
    ASSERT(mGopModes != NULL);
    if (mGopModes != NULL) {
      gBS->FreePool(mGopModes);
    }
    mGopModes = NULL;
    mGopModeCount = 0;
  } else {
    // Still waiting for a GOP: closing the event also ends the registration.
    ASSERT(mGopModes == NULL);
    gBS->CloseEvent(mGopEvent);
    mGopEvent = NULL;
    mGopRegistration = NULL;
  }

  RemoveDriverPackages(mPackageListHandle);
  mPackageListHandle = NULL;
  return EFI_SUCCESS;
}
