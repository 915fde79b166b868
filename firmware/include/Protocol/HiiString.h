// SPDX-License-Identifier: BSD-2-Clause
// EFI_HII_STRING_PROTOCOL: strings of a registered package list, by string ID
// and language.
#pragma once

#include "Base.h"
#include "Uefi/HiiPackages.h"

#define EFI_HII_STRING_PROTOCOL_GUID                                               \
  {                                                                                \
    0x0FD96974, 0x23AA, 0x4CDC, { 0xB9, 0xCB, 0x98, 0xD1, 0x77, 0x50, 0x32, 0x2A } \
  }

struct EFI_HII_STRING_PROTOCOL;

// Adds String in Language and gives its new ID (the list's next free one).
typedef EFI_STATUS(EFIAPI *EFI_HII_NEW_STRING)(CONST EFI_HII_STRING_PROTOCOL *This,
                                               EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId,
                                               CONST CHAR8 *Language, CONST CHAR16 *LanguageName,
                                               CONST EFI_STRING String,
                                               CONST EFI_FONT_INFO *StringFontInfo);
// *StringSize in bytes; too small gives EFI_BUFFER_TOO_SMALL with the size.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_STRING)(CONST EFI_HII_STRING_PROTOCOL *This,
                                               CONST CHAR8 *Language, EFI_HII_HANDLE PackageList,
                                               EFI_STRING_ID StringId, EFI_STRING String,
                                               UINTN *StringSize, EFI_FONT_INFO **StringFontInfo);
typedef EFI_STATUS(EFIAPI *EFI_HII_SET_STRING)(CONST EFI_HII_STRING_PROTOCOL *This,
                                               EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                               CONST CHAR8 *Language, CONST EFI_STRING String,
                                               CONST EFI_FONT_INFO *StringFontInfo);
// The list's languages as one ";"-separated NUL-terminated ASCII string;
// *LanguagesSize in bytes, the NUL included; too small gives
// EFI_BUFFER_TOO_SMALL with the size.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_LANGUAGES)(CONST EFI_HII_STRING_PROTOCOL *This,
                                                  EFI_HII_HANDLE PackageList, CHAR8 *Languages,
                                                  UINTN *LanguagesSize);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_2ND_LANGUAGES)(CONST EFI_HII_STRING_PROTOCOL *This,
                                                      EFI_HII_HANDLE PackageList,
                                                      CONST CHAR8 *PrimaryLanguage,
                                                      CHAR8 *SecondaryLanguages,
                                                      UINTN *SecondaryLanguagesSize);

struct EFI_HII_STRING_PROTOCOL {
  EFI_HII_NEW_STRING NewString;
  EFI_HII_GET_STRING GetString;
  EFI_HII_SET_STRING SetString;
  EFI_HII_GET_LANGUAGES GetLanguages;
  EFI_HII_GET_2ND_LANGUAGES GetSecondaryLanguages;
};
static_assert(sizeof(EFI_HII_STRING_PROTOCOL) == 40);
static_assert(offsetof(EFI_HII_STRING_PROTOCOL, GetString) == 8);
static_assert(offsetof(EFI_HII_STRING_PROTOCOL, SetString) == 16);
static_assert(offsetof(EFI_HII_STRING_PROTOCOL, GetLanguages) == 24);
