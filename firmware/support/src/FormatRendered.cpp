// SPDX-License-Identifier: BSD-2-Clause
// GUID, time and unnamed status texts put like 8-bit strings.
#include "FormatGuid.h"
#include "FormatStrings.h"
#include "FormatTime.h"

namespace FormatInternal {

// The longest texts: a GUID, and a time of the largest field values.
static_assert(kGuidTextLength <= FORMAT_SCRATCH_SIZE - 1);
static_assert(3 + 1 + 3 + 1 + 5 + 2 + 3 + 1 + 3 <= FORMAT_SCRATCH_SIZE - 1);
static_assert(offsetof(EFI_TIME, Year) == 0 && offsetof(EFI_TIME, Month) == 2 &&
              offsetof(EFI_TIME, Day) == 3 && offsetof(EFI_TIME, Hour) == 4 &&
              offsetof(EFI_TIME, Minute) == 5);

// Out of line and without calls of its own, so that a rendered text adds one
// small frame to the stack: its length first, for the blanks, then as many of
// its characters as the precision and the room take.
template <UINTN Width>
__attribute__((noinline)) void PutRenderedText(Output<Width> &Out, const Directive &Spec,
                                               CHAR8 Type, UINT64 Argument) {
  const auto *Guid = reinterpret_cast<const EFI_GUID *>(Argument);
  const auto *Time = reinterpret_cast<const EFI_TIME *>(Argument);
  UINTN Length = Type == 'r' ? 8 : Type == 'g' ? kGuidTextLength : TimeTextLength(Time);
  UINTN Taken =
      Spec.Has(Directive::PrecisionGiven) && Spec.Precision < Length ? Spec.Precision : Length;
  UINTN After = PutBlanksInline(Out, Spec, Taken);
  UINTN Fitting = Out.Fitting(Taken);
  RenderedCharacters<Width> Put{Out.Buffer + Out.Count * Width, Fitting};
  if (Type != 't') {
    // A status without a name: "%08X", the low 32 bits as eight digits.
    UINT32 Low = static_cast<UINT32>(Argument);
    RenderGuidBytes(Put, Type == 'r' ? &Low : static_cast<const void *>(Guid),
                    Type == 'r' ? 4 : 16);
  } else {
    RenderTime(Put, Time);
  }
  Out.Count += Fitting;
  Out.Repeat(' ', After);
}

template void PutRenderedText<1>(Output<1> &, const Directive &, CHAR8, UINT64);
template void PutRenderedText<2>(Output<2> &, const Directive &, CHAR8, UINT64);

}  // namespace FormatInternal
