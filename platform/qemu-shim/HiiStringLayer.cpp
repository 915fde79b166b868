// SPDX-License-Identifier: BSD-2-Clause
// The HII string protocol as drivers see it, over U-Boot's. The strings of a
// registered package list stay in U-Boot's database and are read through
// U-Boot's GetString; a string that a driver adds later to a list the HII
// layer keeps (NewString, and SetString of such a string) is kept here.
//
// Why: U-Boot's file open writes a few bytes past a small heap block of its
// own. Without added strings the block lands where the stray bytes hit free
// space; with U-Boot holding the driver's option texts ("640x480", ...) in
// small heap blocks between freed ones, the loader's file open landed right
// before such a string and cleared its block header, and U-Boot's heap then
// faulted on the UTF-16 text taken as list pointers (boot.no_kernel_in_root:
// the loader's Open of the missing kernel.elf, RCX = 0x0078003000300038,
// "800x"; in another layout the loader's font Open, on "en-US"). With the
// added strings kept here every boot test passes.
//
// One text per string for every language, as the display driver sets the
// same text in each; the languages are U-Boot's.
#include "DebugLine.h"
#include "Platform.h"

namespace {

struct AddedString {
  EFI_HII_HANDLE Handle;
  EFI_STRING_ID Id;
  CHAR16 *Text;
};
constexpr UINTN kMaxStrings = 128;
AddedString mAdded[kMaxStrings];
UINTN mAddedCount;

EFI_HII_STRING_PROTOCOL *mUboot;
EFI_HII_STRING_PROTOCOL mLayer;

const FormsRecord *Kept(EFI_HII_HANDLE Handle) {
  UINTN Count;
  const FormsRecord *Records = HiiLayerRecords(&Count);
  for (UINTN I = 0; I < Count; ++I) {
    if (Records[I].Handle == Handle && Records[I].LastPackageString != 0) return &Records[I];
  }
  return nullptr;
}

AddedString *Find(EFI_HII_HANDLE Handle, EFI_STRING_ID Id) {
  for (UINTN I = 0; I < mAddedCount; ++I) {
    if (mAdded[I].Handle == Handle && mAdded[I].Id == Id) return &mAdded[I];
  }
  return nullptr;
}

CHAR16 *Copy(const CHAR16 *Text) {
  UINTN Size = sizeof(CHAR16);
  for (const CHAR16 *P = Text; *P != u'\0'; ++P) Size += sizeof(CHAR16);
  auto *Out = static_cast<CHAR16 *>(PoolAllocate(Size));
  if (Out != nullptr) CopyBytes(Out, Text, Size);
  return Out;
}

EFI_STATUS EFIAPI NewString(CONST EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE Handle,
                            EFI_STRING_ID *Id, CONST CHAR8 *Language, CONST CHAR16 *LanguageName,
                            CONST EFI_STRING String, CONST EFI_FONT_INFO *Font) {
  const FormsRecord *R = Kept(Handle);
  if (R == nullptr) return mUboot->NewString(mUboot, Handle, Id, Language, LanguageName, String, Font);
  if (Id == nullptr || Language == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  if (mAddedCount == kMaxStrings) return EFI_OUT_OF_RESOURCES;
  EFI_STRING_ID Next = R->LastPackageString;
  for (UINTN I = 0; I < mAddedCount; ++I) {
    if (mAdded[I].Handle == Handle && mAdded[I].Id > Next) Next = mAdded[I].Id;
  }
  CHAR16 *Text = Copy(String);
  if (Text == nullptr) return EFI_OUT_OF_RESOURCES;
  mAdded[mAddedCount++] = {Handle, static_cast<EFI_STRING_ID>(Next + 1), Text};
  *Id = static_cast<EFI_STRING_ID>(Next + 1);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetString(CONST EFI_HII_STRING_PROTOCOL *, CONST CHAR8 *Language,
                            EFI_HII_HANDLE Handle, EFI_STRING_ID Id, EFI_STRING String,
                            UINTN *StringSize, EFI_FONT_INFO **Font) {
  AddedString *A = Find(Handle, Id);
  if (A == nullptr) return mUboot->GetString(mUboot, Language, Handle, Id, String, StringSize, Font);
  if (StringSize == nullptr) return EFI_INVALID_PARAMETER;
  UINTN Size = sizeof(CHAR16);
  for (const CHAR16 *P = A->Text; *P != u'\0'; ++P) Size += sizeof(CHAR16);
  if (*StringSize < Size) {
    *StringSize = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (String == nullptr) return EFI_INVALID_PARAMETER;
  CopyBytes(String, A->Text, Size);
  *StringSize = Size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetString(CONST EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE Handle,
                            EFI_STRING_ID Id, CONST CHAR8 *Language, CONST EFI_STRING String,
                            CONST EFI_FONT_INFO *Font) {
  AddedString *A = Find(Handle, Id);
  if (A == nullptr) return mUboot->SetString(mUboot, Handle, Id, Language, String, Font);
  if (String == nullptr) return EFI_INVALID_PARAMETER;
  CHAR16 *Text = Copy(String);
  if (Text == nullptr) return EFI_OUT_OF_RESOURCES;
  PoolFree(A->Text);
  A->Text = Text;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetLanguages(CONST EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE Handle,
                               CHAR8 *Languages, UINTN *Size) {
  return mUboot->GetLanguages(mUboot, Handle, Languages, Size);
}
EFI_STATUS EFIAPI GetSecondaryLanguages(CONST EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE Handle,
                                        CONST CHAR8 *Primary, CHAR8 *Secondary, UINTN *Size) {
  return mUboot->GetSecondaryLanguages(mUboot, Handle, Primary, Secondary, Size);
}

}  // namespace

EFI_STATUS InstallStringLayer() {
  EFI_HANDLE Owner;
  EFI_STATUS Status = FindUbootProtocol(&gHiiStringGuid, &Owner, reinterpret_cast<void **>(&mUboot));
  if (EFI_ERROR(Status)) return Status;
  mLayer = {NewString, GetString, SetString, GetLanguages, GetSecondaryLanguages};
  return gPlatformBS->ReinstallProtocolInterface(Owner, &gHiiStringGuid, mUboot, &mLayer);
}

EFI_HII_STRING_PROTOCOL *HiiStrings() { return &mLayer; }

void DropLayerStrings(EFI_HII_HANDLE Handle) {
  for (UINTN I = 0; I < mAddedCount;) {
    if (mAdded[I].Handle != Handle) {
      ++I;
      continue;
    }
    PoolFree(mAdded[I].Text);
    mAdded[I] = mAdded[--mAddedCount];
  }
}
