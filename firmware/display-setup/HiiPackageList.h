// SPDX-License-Identifier: BSD-2-Clause
// The driver's package list in the HII database: registering and removing it,
// creating a string in every language of it, and inserting run-time opcodes
// after a label of a registered form.
#pragma once

#include "Base.h"
#include "OpCodeBuffer.h"
#include "Uefi/HiiPackages.h"

// Registers a list of the given package arrays (each a UINT32 length that
// counts itself, then one package), NULL-terminated, in argument order; the
// handle, or NULL.
EFI_HII_HANDLE AddPackageList(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...);

void RemoveDriverPackages(EFI_HII_HANDLE HiiHandle);

// The list's languages, ";"-separated, in new pool that the caller frees; NULL
// on failure.
CHAR8 *GetSupportedLanguages(EFI_HII_HANDLE HiiHandle);

// Stores String under StringId (0: a new ID) in every language but the
// "x-UEFI" ones; the ID, or 0 on failure.
EFI_STRING_ID SetStringInAllLanguages(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId,
                                      const CHAR16 *String);

// Inserts the opcodes of NewOpCodes after its first opcode (a label) right
// after the identical label of form FormId of form set FormSetGuid.
EFI_STATUS UpdateFormAtLabel(EFI_HII_HANDLE HiiHandle, const EFI_GUID *FormSetGuid,
                             EFI_FORM_ID FormId, const OpCodeBuffer *NewOpCodes);
