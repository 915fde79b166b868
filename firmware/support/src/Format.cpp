// SPDX-License-Identifier: BSD-2-Clause
// The print formatter's engine. One pass over the format: plain characters (with the
// CR LF rules) and '%' directives, each piece stored only while there is room,
// so output is cut at BufferSize - 1 characters and always terminated.
//
// The engine is a template over the output width, so that the 8-bit path
// stores bytes without asking; a module that never formats 16-bit text does
// not carry the 16-bit instance.
//
// Speed: every piece of text is stored in one bounded copy instead of
// character by character with a room check each time. Plain format text and
// unpadded strings are copied eight characters a turn while they are scanned;
// padded pieces are measured first. Storing min(length, room) characters of
// a piece is exactly what storing character by character "while there is
// room" gives.
//
// The pieces live beside it: FormatScan (scanning the format and strings),
// FormatOutput (the buffer), FormatDirective (flags, width, precision),
// FormatStrings, FormatNumber, and FormatRendered (FormatRender, FormatGuid,
// FormatTime) and FormatStatus for the texts of %g, %t and %r.
#include "Format.h"

#include "Debug.h"
#include "FormatDirective.h"
#include "FormatNumber.h"
#include "FormatOutput.h"
#include "FormatRender.h"
#include "FormatScan.h"
#include "FormatStatus.h"
#include "FormatStrings.h"

namespace FormatInternal {

namespace {

// The checks before formatting; false when the call gives 0 and writes
// nothing.
inline __attribute__((always_inline)) bool FormatArgumentsAcceptable(
    const void *Buffer, UINTN BufferSize, [[maybe_unused]] UINTN OutputWidth, const CHAR8 *Format) {
  if (BufferSize != 0) {
    if (Buffer == NULL) {
      ASSERT((Buffer != NULL));
      return false;
    }
    if (Format == NULL) {
      ASSERT((Format != NULL));
      return false;
    }
#ifdef FORMAT_CHECK_BUFFER_SIZE
    if (OutputWidth == 1 && BufferSize > _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) {
      ASSERT((BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)));
      return false;
    }
#endif
  }
  // AsciiStrnLenS (Format, limit + 1) > limit, with the scan inline.
  bool FormatTooLong = Format != NULL &&
                       ZeroIndexWithin(Format, _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength + 1) >
                           _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength;
  if (FormatTooLong) {
    // The condition's text is what the console shows: keep it as written.
    // clang-format off
    ASSERT((AsciiStrnLenS (Format, (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) + 1) <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)));
    // clang-format on
  }
  return BufferSize != 0 && !FormatTooLong;
}

// The conversions, one for each type character (or family of them). Each
// takes the argument slot its type reads; the helpers below are inline, so
// the dispatch costs no calls.
#define FORMAT_CONVERSION inline __attribute__((always_inline))

// d, u, x, X and p: the type's flags, the argument cut to 32 bits unless 'l'
// was given (sign-extended for d), and a negative d as '-' and its magnitude.
template <UINTN Width>
FORMAT_CONVERSION void PutInteger(Output<Width> &Out, Directive &Spec, CHAR8 Type, UINT64 Value) {
  switch (Type) {
    case 'p':
      Spec.Clear(Directive::PrefixBlank | Directive::PrefixPlus);
      Spec.Set(Directive::Long);
      [[fallthrough]];
    case 'X':
      Spec.Set(Directive::ZeroFill);
      [[fallthrough]];
    case 'x':
      Spec.Set(Directive::Hexadecimal);
      Spec.Clear(Directive::Comma);
      break;
    case 'u':
      Spec.Clear(Directive::PrefixPlus);
      break;
  }
  const bool Signed = Type == 'd';
  if (!Spec.Has(Directive::Long)) {
    Value = Signed ? static_cast<UINT64>(static_cast<INT64>(static_cast<INT32>(Value)))
                   : static_cast<UINT32>(Value);
  }
  if (Signed && static_cast<INT64>(Value) < 0) {
    Spec.Set(Directive::Negative);
    Value = 0 - Value;
  }
  PutNumber(Out, Spec, Value);
}

// c: the slot's low 16 bits as one character.
template <UINTN Width>
FORMAT_CONVERSION void PutCharacter(Output<Width> &Out, const Directive &Spec, UINT64 Slot) {
  UINT16 Wide[2] = {static_cast<UINT16>(Slot & 0xFFFF), 0};
  PutWideString(Out, Spec, Wide);
}

// a: an 8-bit string.
template <UINTN Width>
FORMAT_CONVERSION void PutAsciiArgument(Output<Width> &Out, const Directive &Spec, UINT64 Slot) {
  const auto *String = reinterpret_cast<const CHAR8 *>(Slot);
  PutAsciiString(Out, Spec, String != NULL ? String : "<null string>");
}

// s and S: a 16-bit string.
template <UINTN Width>
FORMAT_CONVERSION void PutWideArgument(Output<Width> &Out, const Directive &Spec, UINT64 Slot) {
  const auto *String = reinterpret_cast<const void *>(Slot);
  if (String != NULL) {
    PutWideString(Out, Spec, String);
  } else {
    PutAsciiText(Out, Spec, "<null string>", sizeof("<null string>") - 1);
  }
}

// r: a named status straight from its table slot, any other rendered as hex.
template <UINTN Width>
FORMAT_CONVERSION void PutStatus(Output<Width> &Out, const Directive &Spec, EFI_STATUS Status) {
  const CHAR8 *Name = StatusName(Status);
  if (Name != NULL) {
    PutAsciiString(Out, Spec, Name);
  } else {
    PutRenderedText(Out, Spec, 'r', Status);
  }
}

// g and t: a GUID or an EFI_TIME, by address.
template <UINTN Width>
FORMAT_CONVERSION void PutRecord(Output<Width> &Out, const Directive &Spec, CHAR8 Type,
                                 UINT64 Record) {
  if (Record != 0) {
    PutRenderedText(Out, Spec, Type, Record);
  } else if (Type == 'g') {
    PutAsciiText(Out, Spec, "<null guid>", sizeof("<null guid>") - 1);
  } else {
    PutAsciiText(Out, Spec, "<null time>", sizeof("<null time>") - 1);
  }
}

// "\n" and "\r" as the type: the CR LF rules, padded like a string; gives
// the cursor after the characters they consume.
template <UINTN Width>
FORMAT_CONVERSION const CHAR8 *PutLineBreakDirective(Output<Width> &Out, const Directive &Spec,
                                                     CHAR8 Type, const CHAR8 *Cursor) {
  if (Type == '\n') {
    PutAsciiText(Out, Spec, "\r\n", 2);
    return Cursor + (*Cursor == '\r' ? 1 : 0);
  }
  if (*Cursor == '\n') {
    PutAsciiText(Out, Spec, "\r\n", 2);
    return Cursor + 1;
  }
  PutAsciiText(Out, Spec, "\r", 1);
  return Cursor;
}

// '%' and every character without a meaning of its own: the character itself.
template <UINTN Width>
FORMAT_CONVERSION void PutLiteral(Output<Width> &Out, const Directive &Spec, CHAR8 Type) {
  UINT16 Literal[2] = {static_cast<UINT8>(Type), 0};
  PutWideString(Out, Spec, Literal);
}

// Text outside directives: a run of plain characters in one copy (when it
// does not fit, the buffer is full and the loop ends, as it would character by
// character), or a line break by the CR LF rules. Gives the cursor after it.
template <UINTN Width>
FORMAT_CONVERSION const CHAR8 *PutOutsideDirective(Output<Width> &Out, const CHAR8 *Cursor) {
  if (!EndsPlainRun(*Cursor)) {
    return Cursor + Out.PutPlainRun(Cursor);
  }
  if (*Cursor == '\n') {
    Out.PutLineBreak();
    return Cursor + (Cursor[1] == '\r' ? 2 : 1);
  }
  // '\r': with a '\n' after it a line break, alone a carriage return.
  if (Cursor[1] != '\n') {
    Out.Put('\r');
    return Cursor + 1;
  }
  Out.PutLineBreak();
  return Cursor + 2;
}

// One directive's conversion, after its type character; gives the cursor
// after what it consumed.
template <UINTN Width, typename NextArgumentSlot>
FORMAT_CONVERSION const CHAR8 *Convert(Output<Width> &Out, Directive &Spec, CHAR8 Type,
                                       const CHAR8 *Cursor, NextArgumentSlot Next) {
  // One line a conversion.
  // clang-format off
  switch (Type) {
    case 'd': case 'u': case 'x': case 'X': case 'p': PutInteger(Out, Spec, Type, Next()); break;
    case 'c': PutCharacter(Out, Spec, Next()); break;
    case 'a': PutAsciiArgument(Out, Spec, Next()); break;
    case 's': case 'S': PutWideArgument(Out, Spec, Next()); break;
    case 'r': PutStatus(Out, Spec, Next()); break;
    case 'g': case 't': PutRecord(Out, Spec, Type, Next()); break;
    case '\n': case '\r': return PutLineBreakDirective(Out, Spec, Type, Cursor);
    default: PutLiteral(Out, Spec, Type); break;
  }
  // clang-format on
  return Cursor;
}

// The engine: text outside directives, and each directive parsed, then
// converted, until the format ends or the buffer is full.
template <UINTN Width>
UINTN Format(void *Buffer, UINTN BufferSize, const CHAR8 *Format, va_list Arguments) {
  if (!FormatArgumentsAcceptable(Buffer, BufferSize, Width, Format)) {
    return 0;
  }
  Output<Width> Out{static_cast<UINT8 *>(Buffer), BufferSize - 1, 0};
  auto NextSlot = [&] { return static_cast<UINT64>(va_arg(Arguments, UINT64)); };
  const CHAR8 *Cursor = Format;
  while (*Cursor != 0 && !Out.Full()) {
    if (*Cursor != '%') {
      Cursor = PutOutsideDirective(Out, Cursor);
      continue;
    }
    Directive Spec;
    CHAR8 Type = ParseDirective(Cursor, Spec, [&] { return static_cast<UINTN>(NextSlot()); });
    if (Type == 0) {
      break;  // the format ends inside the directive
    }
    Cursor = Convert(Out, Spec, Type, Cursor + 1, NextSlot);
  }
  Out.Store(Out.Count, 0);
  return Out.Count;
}

}  // namespace

}  // namespace FormatInternal

UINTN FormatEngineAscii(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, va_list Arguments) {
  return FormatInternal::Format<1>(Buffer, BufferSize, Format, Arguments);
}

UINTN FormatEngineWide(CHAR16 *Buffer, UINTN BufferSize, const CHAR8 *Format, va_list Arguments) {
  return FormatInternal::Format<2>(Buffer, BufferSize, Format, Arguments);
}

UINTN FormatIntoAscii(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...) {
  va_list Arguments;
  va_start(Arguments, Format);
  UINTN Count = FormatEngineAscii(Buffer, BufferSize, Format, Arguments);
  va_end(Arguments);
  return Count;
}

UINTN FormatIntoWide(CHAR16 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...) {
  CHAR16 *StartOfBuffer = Buffer;
  if ((((UINTN)(StartOfBuffer)) & 0x01) != 0) {
    // clang-format off
    ASSERT((((UINTN) (StartOfBuffer)) & 0x01) == 0);
    // clang-format on
  }
  va_list Arguments;
  va_start(Arguments, Format);
  UINTN Count = FormatEngineWide(Buffer, BufferSize / 2, Format, Arguments);
  va_end(Arguments);
  return Count;
}
