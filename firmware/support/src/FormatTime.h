// The time text of %t.
#pragma once

#include "FormatRender.h"

namespace FormatInternal {

// "%02d/%02d/%04d  %02d:%02d" of month, day, year, hour and minute. For size
// one loop over the fields, each at least its digits wide and followed by its
// characters; for speed written out.
inline UINTN RenderTime(CHAR8 *Scratch, const EFI_TIME *Time) {
#if FORMAT_PREFER_SIZE
  constexpr UINT8 kMinDigits[5] = {2, 2, 4, 2, 2};
  constexpr CHAR8 kFollowing[5][3] = {"/", "/", "  ", ":", ""};
  CHAR8 *At = Scratch;
  for (UINTN Field = 0; Field < 5; Field++) {
    UINT32 Value = Field == 0   ? Time->Month
                   : Field == 1 ? Time->Day
                   : Field == 2 ? Time->Year
                   : Field == 3 ? Time->Hour
                                : Time->Minute;
    At = RenderDecimal(At, Value, kMinDigits[Field]);
    for (const CHAR8 *Next = kFollowing[Field]; *Next != 0; Next++) {
      *At++ = *Next;
    }
  }
#else
  CHAR8 *At = RenderDecimal(Scratch, Time->Month, 2);
  *At++ = '/';
  At = RenderDecimal(At, Time->Day, 2);
  *At++ = '/';
  At = RenderDecimal(At, Time->Year, 4);
  *At++ = ' ';
  *At++ = ' ';
  At = RenderDecimal(At, Time->Hour, 2);
  *At++ = ':';
  At = RenderDecimal(At, Time->Minute, 2);
#endif
  return static_cast<UINTN>(At - Scratch);
}

}  // namespace FormatInternal
