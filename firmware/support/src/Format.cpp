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

template <UINTN Width>
UINTN Format(void *Buffer, UINTN BufferSize, const CHAR8 *Format, va_list Arguments) {
  if (!FormatArgumentsAcceptable(Buffer, BufferSize, Width, Format)) {
    return 0;
  }
  Output<Width> Out{static_cast<UINT8 *>(Buffer), BufferSize - 1, 0};
  const CHAR8 *Cursor = Format;
  while (*Cursor != 0 && !Out.Full()) {
    CHAR8 Character = *Cursor;
    if (!EndsPlainRun(Character)) {
      // The whole run of plain characters in one copy. When it does not fit,
      // the buffer is full and the loop ends, as it would character by
      // character.
      Cursor += Out.PutPlainRun(Cursor);
      continue;
    }
    if (Character == '\n') {
      Out.PutLineBreak();
      Cursor += Cursor[1] == '\r' ? 2 : 1;
      continue;
    }
    if (Character == '\r') {
      if (Cursor[1] == '\n') {
        Out.PutLineBreak();
        Cursor++;
      } else {
        Out.Put('\r');
      }
      Cursor++;
      continue;
    }

    // A directive: flags, width and precision, then the type.
    Directive Spec;
    Character =
        ParseDirective(Cursor, Spec, [&] { return static_cast<UINTN>(va_arg(Arguments, UINT64)); });
    if (Character == 0) {
      break;  // the format ends inside the directive
    }
    Cursor++;

    bool Signed = false;
    switch (Character) {
      case 'p':
        Spec.Clear(Directive::PrefixBlank);
        Spec.Clear(Directive::PrefixPlus);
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
      case 'd':
        Signed = true;
        break;
      case 'c': {
        UINT16 Wide[2] = {static_cast<UINT16>(va_arg(Arguments, UINT64) & 0xFFFF), 0};
        PutWideString(Out, Spec, Wide);
        continue;
      }
      case 'a': {
        const auto *String = reinterpret_cast<const CHAR8 *>(va_arg(Arguments, UINT64));
        PutAsciiString(Out, Spec, String != NULL ? String : "<null string>");
        continue;
      }
      case 's':
      case 'S': {
        const auto *String = reinterpret_cast<const void *>(va_arg(Arguments, UINT64));
        if (String != NULL) {
          PutWideString(Out, Spec, String);
        } else {
          PutAsciiText(Out, Spec, "<null string>", sizeof("<null string>") - 1);
        }
        continue;
      }
      case 'r': {
        // A named status is put straight from its table slot.
        EFI_STATUS Status = va_arg(Arguments, UINT64);
        const CHAR8 *Name = StatusName(Status);
        if (Name != NULL) {
          PutAsciiString(Out, Spec, Name);
        } else {
          PutRenderedText(Out, Spec, Character, Status);
        }
        continue;
      }
      case 'g':
      case 't': {
        UINT64 Record = va_arg(Arguments, UINT64);
        if (Record != 0) {
          PutRenderedText(Out, Spec, Character, Record);
        } else if (Character == 'g') {
          PutAsciiText(Out, Spec, "<null guid>", sizeof("<null guid>") - 1);
        } else {
          PutAsciiText(Out, Spec, "<null time>", sizeof("<null time>") - 1);
        }
        continue;
      }
      case '\n':
        PutAsciiText(Out, Spec, "\r\n", 2);
        Cursor += *Cursor == '\r' ? 1 : 0;
        continue;
      case '\r':
        if (*Cursor == '\n') {
          PutAsciiText(Out, Spec, "\r\n", 2);
          Cursor++;
        } else {
          PutAsciiText(Out, Spec, "\r", 1);
        }
        continue;
      default: {  // '%' and every character without a meaning of its own
        UINT16 Literal[2] = {static_cast<UINT8>(Character), 0};
        PutWideString(Out, Spec, Literal);
        continue;
      }
    }

    // Numbers: d, u, x, X and p.
    UINT64 Value = va_arg(Arguments, UINT64);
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
