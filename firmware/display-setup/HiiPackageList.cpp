// SPDX-License-Identifier: BSD-2-Clause
// The driver's package list: assembling and registering it, removing it,
// strings in every language, and the form edit that inserts run-time opcodes
// after a label. Every HII call goes through the module's database and string
// protocol pointers, located once by the entry.
#include "HiiPackageList.h"

#include <stdarg.h>

#include "Debug.h"
#include "DisplaySetup.h"
#include "Memory.h"

namespace {

// An end package is only its 4-byte header: a 3-byte little-endian length of 4, then the type.
// AddPackageList puts it behind the last real package to close the list.
const UINT8 mEndPackage[EFI_HII_PACKAGE_END_SIZE] = {0x04, 0x00, 0x00, EFI_HII_PACKAGE_END};

// The six characters that begin the tags of languages meant for machines, not
// for people ("x-UEFI-ns" and the like); no text goes into them.
const CHAR8 mMachineLanguagePrefix[] = "x-UEFI";

// The comparison is case-sensitive and stops at the first difference. A tag shorter than the
// prefix differs at its terminator, so nothing past its end is read. "en-US" fails on its first
// character.
BOOLEAN IsMachineLanguage(const CHAR8 *Language) {
  for (UINTN i = 0; i < sizeof(mMachineLanguagePrefix) - 1; i++) {
    if (Language[i] != mMachineLanguagePrefix[i]) {
      return FALSE;
    }
  }
  return TRUE;
}

// The package length is a 24-bit little-endian field, so 0x1234 is stored as 34 12 00. Byte 3
// holds the package type and must stay as it was copied.
void StorePackageLength(UINT8 *Package, UINTN Length) {
  Package[0] = (UINT8)Length;
  Package[1] = (UINT8)(Length >> 8);
  Package[2] = (UINT8)(Length >> 16);
}

// Copies one forms package into Edited with NewOpCodes inserted after the
// first opcode that equals NewOpCodes' first one inside form FormId of form
// set FormSetGuid. TRUE when the package was edited; *EditedLength is then
// the new package's length. A package whose opcodes do not walk cleanly (an
// opcode of length 0, or one that runs past the package) is not edited.
BOOLEAN EditFormsPackage(const UINT8 *Package, UINTN PackageLength, const EFI_GUID *FormSetGuid,
                         EFI_FORM_ID FormId, const OpCodeBuffer *NewOpCodes, UINT8 *Edited,
                         UINTN *EditedLength) {
  // A whole opcode header must be there before its length byte at Data[1] can be read.
  if (NewOpCodes->Used < sizeof(EFI_IFR_OP_HEADER)) {
    return FALSE;
  }
  // The mask drops the scope bit, which shares the byte with the length.
  UINTN MatchLength = NewOpCodes->Data[1] & EFI_IFR_LENGTH_MASK;
  if (MatchLength == 0 || MatchLength > NewOpCodes->Used) {
    return FALSE;
  }

  CopyBytes(Edited, Package, sizeof(EFI_HII_PACKAGE_HEADER));
  UINTN Out = sizeof(EFI_HII_PACKAGE_HEADER);
  BOOLEAN InFormSet = FALSE;
  BOOLEAN InForm = FALSE;
  for (UINTN At = sizeof(EFI_HII_PACKAGE_HEADER); At < PackageLength;) {
    const UINT8 *OpCode = Package + At;
    if (PackageLength - At < sizeof(EFI_IFR_OP_HEADER)) {
      return FALSE;
    }
    // A length byte of 0x86 means 6 bytes with the scope bit set. The checks below keep the walk
    // advancing and inside the package.
    UINTN Length = OpCode[1] & EFI_IFR_LENGTH_MASK;
    if (Length == 0 || Length > PackageLength - At) {
      return FALSE;
    }
    // The opcode is copied before it is compared, so a matching label stays in the form and the
    // new opcodes land behind it.
    CopyBytes(Edited + Out, OpCode, Length);
    Out += Length;

    if (OpCode[0] == EFI_IFR_FORM_SET_OP) {
      // Each form set opcode sets or clears this again. The length test comes first so that a
      // short opcode is not read as if it held a GUID.
      InFormSet = Length >= offsetof(EFI_IFR_FORM_SET, Guid) + sizeof(EFI_GUID) &&
                  GuidEqual(reinterpret_cast<const EFI_GUID *>(OpCode + 2), FormSetGuid);
    } else if (OpCode[0] == EFI_IFR_FORM_OP || OpCode[0] == EFI_IFR_FORM_MAP_OP) {
      // Both kinds of form opcode carry the form ID directly after the header, so one read at
      // offset 2 serves both.
      InForm = Length >= offsetof(EFI_IFR_FORM, FormId) + sizeof(EFI_FORM_ID) &&
               LoadU16(OpCode + 2) == FormId;
    }

    if (InFormSet && InForm && Length == MatchLength &&
        CompareBytes(OpCode, NewOpCodes->Data, MatchLength) == 0) {
      // The label is already in the output and is left out here: with 60 bytes used and a 21-byte
      // label, 39 bytes are inserted.
      UINTN Inserted = NewOpCodes->Used - MatchLength;
      CopyBytes(Edited + Out, NewOpCodes->Data + MatchLength, Inserted);
      Out += Inserted;
      // Everything behind the label is copied as it stands without being walked, so only the first
      // match receives the opcodes.
      UINTN Rest = PackageLength - (At + Length);
      CopyBytes(Edited + Out, OpCode + Length, Rest);
      Out += Rest;
      // The header copied at the start still holds the old length.
      StorePackageLength(Edited, Out);
      *EditedLength = Out;
      return TRUE;
    }
    At += Length;
  }
  // Edited may be partly filled by now; the caller then copies the original package instead.
  return FALSE;
}

}  // namespace

// The arguments are walked twice, first to size the list and then to fill it, so the arrays must
// not change in between. The assembled list is temporary and is freed whether or not the
// registration succeeds.
EFI_HII_HANDLE AddPackageList(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...) {
  va_list Arrays;
  UINTN PackagesSize = 0;
  va_start(Arrays, DeviceHandle);
  for (const UINT8 *Array = va_arg(Arrays, const UINT8 *); Array != NULL;
       Array = va_arg(Arrays, const UINT8 *)) {
    // The leading length counts its own 4 bytes: an array that states 100 contributes 96 bytes of
    // package.
    PackagesSize += LoadU32(Array) - sizeof(UINT32);
  }
  va_end(Arrays);
  if (PackagesSize == 0) {
    return NULL;
  }

  // The header's length field covers the whole list, including the list header and the end
  // package.
  UINTN ListLength = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + PackagesSize + EFI_HII_PACKAGE_END_SIZE;
  auto *List = static_cast<EFI_HII_PACKAGE_LIST_HEADER *>(AllocateZeroedPool(ListLength));
  if (List == NULL) {
    return NULL;
  }
  GuidCopy(&List->PackageListGuid, PackageListGuid);
  List->PackageLength = (UINT32)ListLength;

  UINT8 *Out = reinterpret_cast<UINT8 *>(List + 1);
  va_start(Arrays, DeviceHandle);
  for (const UINT8 *Array = va_arg(Arrays, const UINT8 *); Array != NULL;
       Array = va_arg(Arrays, const UINT8 *)) {
    UINTN Size = LoadU32(Array) - sizeof(UINT32);
    CopyBytes(Out, Array + sizeof(UINT32), Size);
    Out += Size;
  }
  va_end(Arrays);
  CopyBytes(Out, mEndPackage, sizeof(mEndPackage));

  EFI_HII_HANDLE Handle = NULL;
  EFI_STATUS Status = mHiiDatabase->NewPackageList(mHiiDatabase, List, DeviceHandle, &Handle);
  if (EFI_ERROR(Status)) {
    Handle = NULL;
  }
  gBS->FreePool(List);
  return Handle;
}

void RemoveDriverPackages(EFI_HII_HANDLE HiiHandle) {
  ASSERT(HiiHandle != NULL);
  if (HiiHandle == NULL) {
    return;
  }
  EFI_STATUS Status = mHiiDatabase->RemovePackageList(mHiiDatabase, HiiHandle);
  ASSERT_EFI_ERROR(Status);
}

CHAR8 *GetSupportedLanguages(EFI_HII_HANDLE HiiHandle) {
  ASSERT(HiiHandle != NULL);
  if (HiiHandle == NULL) {
    return NULL;
  }
  // The first call offers 0 bytes and only asks for the size; Scratch gives it a valid address to
  // pass.
  CHAR8 Scratch;
  UINTN Size = 0;
  EFI_STATUS Status = mHiiString->GetLanguages(mHiiString, HiiHandle, &Scratch, &Size);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  auto *Languages = static_cast<CHAR8 *>(AllocateZeroedPool(Size));
  if (Languages == NULL) {
    return NULL;
  }
  Status = mHiiString->GetLanguages(mHiiString, HiiHandle, Languages, &Size);
  if (EFI_ERROR(Status)) {
    gBS->FreePool(Languages);
    return NULL;
  }
  return Languages;
}

// Walks the language list in place, cutting it at each ";" to get one terminated tag at a time. A
// failure ends the walk and returns 0, but texts stored for earlier languages are not taken back.
EFI_STRING_ID SetStringInAllLanguages(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId,
                                      const CHAR16 *String) {
  ASSERT(HiiHandle != NULL);
  if (HiiHandle == NULL) {
    return 0;
  }
  CHAR8 *Languages = GetSupportedLanguages(HiiHandle);
  if (Languages == NULL) {
    return 0;
  }

  EFI_STRING Text = const_cast<EFI_STRING>(String);
  // This starts as an error so that a list without a usable language returns 0 even when the
  // caller passed an existing ID.
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  for (CHAR8 *Language = Languages; *Language != 0;) {
    CHAR8 *End = Language;
    while (*End != 0 && *End != ';') {
      End++;
    }
    CHAR8 Separator = *End;
    *End = 0;
    BOOLEAN Skipped = IsMachineLanguage(Language);
    // The first usable language creates the string and fills in StringId, which sends later ones
    // to SetString. For "en-US;x-UEFI-ns;fr-FR" and ID 0, that is NewString for en-US, nothing for
    // the second tag and SetString for fr-FR.
    if (!Skipped && StringId == 0) {
      Status = mHiiString->NewString(mHiiString, HiiHandle, &StringId, Language, NULL, Text, NULL);
    } else if (!Skipped) {
      Status = mHiiString->SetString(mHiiString, HiiHandle, StringId, Language, Text, NULL);
    }
    *End = Separator;
    if (!Skipped && EFI_ERROR(Status)) {
      break;
    }
    // After the last tag this points at the terminator, which ends the loop.
    Language = Separator == 0 ? End : End + 1;
  }
  gBS->FreePool(Languages);

  if (EFI_ERROR(Status) || StringId == 0) {
    return 0;
  }
  return StringId;
}

// Exports the registered list, rebuilds it in Output with one forms package edited, and hands the
// result back to the database. Until that last call the registered list is untouched, so an
// earlier failure leaves the form as it was.
EFI_STATUS UpdateFormAtLabel(EFI_HII_HANDLE HiiHandle, const EFI_GUID *FormSetGuid,
                             EFI_FORM_ID FormId, const OpCodeBuffer *NewOpCodes) {
  ASSERT(HiiHandle != NULL);
  if (HiiHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  UINTN ExportedSize = 0;
  EFI_STATUS Status =
      mHiiDatabase->ExportPackageLists(mHiiDatabase, HiiHandle, &ExportedSize, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  auto *Exported = static_cast<UINT8 *>(AllocatePoolBytes(ExportedSize));
  if (Exported == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status =
      mHiiDatabase->ExportPackageLists(mHiiDatabase, HiiHandle, &ExportedSize,
                                       reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Exported));
  if (EFI_ERROR(Status)) {
    gBS->FreePool(Exported);
    return Status;
  }

  // At most one package grows, and by less than NewOpCodes->Used, so this size is enough for the
  // whole list in Output and for a single package in Scratch.
  UINTN WorkSize = ExportedSize + NewOpCodes->Used;
  auto *Output = static_cast<UINT8 *>(AllocateZeroedPool(WorkSize));
  auto *Scratch = Output == NULL ? NULL : static_cast<UINT8 *>(AllocateZeroedPool(WorkSize));
  // Scratch is also NULL when Output could not be allocated, so this one test covers both
  // failures.
  if (Scratch == NULL) {
    if (Output != NULL) {
      gBS->FreePool(Output);
    }
    gBS->FreePool(Exported);
    return EFI_OUT_OF_RESOURCES;
  }

  // The walk stays inside what was exported, whatever the header claims.
  UINTN ListLength = 0;
  if (ExportedSize >= sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
    ListLength = LoadU32(Exported + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
    CopyBytes(Output, Exported, sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  }
  if (ListLength > ExportedSize) {
    ListLength = ExportedSize;
  }

  BOOLEAN Edited = FALSE;
  BOOLEAN Malformed = FALSE;
  UINTN Out = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  for (UINTN At = sizeof(EFI_HII_PACKAGE_LIST_HEADER); At < ListLength;) {
    const UINT8 *Package = Exported + At;
    // Too few bytes left for a package header give length 0, which the check below rejects without
    // reading the header.
    UINTN PackageLength =
        ListLength - At < sizeof(EFI_HII_PACKAGE_HEADER) ? 0 : HiiPackageLength(Package);
    if (PackageLength < sizeof(EFI_HII_PACKAGE_HEADER) || PackageLength > ListLength - At) {
      // A package that cannot be walked past: the rest of the list could not
      // be copied, so the list is left as it is.
      Malformed = TRUE;
      break;
    }
    UINTN EditedLength = 0;
    // Once a package has been edited, the later ones are copied unchanged, even if they hold the
    // same label.
    if (!Edited && HiiPackageType(Package) == EFI_HII_PACKAGE_FORMS &&
        EditFormsPackage(Package, PackageLength, FormSetGuid, FormId, NewOpCodes, Scratch,
                         &EditedLength)) {
      CopyBytes(Output + Out, Scratch, EditedLength);
      Out += EditedLength;
      Edited = TRUE;
    } else {
      CopyBytes(Output + Out, Package, PackageLength);
      Out += PackageLength;
    }
    At += PackageLength;
  }

  // A list that broke off early is dropped even if the label was found, because Output then lacks
  // the remaining packages.
  if (!Edited || Malformed) {
    gBS->FreePool(Scratch);
    gBS->FreePool(Output);
    gBS->FreePool(Exported);
    return EFI_NOT_FOUND;
  }

  // The copied list header still states the exported length; Out includes the inserted opcodes.
  reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Output)->PackageLength = (UINT32)Out;
  Status = mHiiDatabase->UpdatePackageList(mHiiDatabase, HiiHandle,
                                           reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Output));
  gBS->FreePool(Scratch);
  gBS->FreePool(Output);
  gBS->FreePool(Exported);
  return Status;
}
