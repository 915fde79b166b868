// SPDX-License-Identifier: BSD-2-Clause
// The formatter's numbers: digit tables, digit writers, and the number
// piece of d, u, x, X and p.
#pragma once

#include "FormatDirective.h"
#include "FormatOutput.h"

namespace FormatInternal {

inline constexpr CHAR8 kDigits[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                      '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

#if !FORMAT_PREFER_SIZE
// "00" to "99": decimal digits are produced two at a time.
struct DigitPairTable {
  CHAR8 Pairs[200];
};
inline constexpr DigitPairTable MakeDigitPairs() {
  DigitPairTable Table{};
  for (int Value = 0; Value < 100; Value++) {
    Table.Pairs[Value * 2] = static_cast<CHAR8>('0' + Value / 10);
    Table.Pairs[Value * 2 + 1] = static_cast<CHAR8>('0' + Value % 10);
  }
  return Table;
}
inline constexpr DigitPairTable kDigitPairs = MakeDigitPairs();
#endif

// The longest number text: 20 decimal digits of a 64-bit value and the 6
// thousands separators between their groups.
inline constexpr UINTN kDigitBufferSize = 26;

// The digit writers fill a buffer backwards from End and give the first
// character written.

FORMAT_INLINE void CopyDigitPair(CHAR8 *To, UINTN Pair) {
#if FORMAT_PREFER_SIZE
  To[0] = static_cast<CHAR8>('0' + Pair / 10);
  To[1] = static_cast<CHAR8>('0' + Pair % 10);
#else
  __builtin_memcpy(To, &kDigitPairs.Pairs[Pair * 2], 2);
#endif
}

FORMAT_INLINE CHAR8 *DecimalDigits(CHAR8 *End, UINT64 Value) {
  while (Value >= 100) {
    UINTN Pair = static_cast<UINTN>(Value % 100);
    Value /= 100;
    End -= 2;
    CopyDigitPair(End, Pair);
  }
  if (Value >= 10) {
    End -= 2;
    CopyDigitPair(End, static_cast<UINTN>(Value));
    return End;
  }
  *--End = static_cast<CHAR8>('0' + Value);
  return End;
}

// Decimal digits with ',' between groups of three that end at the last digit.
FORMAT_INLINE CHAR8 *SeparatedDecimalDigits(CHAR8 *End, UINT64 Value) {
  while (Value >= 1000) {
    UINTN Group = static_cast<UINTN>(Value % 1000);
    Value /= 1000;
    End -= 3;
    End[0] = static_cast<CHAR8>('0' + Group / 100);
    CopyDigitPair(End + 1, Group % 100);
    *--End = ',';
  }
  return DecimalDigits(End, Value);
}

FORMAT_INLINE CHAR8 *HexDigits(CHAR8 *End, UINT64 Value) {
  do {
    *--End = kDigits[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  return End;
}

// The character before a number's digits: '-' for a negative value, else '+'
// or a blank as the flags ask ('+' wins), else none (0). For speed one lookup
// by the three neighbouring flags; for size (and the smaller frame of the
// number piece) tested one by one.
#if !FORMAT_PREFER_SIZE
inline constexpr CHAR8 kNumberPrefixes[8] = {0, '+', ' ', '+', '-', '-', '-', '-'};
#endif
FORMAT_INLINE CHAR8 NumberPrefix(const Directive &Spec) {
#if FORMAT_PREFER_SIZE
  return Spec.Has(Directive::Negative)      ? '-'
         : Spec.Has(Directive::PrefixPlus)  ? '+'
         : Spec.Has(Directive::PrefixBlank) ? ' '
                                            : 0;
#else
  static_assert(Directive::PrefixPlus == 2 && Directive::PrefixBlank == 4 &&
                Directive::Negative == 8);
  return kNumberPrefixes[(Spec.Flags >> 1) & 7];
#endif
}

// A number piece: Value is already the magnitude, the directive says whether
// it is hexadecimal and negative. In the images out of line, so that its
// digit buffer takes stack only while a number is formatted; inline where the
// build is for speed.
template <UINTN Width>
FORMAT_PIECE void PutNumber(Output<Width> &Out, const Directive &Spec, UINT64 Value) {
  bool Hexadecimal = Spec.Has(Directive::Hexadecimal);
  CHAR8 Prefix = NumberPrefix(Spec);
  CHAR8 Digits[kDigitBufferSize + 1];  // and the prefix before them
  CHAR8 *End = Digits + kDigitBufferSize + 1;
  CHAR8 *First = End;
  bool Separate = Spec.Has(Directive::Comma) && !Hexadecimal;
  if (Value != 0 || Spec.Precision != 0) {
    First = Hexadecimal ? HexDigits(End, Value)
            : Separate  ? SeparatedDecimalDigits(End, Value)
                        : DecimalDigits(End, Value);
  }
  UINTN Count = static_cast<UINTN>(End - First);  // separators included
  if (Spec.Plain()) {
    // No width and the default precision of 1, which every digit string
    // meets (a value of 0 has its one digit): no padding, no zeros.
    if (Prefix != 0) {
      *--First = Prefix;
      Count++;
    }
    Out.PutBytes(First, Count);
    return;
  }
  // Separators drop the zero fill and override the precision with 1.
  UINTN Precision = Separate ? 1 : Spec.Precision;
  bool ZeroFill = Spec.Has(Directive::ZeroFill) && !Separate;
  if (Prefix != 0) {
    Count++;
    Precision++;
  }
  if (ZeroFill && Spec.Has(Directive::WidthGiven) && !Spec.Has(Directive::LeftJustify) &&
      !Spec.Has(Directive::PrecisionGiven)) {
    Precision = Spec.Width;
  }
  if (Precision < Count) {
    Precision = Count;
  }
  UINTN Padding = Spec.WidthPadding(Precision);
  if (!Spec.Has(Directive::LeftJustify)) {
    Out.Repeat(' ', Padding);
  }
  if (Prefix != 0) {
    Out.Put(static_cast<UINT8>(Prefix));
  }
  Out.Repeat('0', Precision - Count);
  Out.PutBytes(First, static_cast<UINTN>(End - First));
  if (Spec.Has(Directive::LeftJustify)) {
    Out.Repeat(' ', Padding);
  }
}

}  // namespace FormatInternal
