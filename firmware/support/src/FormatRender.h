// GUID, time and unnamed status texts, rendered into a scratch buffer with
// the text that formatting them with their fixed formats gives: the helpers
// here, the GUID in FormatGuid.h, the time in FormatTime.h.
#pragma once

#include "FormatNumber.h"

namespace FormatInternal {

inline UINT32 ReadUnaligned32(const UINT8 *Bytes) {
  return static_cast<UINT32>(Bytes[0]) | (static_cast<UINT32>(Bytes[1]) << 8) |
         (static_cast<UINT32>(Bytes[2]) << 16) | (static_cast<UINT32>(Bytes[3]) << 24);
}

inline UINT16 ReadUnaligned16(const UINT8 *Bytes) {
  return static_cast<UINT16>(Bytes[0] | (Bytes[1] << 8));
}

// Exactly Digits upper-case hex digits: "%0<Digits>x" of a value that has no
// more than Digits of them.
FORMAT_INLINE CHAR8 *RenderHex(CHAR8 *At, UINT32 Value, UINTN Digits) {
  for (UINTN Index = Digits; Index > 0; Index--) {
    At[Index - 1] = kDigits[Value & 0xF];
    Value >>= 4;
  }
  return At + Digits;
}

// "%0<MinDigits>d" of a non-negative value: leading zeros up to MinDigits.
FORMAT_INLINE CHAR8 *RenderDecimal(CHAR8 *At, UINT32 Value, UINTN MinDigits) {
  UINTN Count = 1;
  for (UINT32 Rest = Value; Rest >= 10; Rest /= 10) {
    Count++;
  }
  for (UINTN Zeros = Count; Zeros < MinDigits; Zeros++) {
    *At++ = '0';
  }
  At += Count;
  DecimalDigits(At, Value);
  return At;
}

// GUID (%g), time (%t) and unnamed status (%r) texts (FormatRendered.cpp).
template <UINTN Width>
void PutRenderedText(Output<Width> &Out, const Directive &Spec, CHAR8 Type, UINT64 Argument);

}  // namespace FormatInternal
