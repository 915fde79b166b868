// SPDX-License-Identifier: BSD-2-Clause
// GUID, time and unnamed status texts: the text that formatting them with
// their fixed formats gives, written character by character so that no
// scratch buffer takes stack. Each text's length is known before its
// characters (for the width and the precision). The GUID is in FormatGuid.h,
// the time in FormatTime.h.
#pragma once

#include "FormatNumber.h"

namespace FormatInternal {

// Stores the first characters of a text, Left of them, from To on. Its own
// pointer and count stay in registers while the text is rendered (stores of
// characters may alias the output's count).
template <UINTN Width>
struct RenderedCharacters {
  UINT8 *To;
  UINTN Left;

  FORMAT_INLINE void operator()(CHAR8 Character) {
    if (Left != 0) {
      Left--;
      To[0] = static_cast<UINT8>(Character);
      if constexpr (Width == 2) {
        To[1] = 0;
      }
      To += Width;
    }
  }
};

// Exactly Digits upper-case hex digits: "%0<Digits>x" of a value that has no
// more than Digits of them.
template <typename Sink>
FORMAT_INLINE void RenderHex(Sink &Put, UINT32 Value, UINTN Digits) {
  for (UINTN Shift = Digits * 4; Shift != 0; Shift -= 4) {
    Put(kDigits[(Value >> (Shift - 4)) & 0xF]);
  }
}

// The characters of "%0<MinDigits>d" of a non-negative value.
FORMAT_INLINE UINTN DecimalWidth(UINT32 Value, UINTN MinDigits) {
  UINTN Count = 1;
  for (UINT32 Rest = Value; Rest >= 10; Rest /= 10) {
    Count++;
  }
  return Count > MinDigits ? Count : MinDigits;
}

// "%0<MinDigits>d" of a non-negative value: leading zeros up to MinDigits.
template <typename Sink>
FORMAT_INLINE void RenderDecimal(Sink &Put, UINT32 Value, UINTN MinDigits) {
  UINT32 Divisor = 1;
  UINTN Count = 1;
  for (; Value / Divisor >= 10; Divisor *= 10) {
    Count++;
  }
  for (; Count < MinDigits; MinDigits--) {
    Put('0');
  }
  for (; Divisor != 0; Divisor /= 10) {
    Put(static_cast<CHAR8>('0' + Value / Divisor % 10));
  }
}

// GUID (%g) and time (%t) texts of a record that is not null, and unnamed
// status (%r) texts (FormatRendered.cpp). Each is what formatting it into
// FORMAT_SCRATCH_SIZE characters gives: none is longer than
// FORMAT_SCRATCH_SIZE - 1, so none is cut.
template <UINTN Width>
void PutRenderedText(Output<Width> &Out, const Directive &Spec, CHAR8 Type, UINT64 Argument);

}  // namespace FormatInternal
