// SPDX-License-Identifier: BSD-2-Clause
// Reading and writing the stored preference. The variable's size decides what
// the read reports: a full record sets CONFIG_ELEMENT_RESOLUTION, a longer one
// also CONFIG_ELEMENT_TRUNCATED, a shorter one fills the record from the start
// and leaves the resolution absent.
#include "PlatformConfig.h"

#include "Debug.h"
#include "DisplaySetup.h"
#include "Memory.h"

const EFI_GUID PlatformConfigGuid = PLATFORM_CONFIG_GUID;

namespace {

CHAR16 *VariableName() { return const_cast<CHAR16 *>(PLATFORM_CONFIG_VARIABLE_NAME); }
EFI_GUID *VariableGuid() { return const_cast<EFI_GUID *>(&PlatformConfigGuid); }

// The variable's data in new pool (*Value NULL for a variable of 0 bytes) and
// its size. Any failure leaves nothing allocated.
EFI_STATUS GetVariableData(OUT VOID **Value, OUT UINTN *Size) {
  UINTN DataSize = 0;
  EFI_STATUS Status = gRT->GetVariable(VariableName(), VariableGuid(), NULL, &DataSize, NULL);
  if (Status == EFI_SUCCESS) {
    // The size query succeeds only for a variable that holds no data.
    *Value = NULL;
    *Size = 0;
    return EFI_SUCCESS;
  }
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  *Value = AllocatePoolBytes(DataSize);
  ASSERT(*Value != NULL);
  if (*Value == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable(VariableName(), VariableGuid(), NULL, &DataSize, *Value);
  if (EFI_ERROR(Status)) {
    gBS->FreePool(*Value);
    *Value = NULL;
    return Status;
  }
  *Size = DataSize;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ReadPlatformConfig(OUT PlatformConfigRecord *Record, OUT UINT64 *PresentElements) {
  VOID *Data = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = GetVariableData(&Data, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  *PresentElements = 0;
  if (Size > sizeof(PlatformConfigRecord)) {
    CopyBytes(Record, Data, sizeof(PlatformConfigRecord));
    *PresentElements |= CONFIG_ELEMENT_TRUNCATED | CONFIG_ELEMENT_RESOLUTION;
  } else {
    CopyBytes(Record, Data, Size);
    ZeroBytes(reinterpret_cast<UINT8 *>(Record) + Size, sizeof(PlatformConfigRecord) - Size);
    if (Size == sizeof(PlatformConfigRecord)) {
      *PresentElements |= CONFIG_ELEMENT_RESOLUTION;
    }
  }

  if (Data != NULL) {
    gBS->FreePool(Data);
  }
  return EFI_SUCCESS;
}

EFI_STATUS WritePlatformConfig(IN const PlatformConfigRecord *Record) {
  PlatformConfigRecord Stored;
  ZeroBytes(&Stored, sizeof(Stored));
  Stored.HorizontalResolution = Record->HorizontalResolution;
  Stored.VerticalResolution = Record->VerticalResolution;
  return gRT->SetVariable(VariableName(), VariableGuid(), PLATFORM_CONFIG_ATTRIBUTES,
                          sizeof(Stored), &Stored);
}
