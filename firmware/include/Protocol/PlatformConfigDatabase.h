// SPDX-License-Identifier: BSD-2-Clause
// The platform configuration database protocol: dynamic configuration entries
// by token number (and, in the Ex forms, by token space GUID). Its function
// table is fixed by position; the display setup driver uses only Set32, the
// eighteenth entry (index 17), to set a dynamic 32-bit entry.
#pragma once

#include "Base.h"

// Describes a table of functions that read, write, watch and list configuration entries. Getters
// and setters come in one form per value width, first by token number alone and then, as the Ex
// forms, by GUID and token number. Callers reach a function by its offset, so an entry added,
// removed or moved shifts the ones behind it and breaks binaries built against the old layout. The
// name array at the end runs in the same order as the table, so the two are changed together.
#define PLATFORM_CONFIG_DATABASE_PROTOCOL_GUID                                     \
  {                                                                                \
    0x11B34006, 0xD85B, 0x4D0A, { 0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7 } \
  }

// It returns nothing, so a callback has no status with which to refuse a change.
typedef VOID(EFIAPI *PCD_CALLBACK)(CONST EFI_GUID *CallBackGuid, UINTN CallBackToken,
                                   VOID *TokenData, UINTN TokenDataSize);

typedef VOID(EFIAPI *PCD_SET_SKU)(UINTN SkuId);
// The getters return the value itself and have no status, so a caller cannot tell a bad token
// number from the result. The width called must be the width of the entry.
typedef UINT8(EFIAPI *PCD_GET8)(UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_GET16)(UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_GET32)(UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_GET64)(UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_GET_POINTER)(UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_GET_BOOLEAN)(UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_GET_SIZE)(UINTN TokenNumber);
// A token number in the Ex forms has meaning only within the token space that Guid names; the same
// number may stand for another entry under another GUID.
typedef UINT8(EFIAPI *PCD_GET_EX_8)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_GET_EX_16)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_GET_EX_32)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_GET_EX_64)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_GET_EX_POINTER)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_GET_EX_BOOLEAN)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_GET_EX_SIZE)(CONST EFI_GUID *Guid, UINTN TokenNumber);
// Unlike the getters, the setters return a status, which is the caller's only sign that a value
// was not stored.
typedef EFI_STATUS(EFIAPI *PCD_SET8)(UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET16)(UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET32)(UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET64)(UINTN TokenNumber, UINT64 Value);
// SizeOfBuffer is a pointer because it works both ways: when the size is too large for the entry,
// the largest size allowed comes back in it.
typedef EFI_STATUS(EFIAPI *PCD_SET_POINTER)(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_SET_BOOLEAN)(UINTN TokenNumber, BOOLEAN Value);
typedef EFI_STATUS(EFIAPI *PCD_SET_EX_8)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET_EX_16)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET_EX_32)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET_EX_64)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET_EX_POINTER)(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                               UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_SET_EX_BOOLEAN)(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                               BOOLEAN Value);
typedef EFI_STATUS(EFIAPI *PCD_CALLBACK_ONSET)(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                               PCD_CALLBACK CallBackFunction);
// Takes the same GUID, token and function as the registration, since these together identify it.
typedef EFI_STATUS(EFIAPI *PCD_CANCEL_CALLBACK)(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                                PCD_CALLBACK CallBackFunction);
// A walk starts with *TokenNumber at 0, and each successful call replaces it with the next token
// number.
typedef EFI_STATUS(EFIAPI *PCD_GET_NEXT_TOKEN)(CONST EFI_GUID *Guid, UINTN *TokenNumber);
// The walk over token spaces starts with *Guid null; the call changes the caller's pointer, hence
// the double indirection.
typedef EFI_STATUS(EFIAPI *PCD_GET_NEXT_TOKENSPACE)(CONST EFI_GUID **Guid);

struct PLATFORM_CONFIG_DATABASE_PROTOCOL {
  PCD_SET_SKU SetSku;
  PCD_GET8 Get8;
  PCD_GET16 Get16;
  PCD_GET32 Get32;
  PCD_GET64 Get64;
  PCD_GET_POINTER GetPtr;
  PCD_GET_BOOLEAN GetBool;
  PCD_GET_SIZE GetSize;
  PCD_GET_EX_8 Get8Ex;
  PCD_GET_EX_16 Get16Ex;
  PCD_GET_EX_32 Get32Ex;
  PCD_GET_EX_64 Get64Ex;
  PCD_GET_EX_POINTER GetPtrEx;
  PCD_GET_EX_BOOLEAN GetBoolEx;
  PCD_GET_EX_SIZE GetSizeEx;
  PCD_SET8 Set8;
  PCD_SET16 Set16;
  // SetSku takes index 0, the plain getters 1 to 7, the Ex getters 8 to 14, then Set8 15 and Set16
  // 16, so this is index 17 at byte 136.
  PCD_SET32 Set32;
  PCD_SET64 Set64;
  PCD_SET_POINTER SetPtr;
  PCD_SET_BOOLEAN SetBool;
  PCD_SET_EX_8 Set8Ex;
  PCD_SET_EX_16 Set16Ex;
  PCD_SET_EX_32 Set32Ex;
  PCD_SET_EX_64 Set64Ex;
  PCD_SET_EX_POINTER SetPtrEx;
  PCD_SET_EX_BOOLEAN SetBoolEx;
  PCD_CALLBACK_ONSET CallbackOnSet;
  PCD_CANCEL_CALLBACK CancelCallback;
  PCD_GET_NEXT_TOKEN GetNextToken;
  PCD_GET_NEXT_TOKENSPACE GetNextTokenSpace;
};
static_assert(sizeof(PLATFORM_CONFIG_DATABASE_PROTOCOL) == 31 * 8);
static_assert(offsetof(PLATFORM_CONFIG_DATABASE_PROTOCOL, Set32) == 17 * 8);

// Names of the table's entries by index, for tools that report a call.
// clang-format off
inline constexpr const char *kPlatformConfigDatabaseEntryNames[] = {
    "SetSku", "Get8", "Get16", "Get32", "Get64", "GetPtr",
    "GetBool", "GetSize", "Get8Ex", "Get16Ex", "Get32Ex", "Get64Ex",
    "GetPtrEx", "GetBoolEx", "GetSizeEx", "Set8", "Set16", "Set32",
    "Set64", "SetPtr", "SetBool", "Set8Ex", "Set16Ex", "Set32Ex",
    "Set64Ex", "SetPtrEx", "SetBoolEx", "CallbackOnSet", "CancelCallback", "GetNextToken",
    "GetNextTokenSpace",
};
// clang-format on
static_assert(sizeof(kPlatformConfigDatabaseEntryNames) / sizeof(const char *) == 31);
