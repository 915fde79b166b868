// SPDX-License-Identifier: BSD-2-Clause
// The stored preference: the non-volatile variable "PlatformConfig" and the
// 8-byte record it holds. Reads accept stored data of any size, so records of
// an older or newer layout still load; writes always store exactly 8 bytes.
#pragma once

#include "Base.h"

// Vendor GUID of the variable; also the setup form set's and its varstore's.
#define PLATFORM_CONFIG_GUID                                                       \
  {                                                                                \
    0x7235C51C, 0x0C80, 0x4CAB, { 0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1 } \
  }
extern const EFI_GUID PlatformConfigGuid;

#define PLATFORM_CONFIG_VARIABLE_NAME u"PlatformConfig"
// EFI_VARIABLE_NON_VOLATILE | BOOTSERVICE_ACCESS | RUNTIME_ACCESS
#define PLATFORM_CONFIG_ATTRIBUTES 0x00000007U

#pragma pack(push, 1)
struct PlatformConfigRecord {
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
};
#pragma pack(pop)
static_assert(sizeof(PlatformConfigRecord) == 8);
static_assert(offsetof(PlatformConfigRecord, VerticalResolution) == 4);

// Bits of PresentElements. The resolution counts as present only when bit 0 is
// set; bit 63 says that bytes from 8 on were ignored.
#define CONFIG_ELEMENT_RESOLUTION 0x0000000000000001ULL
#define CONFIG_ELEMENT_TRUNCATED 0x8000000000000000ULL

// Reads the variable. On EFI_SUCCESS both outputs are written; on an error
// neither is touched (EFI_NOT_FOUND when nothing was ever stored).
EFI_STATUS ReadPlatformConfig(OUT PlatformConfigRecord *Record, OUT UINT64 *PresentElements);

// Replaces the variable with the 8-byte record; the SetVariable status.
EFI_STATUS WritePlatformConfig(IN const PlatformConfigRecord *Record);
