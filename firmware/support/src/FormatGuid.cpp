// The GUID text of %g.
#include "FormatRender.h"

namespace FormatInternal {

// "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x": 36 characters. The
// 16-bit fields are read without any alignment demand.
UINTN RenderGuid(CHAR8 *Scratch, const EFI_GUID *Guid) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Guid);
  CHAR8 *At = RenderHex(Scratch, ReadUnaligned32(Bytes), 8);
  *At++ = '-';
  At = RenderHex(At, ReadUnaligned16(Bytes + 4), 4);
  *At++ = '-';
  At = RenderHex(At, ReadUnaligned16(Bytes + 6), 4);
  *At++ = '-';
  At = RenderHex(At, static_cast<UINT32>(Bytes[8]) << 8 | Bytes[9], 4);
  *At++ = '-';
  for (UINTN Index = 10; Index < 16; Index += 2) {
    At = RenderHex(At, static_cast<UINT32>(Bytes[Index]) << 8 | Bytes[Index + 1], 4);
  }
  return static_cast<UINTN>(At - Scratch);
}

}  // namespace FormatInternal
