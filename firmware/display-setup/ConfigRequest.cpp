// SPDX-License-Identifier: BSD-2-Clause
// Building the request for the whole form storage.
#include "ConfigRequest.h"

#include "DisplaySetup.h"
#include "Memory.h"
#include "PlatformConfig.h"
#include "SetupForm.h"

namespace {

// Recognises a request that carries only a header, extends it with an element covering the whole
// block, and maps a position in the extended string back to the caller's. The mapping works
// because the header is copied unchanged to the front, so offsets agree up to its end. Without a
// caller's request, WriteStorageConfigHeader supplies the header, run once to measure and once to
// write.
const CHAR16 mWholeBlockElement[] = u"&OFFSET=0000&WIDTH=0024";
// WIDTH is hexadecimal, so 0024 means 36 bytes; a change to the structure's size must be matched
// in the text above.
static_assert(sizeof(MainFormState) == 0x24);
const CHAR8 mStorageName[] = "MainFormState";
const CHAR8 mHexDigits[] = "0123456789abcdef";

UINTN WideLength(const CHAR16 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  return Length;
}

// Appends characters while there is room, always leaving room for the NUL.
struct WideWriter {
  CHAR16 *Buffer;
  UINTN Capacity;
  UINTN Length = 0;

  void Put(CHAR16 Character) {
    if (Buffer != NULL && Length + 1 < Capacity) {
      Buffer[Length] = Character;
      Buffer[Length + 1] = 0;
    }
    // Counts even when nothing is stored, so a NULL buffer yields the length the full text needs.
    Length++;
  }
  void Put(const CHAR8 *Text) {
    for (; *Text != 0; Text++) {
      Put((CHAR16)*Text);
    }
  }
  void PutHex(UINTN Value, UINTN Digits) {
    for (UINTN Digit = Digits; Digit > 0; Digit--) {
      // Takes the highest digit first and pads with zeros: 0x4D with four digits gives 004d.
      Put((CHAR16)mHexDigits[(Value >> (4 * (Digit - 1))) & 0xF]);
    }
  }
  void PutHexBytes(const void *Bytes, UINTN Size) {
    for (UINTN i = 0; i < Size; i++) {
      PutHex(static_cast<const UINT8 *>(Bytes)[i], 2);
    }
  }
};

const CHAR16 *FindText(const CHAR16 *Text, const CHAR8 *Needle) {
  for (; *Text != 0; Text++) {
    UINTN i = 0;
    while (Needle[i] != 0 && Text[i] == (CHAR16)Needle[i]) {
      i++;
    }
    if (Needle[i] == 0) {
      return Text;
    }
  }
  return NULL;
}

}  // namespace

BOOLEAN ConfigRequestAsksForAll(const CHAR16 *Request) {
  if (Request == NULL) {
    return TRUE;
  }
  const CHAR16 *Path = FindText(Request, "PATH=");
  if (Path == NULL) {
    return FALSE;
  }
  // Skips the five characters of "PATH=" itself; any '&' after them starts an element.
  for (Path += 5; *Path != 0; Path++) {
    if (*Path == u'&') {
      return FALSE;
    }
  }
  return TRUE;
}

UINTN WriteStorageConfigHeader(CHAR16 *Buffer, UINTN Capacity) {
  WideWriter Writer{Buffer, Capacity};
  Writer.Put("GUID=");
  Writer.PutHexBytes(&PlatformConfigGuid, sizeof(EFI_GUID));
  Writer.Put("&NAME=");
  for (const CHAR8 *Name = mStorageName; *Name != 0; Name++) {
    Writer.PutHex((UINT8)*Name, 4);
  }
  Writer.Put("&PATH=");
  Writer.PutHexBytes(&mDriverDevicePath, sizeof(mDriverDevicePath));
  return Writer.Length;
}

EFI_STRING BuildFullConfigRequest(const CHAR16 *Request) {
  UINTN HeaderLength = Request != NULL ? WideLength(Request) : WriteStorageConfigHeader(NULL, 0);
  UINTN ElementLength = sizeof(mWholeBlockElement) / sizeof(CHAR16) - 1;
  UINTN Capacity = HeaderLength + ElementLength + 1;
  auto *Full = static_cast<CHAR16 *>(AllocateZeroedPool(Capacity * sizeof(CHAR16)));
  if (Full == NULL) {
    return NULL;
  }
  if (Request != NULL) {
    CopyBytes(Full, Request, HeaderLength * sizeof(CHAR16));
  } else {
    WriteStorageConfigHeader(Full, Capacity);
  }
  // The copied size includes the element's terminator, which fills the extra place counted in
  // Capacity.
  CopyBytes(Full + HeaderLength, mWholeBlockElement, sizeof(mWholeBlockElement));
  return Full;
}

EFI_STRING ProgressInCallersRequest(const CHAR16 *Request, const CHAR16 *Built,
                                    const CHAR16 *Progress) {
  if (Request == NULL) {
    return NULL;
  }
  UINTN RequestLength = WideLength(Request);
  UINTN Offset = RequestLength;
  // For a 100-character request, a Progress 40 characters into Built maps to offset 40, and one at
  // 110 maps to 100, the request's terminator.
  if (Progress != NULL && Progress >= Built && (UINTN)(Progress - Built) < RequestLength) {
    Offset = (UINTN)(Progress - Built);
  }
  return const_cast<EFI_STRING>(Request) + Offset;
}
