// The print formatter. One pass over the format: plain characters (with the
// CR LF rules) and '%' directives, each piece stored only while there is room,
// so output is cut at BufferSize - 1 characters and always terminated.
#include "Format.h"

#include "Debug.h"
#include "Pi/PiHob.h"

namespace {

constexpr CHAR8 kDigits[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                               '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

// The most digits of a 64-bit value (decimal).
constexpr UINTN kDigitBufferSize = 20;

// Where the characters go: BufferSize characters of Width bytes each, the last
// one kept for the terminator. 16-bit characters are stored low byte first,
// byte by byte, so that the buffer needs no alignment.
struct Output {
  UINT8 *Buffer;
  UINTN Width;
  UINTN Limit;
  UINTN Count;

  bool Full() const { return Count >= Limit; }

  void Store(UINTN At, UINT16 Character) {
    if (Width == 1) {
      Buffer[At] = static_cast<UINT8>(Character);
    } else {
      Buffer[At * 2] = static_cast<UINT8>(Character);
      Buffer[At * 2 + 1] = static_cast<UINT8>(Character >> 8);
    }
  }

  void Put(UINT16 Character) {
    if (Count < Limit) {
      Store(Count, Character);
      Count++;
    }
  }

  void Repeat(UINT16 Character, UINTN Times) {
    for (UINTN Index = 0; Index < Times && !Full(); Index++) {
      Put(Character);
    }
  }
};

// One directive's flags, width and precision.
struct Directive {
  bool LeftJustify = false;
  bool PrefixPlus = false;
  bool PrefixBlank = false;
  bool Comma = false;
  bool Long = false;
  bool ZeroFill = false;
  bool WidthGiven = false;
  bool PrecisionGiven = false;
  UINTN Width = 0;
  UINTN Precision = 1;
};

// A piece of source text: 8-bit or 16-bit characters up to a zero.
struct Text {
  const void *Characters;
  bool Wide;

  UINT16 At(UINTN Index) const {
    if (!Wide) {
      return static_cast<const UINT8 *>(Characters)[Index];
    }
    const UINT8 *Bytes = static_cast<const UINT8 *>(Characters) + Index * 2;
    return static_cast<UINT16>(Bytes[0] | (Bytes[1] << 8));
  }
};

// A string piece: at most Precision characters when one is given, blanks
// before the text up to the precision, then the width's padding.
void PutText(Output &Out, const Directive &Spec, const void *Characters, bool Wide) {
  const Text Source{Characters, Wide};
  if (!Spec.WidthGiven && !Spec.PrecisionGiven) {
    for (UINTN Index = 0; !Out.Full(); Index++) {
      UINT16 Character = Source.At(Index);
      if (Character == 0) {
        break;
      }
      Out.Put(Character);
    }
    return;
  }
  UINTN Taken = 0;
  while ((!Spec.PrecisionGiven || Taken < Spec.Precision) && Source.At(Taken) != 0) {
    Taken++;
  }
  UINTN Precision = Spec.PrecisionGiven && Spec.Precision > Taken ? Spec.Precision : Taken;
  if (Spec.WidthGiven && !Spec.LeftJustify && Spec.Width > Precision) {
    Out.Repeat(' ', Spec.Width - Precision);
  }
  Out.Repeat(' ', Precision - Taken);
  for (UINTN Index = 0; Index < Taken && !Out.Full(); Index++) {
    Out.Put(Source.At(Index));
  }
  if (Spec.WidthGiven && Spec.LeftJustify && Spec.Width > Precision) {
    Out.Repeat(' ', Spec.Width - Precision);
  }
}

void PutAscii(Output &Out, const Directive &Spec, const CHAR8 *String) {
  PutText(Out, Spec, String, false);
}

// A number piece: Value is already the magnitude; Prefix is 0 or the sign or
// blank to put before it. Out of line, so that its digit buffer takes stack
// only while a number is formatted.
__attribute__((noinline)) void PutNumber(Output &Out, const Directive &Given, UINT64 Value, UINTN Radix,
                                         CHAR8 Prefix) {
  Directive Spec = Given;
  CHAR8 Digits[kDigitBufferSize];
  UINTN DigitCount = 0;
  if (Value != 0 || Spec.Precision != 0) {
    do {
      Digits[DigitCount++] = kDigits[Value % Radix];
      Value /= Radix;
    } while (Value != 0);
  }
  UINTN Count = DigitCount;
  bool Separate = Spec.Comma && Radix == 10;
  if (Separate) {
    Spec.ZeroFill = false;
    Spec.Precision = 1;
    if (DigitCount > 0) {
      Count += (DigitCount - 1) / 3;
    }
  }
  if (Prefix != 0) {
    Count++;
    Spec.Precision++;
  }
  if (Spec.ZeroFill && Spec.WidthGiven && !Spec.LeftJustify && !Spec.PrecisionGiven) {
    Spec.Precision = Spec.Width;
  }
  if (Spec.Precision < Count) {
    Spec.Precision = Count;
  }
  if (Spec.WidthGiven && !Spec.LeftJustify && Spec.Width > Spec.Precision) {
    Out.Repeat(' ', Spec.Width - Spec.Precision);
  }
  if (Prefix != 0) {
    Out.Put(static_cast<UINT8>(Prefix));
  }
  Out.Repeat('0', Spec.Precision - Count);
  for (UINTN Index = DigitCount; Index > 0 && !Out.Full(); Index--) {
    Out.Put(static_cast<UINT8>(Digits[Index - 1]));
    if (Separate && Index > 1 && (Index - 1) % 3 == 0) {
      Out.Put(',');
    }
  }
  if (Spec.WidthGiven && Spec.LeftJustify && Spec.Width > Spec.Precision) {
    Out.Repeat(' ', Spec.Width - Spec.Precision);
  }
}

UINT32 ReadUnaligned32(const UINT8 *Bytes) {
  return static_cast<UINT32>(Bytes[0]) | (static_cast<UINT32>(Bytes[1]) << 8) |
         (static_cast<UINT32>(Bytes[2]) << 16) | (static_cast<UINT32>(Bytes[3]) << 24);
}

UINT16 ReadUnaligned16(const UINT8 *Bytes) {
  return static_cast<UINT16>(Bytes[0] | (Bytes[1] << 8));
}

// Kept out of line: their long argument lists would otherwise widen the
// engine's frame.
__attribute__((noinline)) UINTN FormatGuid(CHAR8 *Scratch, const EFI_GUID *Guid) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Guid);
  return FormatIntoAscii(Scratch, FORMAT_SCRATCH_SIZE,
                         "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                         static_cast<UINT64>(ReadUnaligned32(Bytes)),
                         static_cast<UINT64>(ReadUnaligned16(Bytes + 4)),
                         static_cast<UINT64>(ReadUnaligned16(Bytes + 6)),
                         static_cast<UINT64>(Bytes[8]), static_cast<UINT64>(Bytes[9]),
                         static_cast<UINT64>(Bytes[10]), static_cast<UINT64>(Bytes[11]),
                         static_cast<UINT64>(Bytes[12]), static_cast<UINT64>(Bytes[13]),
                         static_cast<UINT64>(Bytes[14]), static_cast<UINT64>(Bytes[15]));
}

__attribute__((noinline)) UINTN FormatTime(CHAR8 *Scratch, const EFI_TIME *Time) {
  return FormatIntoAscii(Scratch, FORMAT_SCRATCH_SIZE, "%02d/%02d/%04d  %02d:%02d",
                         static_cast<UINT64>(Time->Month), static_cast<UINT64>(Time->Day),
                         static_cast<UINT64>(Time->Year), static_cast<UINT64>(Time->Hour),
                         static_cast<UINT64>(Time->Minute));
}

// The status name, or the low 32 bits in the scratch buffer for a status
// without one.
const CHAR8 *StatusText(CHAR8 *Scratch, EFI_STATUS Status) {
  if ((Status & MAX_BIT) != 0) {
    UINT64 Index = Status & ~MAX_BIT;
    if (Index >= 1 && Index < STATUS_ERROR_NAME_COUNT) {
      return StatusErrorNames[Index];
    }
  } else if (Status < STATUS_WARNING_NAME_COUNT) {
    return StatusWarningNames[Status];
  }
  FormatIntoAscii(Scratch, FORMAT_SCRATCH_SIZE, "%08X", Status);
  return Scratch;
}

// GUID (%g), time (%t) and status (%r) texts, rendered into a scratch buffer
// of this frame and then put like an 8-bit string.
__attribute__((noinline)) void PutRenderedText(Output &Out, const Directive &Spec, CHAR8 Type,
                                               UINT64 Argument) {
  CHAR8 Scratch[FORMAT_SCRATCH_SIZE];
  const CHAR8 *Rendered = Scratch;
  if (Type == 'r') {
    Rendered = StatusText(Scratch, Argument);
  } else if (Type == 'g') {
    const auto *Guid = reinterpret_cast<const EFI_GUID *>(Argument);
    if (Guid == NULL) {
      Rendered = "<null guid>";
    } else {
      FormatGuid(Scratch, Guid);
    }
  } else {
    const auto *Time = reinterpret_cast<const EFI_TIME *>(Argument);
    if (Time == NULL) {
      Rendered = "<null time>";
    } else {
      FormatTime(Scratch, Time);
    }
  }
  PutAscii(Out, Spec, Rendered);
}

}  // namespace

UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize) {
  if (String == NULL || MaxSize == 0) {
    return 0;
  }
  UINTN Length = 0;
  while (Length < MaxSize && String[Length] != 0) {
    Length++;
  }
  return Length;
}

UINTN FormatEngine(void *Buffer, UINTN BufferSize, UINTN OutputWidth, const CHAR8 *Format,
                   va_list Arguments) {
  if (BufferSize != 0) {
    if (Buffer == NULL) {
      ASSERT((Buffer != NULL));
      return 0;
    }
    if (Format == NULL) {
      ASSERT((Format != NULL));
      return 0;
    }
#ifdef FORMAT_CHECK_BUFFER_SIZE
    if (OutputWidth == 1 && BufferSize > _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) {
      ASSERT((BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)));
      return 0;
    }
#endif
  }
  bool FormatTooLong = AsciiStrnLenS(Format, _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength + 1) >
                       _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength;
  if (FormatTooLong) {
    ASSERT((AsciiStrnLenS (Format, (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) + 1) <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)));
  }
  if (BufferSize == 0 || FormatTooLong) {
    return 0;
  }

  Output Out{static_cast<UINT8 *>(Buffer), OutputWidth, BufferSize - 1, 0};
  const CHAR8 *Cursor = Format;
  while (*Cursor != 0 && !Out.Full()) {
    CHAR8 Character = *Cursor;
    if (Character == '\n') {
      Out.Put('\r');
      Out.Put('\n');
      Cursor += Cursor[1] == '\r' ? 2 : 1;
      continue;
    }
    if (Character == '\r') {
      Out.Put('\r');
      if (Cursor[1] == '\n') {
        Out.Put('\n');
        Cursor++;
      }
      Cursor++;
      continue;
    }
    if (Character != '%') {
      Out.Put(static_cast<UINT8>(Character));
      Cursor++;
      continue;
    }

    // Flags, width and precision in any order, then the type character.
    Directive Spec;
    bool AfterDot = false;
    for (Cursor++;; Cursor++) {
      Character = *Cursor;
      if (Character == '-') {
        Spec.LeftJustify = true;
      } else if (Character == '+') {
        Spec.PrefixPlus = true;
      } else if (Character == ' ') {
        Spec.PrefixBlank = true;
      } else if (Character == ',') {
        Spec.Comma = true;
      } else if (Character == 'l' || Character == 'L') {
        Spec.Long = true;
      } else if (Character == '.') {
        AfterDot = true;
        Spec.PrecisionGiven = true;
      } else if (Character == '*') {
        UINTN Value = va_arg(Arguments, UINT64);
        if (AfterDot) {
          Spec.Precision = Value;
        } else {
          Spec.Width = Value;
          Spec.WidthGiven = true;
        }
      } else if (Character >= '0' && Character <= '9') {
        if (Character == '0' && !AfterDot) {
          Spec.ZeroFill = true;
        }
        UINTN Value = 0;
        while (Cursor[1] >= '0' && Cursor[1] <= '9') {
          Value = Value * 10 + static_cast<UINTN>(*Cursor - '0');
          Cursor++;
        }
        Value = Value * 10 + static_cast<UINTN>(*Cursor - '0');
        if (AfterDot) {
          Spec.Precision = Value;
        } else {
          Spec.Width = Value;
          Spec.WidthGiven = true;
        }
      } else {
        break;
      }
    }
    if (Character == 0) {
      break;  // the format ends inside the directive
    }

    UINTN Radix = 10;
    bool Signed = false;
    switch (Character) {
      case 'p':
        Spec.PrefixBlank = false;
        Spec.PrefixPlus = false;
        Spec.Long = true;
        [[fallthrough]];
      case 'X':
        Spec.ZeroFill = true;
        [[fallthrough]];
      case 'x':
        Radix = 16;
        Spec.Comma = false;
        break;
      case 'u':
        Spec.PrefixPlus = false;
        break;
      case 'd':
        Signed = true;
        break;
      case 'c': {
        UINT16 Wide[2] = {static_cast<UINT16>(va_arg(Arguments, UINT64) & 0xFFFF), 0};
        PutText(Out, Spec, Wide, true);
        Cursor++;
        continue;
      }
      case 'a': {
        const CHAR8 *String = reinterpret_cast<const CHAR8 *>(va_arg(Arguments, UINT64));
        PutAscii(Out, Spec, String != NULL ? String : "<null string>");
        Cursor++;
        continue;
      }
      case 's':
      case 'S': {
        const void *String = reinterpret_cast<const void *>(va_arg(Arguments, UINT64));
        if (String != NULL) {
          PutText(Out, Spec, String, true);
        } else {
          PutAscii(Out, Spec, "<null string>");
        }
        Cursor++;
        continue;
      }
      case 'g':
      case 't':
      case 'r':
        PutRenderedText(Out, Spec, Character, va_arg(Arguments, UINT64));
        Cursor++;
        continue;
      case '\n':
        PutAscii(Out, Spec, "\r\n");
        Cursor += Cursor[1] == '\r' ? 2 : 1;
        continue;
      case '\r':
        if (Cursor[1] == '\n') {
          PutAscii(Out, Spec, "\r\n");
          Cursor++;
        } else {
          PutAscii(Out, Spec, "\r");
        }
        Cursor++;
        continue;
      default: {  // '%' and every character without a meaning of its own
        UINT16 Literal[2] = {static_cast<UINT8>(Character), 0};
        PutText(Out, Spec, Literal, true);
        Cursor++;
        continue;
      }
    }

    // Numbers: d, u, x, X and p.
    UINT64 Value = va_arg(Arguments, UINT64);
    if (!Spec.Long) {
      Value = Signed ? static_cast<UINT64>(static_cast<INT64>(static_cast<INT32>(Value)))
                     : static_cast<UINT32>(Value);
    }
    CHAR8 Prefix = 0;
    if (Signed && static_cast<INT64>(Value) < 0) {
      Prefix = '-';
      Value = 0 - Value;
    } else if (Spec.PrefixPlus) {
      Prefix = '+';
    } else if (Spec.PrefixBlank) {
      Prefix = ' ';
    }
    PutNumber(Out, Spec, Value, Radix, Prefix);
    Cursor++;
  }

  Out.Store(Out.Count, 0);
  return Out.Count;
}

UINTN FormatIntoAscii(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...) {
  va_list Arguments;
  va_start(Arguments, Format);
  UINTN Count = FormatEngine(Buffer, BufferSize, 1, Format, Arguments);
  va_end(Arguments);
  return Count;
}

UINTN FormatIntoWide(CHAR16 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...) {
  CHAR16 *StartOfBuffer = Buffer;
  if ((((UINTN)(StartOfBuffer)) & 0x01) != 0) {
    ASSERT((((UINTN) (StartOfBuffer)) & 0x01) == 0);
  }
  va_list Arguments;
  va_start(Arguments, Format);
  UINTN Count = FormatEngine(Buffer, BufferSize / 2, 2, Format, Arguments);
  va_end(Arguments);
  return Count;
}
