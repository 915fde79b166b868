// SPDX-License-Identifier: BSD-2-Clause
// The GUID text of %g.
#pragma once

#include "FormatRender.h"

namespace FormatInternal {

// "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x".
inline constexpr UINTN kGuidTextLength = 36;

// The first Count bytes of the text (16 for a GUID). The fields are read byte
// by byte, so the GUID needs no alignment: the 32-bit and the two 16-bit fields
// are little-endian, their most significant byte comes first in the text; a
// '-' follows the text of bytes 3, 5, 7 and 9 when more follows. The first
// four bytes are also "%08X" of a 32-bit value in memory.
template <typename Sink>
FORMAT_INLINE void RenderGuidBytes(Sink &Put, const void *Guid, UINTN Count) {
  constexpr UINT8 kTextOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  constexpr UINT32 kDashAfter = (1 << 3) | (1 << 5) | (1 << 7) | (1 << 9);
  const UINT8 *Bytes = static_cast<const UINT8 *>(Guid);
  for (UINTN Index = 0; Index < Count; Index++) {
    RenderHex(Put, Bytes[kTextOrder[Index]], 2);
    if (((kDashAfter >> Index) & 1) != 0 && Index + 1 < Count) {
      Put('-');
    }
  }
}

}  // namespace FormatInternal
