// SPDX-License-Identifier: BSD-2-Clause
// HII configuration routing, which U-Boot does not have: ExtractConfig and
// RouteConfig hand a configuration string to the driver whose storage its
// header names (the device path on the driver's handle, and the GUID and
// NAME of a varstore in the forms the HII layer keeps for that handle);
// BlockToConfig and ConfigToBlock convert between a driver's block and the
// text (ConfigText.h). One storage per string: a string that holds several
// configurations ("&GUID=" further on) is not split.
#include "ConfigText.h"
#include "DebugLine.h"
#include "FormWalk.h"
#include "Platform.h"

namespace {

// Whether the forms registered for Handle have a varstore the header names;
// true when the HII layer holds no forms for it (the path alone decides).
bool VarStoreNamed(EFI_HANDLE Handle, const ConfigHeaderView &Header, const UINT8 *Path,
                   UINTN PathSize) {
  UINTN Count;
  const FormsRecord *Records = HiiLayerRecords(&Count);
  bool Known = false;
  for (UINTN I = 0; I < Count; ++I) {
    if (Records[I].DriverHandle != Handle) continue;
    Known = true;
    static FormSetView View;  // too large for the stack
    if (ReadFormSet(Records[I].Forms, Records[I].FormsSize, &View).Error != FormWalkError::None)
      continue;
    CHAR16 Name[sizeof(View.VarStoreName)];
    UINTN K = 0;
    for (; View.VarStoreName[K] != '\0'; ++K) Name[K] = static_cast<CHAR16>(View.VarStoreName[K]);
    Name[K] = u'\0';
    if (ConfigHeaderMatches(Header, View.VarStoreGuid, Name, Path, PathSize)) return true;
  }
  return !Known && ConfigHeaderPathIs(Header, Path, PathSize);
}

// The configuration access protocol of the driver whose storage Text names.
EFI_HII_CONFIG_ACCESS_PROTOCOL *FindStorageOwner(const CHAR16 *Text) {
  ConfigHeaderView Header;
  ParseConfigHeader(Text, &Header);
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gPlatformBS->LocateHandleBuffer(ByProtocol, &gConfigAccessGuid, nullptr, &Count,
                                                &Handles)))
    return nullptr;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Owner = nullptr;
  for (UINTN I = 0; I < Count && Owner == nullptr; ++I) {
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    void *Access = nullptr;
    if (EFI_ERROR(gPlatformBS->HandleProtocol(Handles[I], &gDevicePathGuid,
                                              reinterpret_cast<void **>(&Path))) ||
        EFI_ERROR(gPlatformBS->HandleProtocol(Handles[I], &gConfigAccessGuid, &Access)))
      continue;
    if (VarStoreNamed(Handles[I], Header, reinterpret_cast<const UINT8 *>(Path),
                      DevicePathSize(Path)))
      Owner = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Access);
  }
  gPlatformBS->FreePool(Handles);
  return Owner;
}

// The driver a configuration string goes to: EFI_INVALID_PARAMETER for a
// string without a header, EFI_NOT_FOUND when no driver has its storage.
EFI_STATUS RouteTarget(const CHAR16 *Text, const char *Caller, EFI_HII_CONFIG_ACCESS_PROTOCOL **Owner) {
  ConfigHeaderView Header;
  if (!ParseConfigHeader(Text, &Header)) return EFI_INVALID_PARAMETER;
  *Owner = FindStorageOwner(Text);
  if (*Owner != nullptr) return EFI_SUCCESS;
  (Line() << "shim: routing: no driver has the storage that " << Caller << " names").Send();
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI ExtractConfig(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *, CONST EFI_STRING Request,
                                EFI_STRING *Progress, EFI_STRING *Results) {
  if (Request == nullptr || Progress == nullptr || Results == nullptr)
    return EFI_INVALID_PARAMETER;
  *Progress = Request;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Owner;
  EFI_STATUS Status = RouteTarget(Request, "ExtractConfig", &Owner);
  return EFI_ERROR(Status) ? Status : Owner->ExtractConfig(Owner, Request, Progress, Results);
}

EFI_STATUS EFIAPI RouteConfig(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *,
                              CONST EFI_STRING Configuration, EFI_STRING *Progress) {
  if (Configuration == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Configuration;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Owner;
  EFI_STATUS Status = RouteTarget(Configuration, "RouteConfig", &Owner);
  return EFI_ERROR(Status) ? Status : Owner->RouteConfig(Owner, Configuration, Progress);
}

EFI_STATUS EFIAPI BlockToConfig(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *,
                                CONST EFI_STRING ConfigRequest, CONST UINT8 *Block,
                                CONST UINTN BlockSize, EFI_STRING *Config, EFI_STRING *Progress) {
  if (ConfigRequest == nullptr || Block == nullptr || Config == nullptr || Progress == nullptr)
    return EFI_INVALID_PARAMETER;
  UINTN Length = 0;
  ConfigTextResult R = BlockToConfigText(ConfigRequest, Block, BlockSize, nullptr, &Length);
  *Progress = ConfigRequest + R.Progress;
  if (EFI_ERROR(R.Status)) return R.Status;
  auto *Text = static_cast<CHAR16 *>(PoolAllocate((Length + 1) * sizeof(CHAR16)));
  if (Text == nullptr) return EFI_OUT_OF_RESOURCES;
  R = BlockToConfigText(ConfigRequest, Block, BlockSize, Text, &Length);
  if (EFI_ERROR(R.Status)) {
    PoolFree(Text);
    return R.Status;
  }
  *Config = Text;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConfigToBlock(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *,
                                CONST EFI_STRING ConfigResp, UINT8 *Block, UINTN *BlockSize,
                                EFI_STRING *Progress) {
  if (ConfigResp == nullptr || Block == nullptr || BlockSize == nullptr || Progress == nullptr)
    return EFI_INVALID_PARAMETER;
  ConfigTextResult R = ConfigToBlockText(ConfigResp, Block, BlockSize);
  *Progress = ConfigResp + R.Progress;
  return R.Status;
}

EFI_STATUS EFIAPI ExportConfig(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *, EFI_STRING *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetAltConfig(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *, CONST EFI_STRING,
                               CONST EFI_GUID *, CONST EFI_STRING,
                               CONST EFI_DEVICE_PATH_PROTOCOL *, CONST UINT16 *, EFI_STRING *) {
  return EFI_UNSUPPORTED;
}

EFI_HII_CONFIG_ROUTING_PROTOCOL mRouting = {ExtractConfig, ExportConfig,  RouteConfig,
                                            BlockToConfig, ConfigToBlock, GetAltConfig};

}  // namespace

EFI_STATUS InstallConfigRouting() {
  EFI_HANDLE Handle = nullptr;
  return gPlatformBS->InstallProtocolInterface(&Handle, &gConfigRoutingGuid, EFI_NATIVE_INTERFACE,
                                               &mRouting);
}
