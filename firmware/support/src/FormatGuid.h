// The GUID text of %g.
#pragma once

#include "FormatRender.h"

namespace FormatInternal {

// "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x": 36 characters. The
// fields are read byte by byte, so the GUID needs no alignment: the 32-bit
// and the two 16-bit fields are little-endian, their most significant byte
// comes first in the text; a '-' follows the text of bytes 3, 5, 7 and 9.
inline UINTN RenderGuid(CHAR8 *Scratch, const EFI_GUID *Guid) {
  constexpr UINT8 kTextOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  constexpr UINT32 kDashAfter = (1 << 3) | (1 << 5) | (1 << 7) | (1 << 9);
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Guid);
  CHAR8 *At = Scratch;
  for (UINTN Index = 0; Index < 16; Index++) {
    UINT8 Byte = Bytes[kTextOrder[Index]];
    *At++ = kDigits[Byte >> 4];
    *At++ = kDigits[Byte & 0xF];
    if (((kDashAfter >> Index) & 1) != 0) {
      *At++ = '-';
    }
  }
  return static_cast<UINTN>(At - Scratch);
}

}  // namespace FormatInternal
