// SPDX-License-Identifier: BSD-2-Clause
// The setup form's two build-time packages as constant byte arrays, each a
// UINT32 array length (counting itself) followed by one HII package, the form
// AddPackageList takes them in. The strings package is generated from its
// table at compile time; the forms package is written out opcode by opcode.
// Both are checked here at compile time: lengths, the opcode walk and its
// offsets, and the label that the run-time question is inserted after.
#pragma once

#include "Base.h"
#include "SetupForm.h"
#include "Uefi/HiiIfr.h"
#include "Uefi/HiiPackages.h"

namespace SetupPackages {

// Strings 1 to 10, in ID order, all in "en-US".
inline constexpr const CHAR16 *kStrings[] = {
    u"English",
    u"ZELVOR Platform Configuration",
    u"Change various ZELVOR platform settings.",
    u"ZELVOR Settings",
    u"Preferred Resolution at Next Boot",
    u"The preferred resolution of the Graphics Console at next boot. It might be unset, or even "
    u"invalid (hence ignored) wrt. the video RAM size.",
    u"Change Preferred Resolution for Next Boot",
    u"You can specify a new preference for the Graphics Console here. The list is filtered "
    u"against the video RAM size.",
    u"Commit Changes and Exit",
    u"Discard Changes and Exit",
};
inline constexpr UINTN kStringCount = sizeof(kStrings) / sizeof(kStrings[0]);
static_assert(kStringCount == STR_DISCARD_AND_EXIT);

inline constexpr char kLanguage[] = "en-US";
inline constexpr UINTN kStringHeaderSize =
    offsetof(EFI_HII_STRING_PACKAGE_HDR, Language) + sizeof(kLanguage);
static_assert(kStringHeaderSize == 52);

constexpr UINTN WideLength(const CHAR16 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  return Length;
}

// One EFI_HII_SIBT_STRING_UCS2 block per string, then EFI_HII_SIBT_END.
constexpr UINTN StringBlocksSize() {
  UINTN Size = 0;
  for (const CHAR16 *Text : kStrings) {
    Size += 1 + 2 * (WideLength(Text) + 1);
  }
  return Size + 1;
}

inline constexpr UINTN kStringPackageLength = kStringHeaderSize + StringBlocksSize();

struct StringsArray {
  UINT8 Bytes[4 + kStringPackageLength];
};

constexpr void PutU32(UINT8 *At, UINT32 Value) {
  for (UINTN i = 0; i < 4; i++) {
    At[i] = (UINT8)(Value >> (8 * i));
  }
}

constexpr StringsArray BuildStrings() {
  StringsArray Array{};
  UINT8 *Package = Array.Bytes + 4;
  PutU32(Array.Bytes, (UINT32)sizeof(Array.Bytes));
  PutU32(Package, (UINT32)kStringPackageLength | ((UINT32)EFI_HII_PACKAGE_STRINGS << 24));
  PutU32(Package + offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize), (UINT32)kStringHeaderSize);
  PutU32(Package + offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset),
         (UINT32)kStringHeaderSize);
  Package[offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName)] = STR_LANGUAGE_NAME;
  for (UINTN i = 0; i < sizeof(kLanguage); i++) {
    Package[offsetof(EFI_HII_STRING_PACKAGE_HDR, Language) + i] = (UINT8)kLanguage[i];
  }
  UINTN At = kStringHeaderSize;
  for (const CHAR16 *Text : kStrings) {
    Package[At++] = EFI_HII_SIBT_STRING_UCS2;
    for (UINTN i = 0; i <= WideLength(Text); i++) {
      Package[At++] = (UINT8)Text[i];
      Package[At++] = (UINT8)(Text[i] >> 8);
    }
  }
  Package[At++] = EFI_HII_SIBT_END;
  return Array;
}

// The forms package: form set, two default stores, the varstore, and the main
// form with the read-only current resolution, the label and the two actions.
// clang-format off
inline constexpr UINT8 kForms[] = {
    0xB2, 0x00, 0x00, 0x00,  // array length 178
    0xAE, 0x00, 0x00, 0x02,  // package: length 174, EFI_HII_PACKAGE_FORMS
    // 4: form set PlatformConfigGuid, title 2, help 3, one class GUID (platform setup)
    0x0E, 0xA7, 0x1C, 0xC5, 0x35, 0x72, 0x80, 0x0C, 0xAB, 0x4C, 0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63,
    0x04, 0xB1, 0x02, 0x00, 0x03, 0x00, 0x01, 0x71, 0x99, 0x03, 0x93, 0x45, 0x85, 0x04, 0x4B, 0xB4,
    0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E,
    // 43: default store, standard
    0x5C, 0x06, 0x00, 0x00, 0x00, 0x00,
    // 49: default store, manufacturing
    0x5C, 0x06, 0x00, 0x00, 0x01, 0x00,
    // 55: buffer varstore 1 "MainFormState", 36 bytes
    0x24, 0x24, 0x1C, 0xC5, 0x35, 0x72, 0x80, 0x0C, 0xAB, 0x4C, 0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63,
    0x04, 0xB1, 0x01, 0x00, 0x24, 0x00, 0x4D, 0x61, 0x69, 0x6E, 0x46, 0x6F, 0x72, 0x6D, 0x53, 0x74,
    0x61, 0x74, 0x65, 0x00,
    // 91: form 1, title 4
    0x01, 0x86, 0x01, 0x00, 0x04, 0x00,
    // 97: read-only string question 1 at offset 0 of varstore 1, at most 16 characters
    0x1C, 0x90, 0x05, 0x00, 0x06, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00,
    // 113: end of the string question
    0x29, 0x02,
    // 115: label RESOLUTION_LABEL
    0x5F, 0x15, 0x35, 0x17, 0x0B, 0x0F, 0xA0, 0x87, 0x93, 0x41, 0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF,
    0x48, 0xCE, 0x00, 0x01, 0x00,
    // 136: action 3 "Commit Changes and Exit", with callback
    0x0C, 0x8F, 0x09, 0x00, 0x09, 0x00, 0x03, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x04, 0x00, 0x00,
    // 151: end of the action
    0x29, 0x02,
    // 153: action 4 "Discard Changes and Exit", with callback
    0x0C, 0x8F, 0x0A, 0x00, 0x0A, 0x00, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x04, 0x00, 0x00,
    // 168: end of the action
    0x29, 0x02,
    // 170: end of the form
    0x29, 0x02,
    // 172: end of the form set
    0x29, 0x02,
};
// clang-format on

// Offsets in the package (after the array length) of every opcode, in order.
inline constexpr UINTN kFormOpCodeOffsets[] = {4,   43,  49,  55,  91,  97,  113,
                                               115, 136, 151, 153, 168, 170, 172};
inline constexpr UINTN kLabelOffset = 115;

constexpr UINT32 LoadArrayU32(const UINT8 *At) {
  return (UINT32)At[0] | ((UINT32)At[1] << 8) | ((UINT32)At[2] << 16) | ((UINT32)At[3] << 24);
}

// Walks the opcodes by their lengths: they must start at the listed offsets
// and end exactly at the end of the package.
constexpr bool FormOpCodesWalk() {
  const UINT8 *Package = kForms + 4;
  UINTN PackageLength = LoadArrayU32(Package) & 0xFFFFFF;
  UINTN At = 4;
  UINTN Index = 0;
  while (At < PackageLength) {
    if (Index >= sizeof(kFormOpCodeOffsets) / sizeof(kFormOpCodeOffsets[0]) ||
        kFormOpCodeOffsets[Index] != At) {
      return false;
    }
    UINTN Length = Package[At + 1] & EFI_IFR_LENGTH_MASK;
    if (Length == 0) {
      return false;
    }
    At += Length;
    Index++;
  }
  return At == PackageLength && Index == sizeof(kFormOpCodeOffsets) / sizeof(kFormOpCodeOffsets[0]);
}

// The build-time label must be the bytes that AppendLabel makes at run time.
constexpr bool FormLabelIsResolutionLabel() {
  constexpr EFI_GUID Guid = FORM_LABEL_GUID;
  const UINT8 *Label = kForms + 4 + kLabelOffset;
  if (Label[0] != EFI_IFR_GUID_OP || Label[1] != sizeof(FORM_LABEL_OP)) {
    return false;
  }
  if (LoadArrayU32(Label + 2) != Guid.Data1 || (UINT16)(Label[6] | (Label[7] << 8)) != Guid.Data2 ||
      (UINT16)(Label[8] | (Label[9] << 8)) != Guid.Data3) {
    return false;
  }
  for (UINTN i = 0; i < 8; i++) {
    if (Label[10 + i] != Guid.Data4[i]) {
      return false;
    }
  }
  return Label[18] == FORM_LABEL_EXTEND_OPCODE && Label[19] == (RESOLUTION_LABEL & 0xFF) &&
         Label[20] == (RESOLUTION_LABEL >> 8);
}

static_assert(sizeof(kForms) == 178);
static_assert(LoadArrayU32(kForms) == sizeof(kForms));
static_assert((LoadArrayU32(kForms + 4) & 0xFFFFFF) == sizeof(kForms) - 4);
static_assert(kForms[4 + 3] == EFI_HII_PACKAGE_FORMS);
static_assert(FormOpCodesWalk());
static_assert(FormLabelIsResolutionLabel());

// Walks the string blocks of a strings array: one UCS-2 block per string ID in
// order, each the text of that ID, then the end block as the package's last
// byte.
constexpr bool StringBlocksWalk(const StringsArray &Array) {
  const UINT8 *Package = Array.Bytes + 4;
  UINTN PackageLength = LoadArrayU32(Package) & 0xFFFFFF;
  if (LoadArrayU32(Package + offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize)) != 52 ||
      Package[offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName)] != STR_LANGUAGE_NAME) {
    return false;
  }
  UINTN At = LoadArrayU32(Package + offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset));
  for (const CHAR16 *Text : kStrings) {
    if (At >= PackageLength || Package[At++] != EFI_HII_SIBT_STRING_UCS2) {
      return false;
    }
    for (UINTN i = 0;; i++) {
      if (At + 2 > PackageLength) {
        return false;
      }
      CHAR16 Character = (CHAR16)(Package[At] | (Package[At + 1] << 8));
      At += 2;
      if (Character != Text[i]) {
        return false;
      }
      if (Character == 0) {
        break;
      }
    }
  }
  return At + 1 == PackageLength && Package[At] == EFI_HII_SIBT_END;
}

}  // namespace SetupPackages

// The arrays handed to AddPackageList: strings first, then forms.
inline constexpr SetupPackages::StringsArray DisplaySetupStrings = SetupPackages::BuildStrings();
inline constexpr const UINT8 *DisplaySetupForms = SetupPackages::kForms;

static_assert(SetupPackages::LoadArrayU32(DisplaySetupStrings.Bytes) ==
              sizeof(DisplaySetupStrings.Bytes));
static_assert(DisplaySetupStrings.Bytes[4 + 3] == EFI_HII_PACKAGE_STRINGS);
static_assert(SetupPackages::StringBlocksWalk(DisplaySetupStrings));
