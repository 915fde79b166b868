// SPDX-License-Identifier: BSD-2-Clause
// One directive of the format: its flags, width and precision, and how they
// are read.
#pragma once

#include "Base.h"

namespace FormatInternal {

// One directive's flags, width and precision. The flags are bits of one word,
// so that a directive starts with three stores and a flag costs one OR.
struct Directive {
  enum : UINT32 {
    LeftJustify = 1 << 0,  // '-'
    // The three that choose the character before a number are neighbours,
    // so that one table lookup finds it (NumberPrefix).
    PrefixPlus = 1 << 1,      // '+'
    PrefixBlank = 1 << 2,     // ' '
    Negative = 1 << 3,        // set for a negative d: the magnitude gets a '-'
    Comma = 1 << 4,           // ','
    Long = 1 << 5,            // 'l' or 'L'
    ZeroFill = 1 << 6,        // '0' before '.'
    WidthGiven = 1 << 7,      // a width number or '*'
    PrecisionGiven = 1 << 8,  // '.'
    Hexadecimal = 1 << 9,     // set for x, X and p
  };
  UINT32 Flags = 0;
  UINTN Width = 0;
  UINTN Precision = 1;

  bool Has(UINT32 Flag) const { return (Flags & Flag) != 0; }
  void Set(UINT32 Flag) { Flags |= Flag; }
  void Clear(UINT32 Flag) { Flags &= ~Flag; }
  bool Plain() const { return !Has(WidthGiven | PrecisionGiven); }
  // The blanks of the width beyond Precision characters.
  UINTN WidthPadding(UINTN Precision) const {
    return Has(WidthGiven) && Width > Precision ? Width - Precision : 0;
  }
};

// Reads a directive's flags, width and precision from the characters after
// the '%' at Cursor, in any order, and gives the type character, with Cursor
// on it (a zero when the format ends inside the directive). NextArgument gives
// the next 64-bit argument slot, for '*'.
// Most directives are a bare type character; only characters up to '9' and
// 'l' or 'L' can be flags, so the flag loop is skipped for the rest.
template <typename NextArgumentSlot>
inline CHAR8 ParseDirective(const CHAR8 *&Cursor, Directive &Spec, NextArgumentSlot NextArgument) {
  CHAR8 Character = *++Cursor;
  if (Character <= '9' || Character == 'l' || Character == 'L') {
    bool AfterDot = false;
    for (;; Character = *++Cursor) {
      switch (Character) {
        case '-':
          Spec.Set(Directive::LeftJustify);
          continue;
        case '+':
          Spec.Set(Directive::PrefixPlus);
          continue;
        case ' ':
          Spec.Set(Directive::PrefixBlank);
          continue;
        case ',':
          Spec.Set(Directive::Comma);
          continue;
        case 'l':
        case 'L':
          Spec.Set(Directive::Long);
          continue;
        case '.':
          AfterDot = true;
          Spec.Set(Directive::PrecisionGiven);
          continue;
        case '*': {
          UINTN Value = NextArgument();
          if (AfterDot) {
            Spec.Precision = Value;
          } else {
            Spec.Width = Value;
            Spec.Set(Directive::WidthGiven);
          }
          continue;
        }
        case '0':
          if (!AfterDot) {
            Spec.Set(Directive::ZeroFill);
          }
          [[fallthrough]];
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
          UINTN Value = static_cast<UINTN>(Character - '0');
          while (Cursor[1] >= '0' && Cursor[1] <= '9') {
            Cursor++;
            Value = Value * 10 + static_cast<UINTN>(*Cursor - '0');
          }
          if (AfterDot) {
            Spec.Precision = Value;
          } else {
            Spec.Width = Value;
            Spec.Set(Directive::WidthGiven);
          }
          continue;
        }
        default:
          break;
      }
      break;
    }
  }
  return Character;
}

}  // namespace FormatInternal
