// The number piece of d, u, x, X and p: digits, sign or blank, zeros and the
// width's blanks.
#include "FormatNumber.h"

namespace FormatInternal {

// A number piece: Value is already the magnitude; Prefix is 0 or the sign or
// blank to put before it. Out of line, so that its digit buffer takes stack
// only while a number is formatted.
template <UINTN Width>
__attribute__((noinline)) void PutNumber(Output<Width> &Out, const Directive &Spec, UINT64 Value,
                                         bool Hexadecimal, CHAR8 Prefix) {
  CHAR8 Digits[kDigitBufferSize];
  CHAR8 *End = Digits + kDigitBufferSize;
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
      Out.Put(static_cast<UINT8>(Prefix));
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

template void PutNumber<1>(Output<1> &, const Directive &, UINT64, bool, CHAR8);
template void PutNumber<2>(Output<2> &, const Directive &, UINT64, bool, CHAR8);

}  // namespace FormatInternal
