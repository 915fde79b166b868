// SPDX-License-Identifier: BSD-2-Clause
// The formatter's string pieces: 8-bit and 16-bit strings and fixed texts,
// with the precision's and the width's blanks.
#pragma once

#include "FormatDirective.h"
#include "FormatOutput.h"

namespace FormatInternal {

// The blanks before a string piece of Taken characters: the width's padding
// when the piece is right-justified, then blanks up to the precision. Gives
// the width's padding that still follows the text (with the '-' flag). Inline
// in a piece that must not call (PutRenderedText); the other pieces share
// PutBlanksBefore.
template <UINTN Width>
FORMAT_INLINE UINTN PutBlanksInline(Output<Width> &Out, const Directive &Spec, UINTN Taken) {
  UINTN Precision =
      Spec.Has(Directive::PrecisionGiven) && Spec.Precision > Taken ? Spec.Precision : Taken;
  UINTN Padding = Spec.WidthPadding(Precision);
  if (!Spec.Has(Directive::LeftJustify)) {
    Out.Repeat(' ', Padding);
    Padding = 0;
  }
  Out.Repeat(' ', Precision - Taken);
  return Padding;
}

template <UINTN Width>
inline UINTN PutBlanksBefore(Output<Width> &Out, const Directive &Spec, UINTN Taken) {
  return PutBlanksInline(Out, Spec, Taken);
}

// An 8-bit text of known Length (rendered texts and fixed strings).
template <UINTN Width>
inline void PutAsciiText(Output<Width> &Out, const Directive &Spec, const CHAR8 *Text,
                         UINTN Length) {
  UINTN Taken =
      Spec.Has(Directive::PrecisionGiven) && Spec.Precision < Length ? Spec.Precision : Length;
  if (Spec.Plain()) {
    Out.PutBytes(Text, Taken);
    return;
  }
  UINTN After = PutBlanksBefore(Out, Spec, Taken);
  Out.PutBytes(Text, Taken);
  Out.Repeat(' ', After);
}

// An 8-bit string with a width or a precision: measured first, then padded.
template <UINTN Width>
__attribute__((noinline)) void PutPaddedAsciiString(Output<Width> &Out, const Directive &Spec,
                                                    const CHAR8 *String) {
  UINTN Taken =
      AsciiStrnLenS(String, Spec.Has(Directive::PrecisionGiven) ? Spec.Precision : kUnlimited);
  UINTN After = PutBlanksBefore(Out, Spec, Taken);
  Out.PutBytes(String, Taken);
  Out.Repeat(' ', After);
}

// An 8-bit string up to its zero. Without width and precision it is copied as
// far as the buffer has room, so a long string cut by the buffer end is not
// read to its end.
template <UINTN Width>
inline void PutAsciiString(Output<Width> &Out, const Directive &Spec, const CHAR8 *String) {
  if (Spec.Plain()) {
    Out.PutString(String);
    return;
  }
  PutPaddedAsciiString(Out, Spec, String);
}

inline UINT16 WideAt(const UINT8 *Characters, UINTN Index) {
  return static_cast<UINT16>(Characters[Index * 2] | (Characters[Index * 2 + 1] << 8));
}

// A 16-bit string up to its 16-bit zero (also %c and literal characters, as
// one-character strings). Read byte by byte: the string needs no alignment.
template <UINTN Width>
inline void PutWideString(Output<Width> &Out, const Directive &Spec, const void *String) {
  const auto *Characters = static_cast<const UINT8 *>(String);
  UINTN Limit = Spec.Plain()                          ? Out.Room()
                : Spec.Has(Directive::PrecisionGiven) ? Spec.Precision
                                                      : kUnlimited;
  UINTN Taken = 0;
  while (Taken < Limit && WideAt(Characters, Taken) != 0) {
    Taken++;
  }
  UINTN After = PutBlanksBefore(Out, Spec, Taken);
  UINTN Fitting = Out.Fitting(Taken);
  for (UINTN Index = 0; Index < Fitting; Index++) {
    Out.Store(Out.Count + Index, WideAt(Characters, Index));
  }
  Out.Count += Fitting;
  Out.Repeat(' ', After);
}

}  // namespace FormatInternal
