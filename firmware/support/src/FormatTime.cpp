// The time text of %t.
#include "FormatRender.h"

namespace FormatInternal {

// "%02d/%02d/%04d  %02d:%02d" of month, day, year, hour and minute.
UINTN RenderTime(CHAR8 *Scratch, const EFI_TIME *Time) {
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
  return static_cast<UINTN>(At - Scratch);
}

}  // namespace FormatInternal
