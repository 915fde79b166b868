// SPDX-License-Identifier: BSD-2-Clause
// The time text of %t.
#pragma once

#include "FormatRender.h"

namespace FormatInternal {

// "%02d/%02d/%04d  %02d:%02d" of month, day, year, hour and minute: each field
// at least its digits wide and followed by its characters.
struct TimeField {
  UINT8 Offset;  // in EFI_TIME; the year is the one 16-bit field
  UINT8 MinDigits;
  CHAR8 Following[3];
};
inline constexpr TimeField kTimeFields[5] = {
    {2, 2, "/"}, {3, 2, "/"}, {0, 4, "  "}, {4, 2, ":"}, {5, 2, ""}};
inline constexpr UINTN kTimeSeparators = 5;  // "/", "/", "  " and ":"

FORMAT_INLINE UINT32 TimeFieldValue(const EFI_TIME *Time, UINTN Field) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Time);
  return Field == 2 ? Time->Year : Bytes[kTimeFields[Field].Offset];
}

FORMAT_INLINE UINTN TimeTextLength(const EFI_TIME *Time) {
  UINTN Length = kTimeSeparators;
  for (UINTN Field = 0; Field < 5; Field++) {
    Length += DecimalWidth(TimeFieldValue(Time, Field), kTimeFields[Field].MinDigits);
  }
  return Length;
}

template <typename Sink>
FORMAT_INLINE void RenderTime(Sink &Put, const EFI_TIME *Time) {
  for (UINTN Field = 0; Field < 5; Field++) {
    RenderDecimal(Put, TimeFieldValue(Time, Field), kTimeFields[Field].MinDigits);
    for (const CHAR8 *Next = kTimeFields[Field].Following; *Next != 0; Next++) {
      Put(*Next);
    }
  }
}

}  // namespace FormatInternal
