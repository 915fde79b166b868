// The print formatter. One pass over the format: plain characters (with the
// CR LF rules) and '%' directives, each piece stored only while there is room,
// so output is cut at BufferSize - 1 characters and always terminated.
//
// The engine is a template over the output width, so that the 8-bit path
// stores bytes without asking; a module that never formats 16-bit text does
// not carry the 16-bit instance.
#include "Format.h"

#include "Debug.h"

namespace {

constexpr CHAR8 kDigits[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                               '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

// The most digits of a 64-bit value (decimal).
constexpr UINTN kDigitBufferSize = 20;

// Where the characters go: characters of Width bytes, Limit of them before the
// one kept for the terminator. 16-bit characters are stored low byte first,
// byte by byte, so that the buffer needs no alignment.
template <UINTN Width>
struct Output {
  UINT8 *Buffer;
  UINTN Limit;
  UINTN Count;

  bool Full() const { return Count >= Limit; }

  void Store(UINTN At, UINT16 Character) {
    if constexpr (Width == 1) {
      Buffer[At] = static_cast<UINT8>(Character);
    } else {
      Buffer[At * 2] = static_cast<UINT8>(Character);
      Buffer[At * 2 + 1] = static_cast<UINT8>(Character >> 8);
    }
  }

  void Put(UINT16 Character) {
    if (Count < Limit) {
      Store(Count++, Character);
    }
  }

  void Repeat(UINT16 Character, UINTN Times) {
    UINTN End = Limit - Count < Times ? Limit : Count + Times;
    for (UINTN At = Count; At < End; At++) {
      Store(At, Character);
    }
    if (End > Count) {
      Count = End;
    }
  }

  // An 8-bit string up to its zero or the end of the buffer. The 8-bit path
  // copies four characters a turn through local pointers (a byte store could
  // alias this object, which would reload its members after every store).
  void PutAscii(const CHAR8 *String) {
    const auto *From = reinterpret_cast<const UINT8 *>(String);
    if constexpr (Width == 1) {
      UINT8 *To = Buffer + Count;
      UINT8 *End = Buffer + Limit;
      while (End - To >= 4) {
        UINT8 C0 = From[0];
        if (C0 == 0) goto Done;
        To[0] = C0;
        UINT8 C1 = From[1];
        if (C1 == 0) { To += 1; goto Done; }
        To[1] = C1;
        UINT8 C2 = From[2];
        if (C2 == 0) { To += 2; goto Done; }
        To[2] = C2;
        UINT8 C3 = From[3];
        if (C3 == 0) { To += 3; goto Done; }
        To[3] = C3;
        To += 4;
        From += 4;
      }
      while (To < End && *From != 0) {
        *To++ = *From++;
      }
    Done:
      Count = static_cast<UINTN>(To - Buffer);
    } else {
      UINTN At = Count;
      while (At < Limit && *From != 0) {
        Store(At++, *From++);
      }
      Count = At;
    }
  }

  // A run of plain format characters, up to the next zero, '%', LF or CR or
  // the end of the buffer; gives the format's position after it.
  const CHAR8 *PutPlainRun(const CHAR8 *Cursor);
};

// True for the characters that end a run of plain format text.
bool EndsPlainRun(CHAR8 Character) {
  return Character <= '%' &&
         (Character == 0 || Character == '%' || Character == '\n' || Character == '\r');
}

template <UINTN Width>
const CHAR8 *Output<Width>::PutPlainRun(const CHAR8 *Cursor) {
  UINT8 *Start = Buffer;
  UINTN At = Count;
  UINTN End = Limit;
  CHAR8 Character = *Cursor;
  do {
    if constexpr (Width == 1) {
      Start[At++] = static_cast<UINT8>(Character);
    } else {
      Start[At * 2] = static_cast<UINT8>(Character);
      Start[At * 2 + 1] = 0;
      At++;
    }
    Character = *++Cursor;
  } while (At < End && !EndsPlainRun(Character));
  Count = At;
  return Cursor;
}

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

UINT16 CharacterAt(const void *Characters, bool Wide, UINTN Index) {
  if (!Wide) {
    return static_cast<const UINT8 *>(Characters)[Index];
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Characters) + Index * 2;
  return static_cast<UINT16>(Bytes[0] | (Bytes[1] << 8));
}

// A string piece: at most Precision characters when one is given, blanks
// before the text up to the precision, then the width's padding.
template <UINTN Width>
void PutText(Output<Width> &Out, const Directive &Spec, const void *Characters, bool Wide) {
  if (!Spec.WidthGiven && !Spec.PrecisionGiven) {
    if (!Wide) {
      Out.PutAscii(static_cast<const CHAR8 *>(Characters));
      return;
    }
    for (UINTN Index = 0; !Out.Full(); Index++) {
      UINT16 Character = CharacterAt(Characters, true, Index);
      if (Character == 0) {
        break;
      }
      Out.Put(Character);
    }
    return;
  }
  UINTN Taken = 0;
  while ((!Spec.PrecisionGiven || Taken < Spec.Precision) &&
         CharacterAt(Characters, Wide, Taken) != 0) {
    Taken++;
  }
  UINTN Precision = Spec.PrecisionGiven && Spec.Precision > Taken ? Spec.Precision : Taken;
  if (Spec.WidthGiven && !Spec.LeftJustify && Spec.Width > Precision) {
    Out.Repeat(' ', Spec.Width - Precision);
  }
  Out.Repeat(' ', Precision - Taken);
  for (UINTN Index = 0; Index < Taken && !Out.Full(); Index++) {
    Out.Put(CharacterAt(Characters, Wide, Index));
  }
  if (Spec.WidthGiven && Spec.LeftJustify && Spec.Width > Precision) {
    Out.Repeat(' ', Spec.Width - Precision);
  }
}

template <UINTN Width>
void PutAscii(Output<Width> &Out, const Directive &Spec, const CHAR8 *String) {
  PutText(Out, Spec, String, false);
}

// A number piece: Value is already the magnitude; Prefix is 0 or the sign or
// blank to put before it. Out of line, so that its digit buffer takes stack
// only while a number is formatted.
template <UINTN Width>
__attribute__((noinline)) void PutNumber(Output<Width> &Out, const Directive &Given, UINT64 Value,
                                         bool Hexadecimal, CHAR8 Prefix) {
  Directive Spec = Given;
  CHAR8 Digits[kDigitBufferSize];
  UINTN DigitCount = 0;
  if (Value != 0 || Spec.Precision != 0) {
    if (Hexadecimal) {
      do {
        Digits[DigitCount++] = kDigits[Value & 0xF];
        Value >>= 4;
      } while (Value != 0);
    } else {
      do {
        Digits[DigitCount++] = kDigits[Value % 10];
        Value /= 10;
      } while (Value != 0);
    }
  }
  UINTN Count = DigitCount;
  bool Separate = Spec.Comma && !Hexadecimal;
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
  if (!Separate) {
    for (UINTN Index = DigitCount; Index > 0 && !Out.Full(); Index--) {
      Out.Store(Out.Count++, static_cast<UINT8>(Digits[Index - 1]));
    }
  } else {
    for (UINTN Index = DigitCount; Index > 0 && !Out.Full(); Index--) {
      Out.Put(static_cast<UINT8>(Digits[Index - 1]));
      if (Index > 1 && (Index - 1) % 3 == 0) {
        Out.Put(',');
      }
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
template <UINTN Width>
__attribute__((noinline)) void PutRenderedText(Output<Width> &Out, const Directive &Spec,
                                               CHAR8 Type, UINT64 Argument) {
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

// The checks before formatting; false when the call gives 0 and writes nothing.
bool FormatArgumentsAcceptable(const void *Buffer, UINTN BufferSize,
                               [[maybe_unused]] UINTN OutputWidth, const CHAR8 *Format) {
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
  bool FormatTooLong = AsciiStrnLenS(Format, _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength + 1) >
                       _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength;
  if (FormatTooLong) {
    ASSERT((AsciiStrnLenS (Format, (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) + 1) <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)));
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
      Cursor = Out.PutPlainRun(Cursor);
      continue;
    }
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

    // A directive: flags, width and precision in any order, then the type.
    Directive Spec;
    bool AfterDot = false;
    for (;;) {
      Character = *++Cursor;
      switch (Character) {
        case '-':
          Spec.LeftJustify = true;
          continue;
        case '+':
          Spec.PrefixPlus = true;
          continue;
        case ' ':
          Spec.PrefixBlank = true;
          continue;
        case ',':
          Spec.Comma = true;
          continue;
        case 'l':
        case 'L':
          Spec.Long = true;
          continue;
        case '.':
          AfterDot = true;
          Spec.PrecisionGiven = true;
          continue;
        case '*': {
          UINTN Value = va_arg(Arguments, UINT64);
          if (AfterDot) {
            Spec.Precision = Value;
          } else {
            Spec.Width = Value;
            Spec.WidthGiven = true;
          }
          continue;
        }
        case '0':
          if (!AfterDot) {
            Spec.ZeroFill = true;
          }
          [[fallthrough]];
        case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
          UINTN Value = static_cast<UINTN>(Character - '0');
          while (Cursor[1] >= '0' && Cursor[1] <= '9') {
            Cursor++;
            Value = Value * 10 + static_cast<UINTN>(*Cursor - '0');
          }
          if (AfterDot) {
            Spec.Precision = Value;
          } else {
            Spec.Width = Value;
            Spec.WidthGiven = true;
          }
          continue;
        }
        default:
          break;
      }
      break;
    }
    if (Character == 0) {
      break;  // the format ends inside the directive
    }
    Cursor++;

    bool Hexadecimal = false;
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
        Hexadecimal = true;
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
        continue;
      }
      case 'a': {
        const auto *String = reinterpret_cast<const CHAR8 *>(va_arg(Arguments, UINT64));
        PutAscii(Out, Spec, String != NULL ? String : "<null string>");
        continue;
      }
      case 's':
      case 'S': {
        const auto *String = reinterpret_cast<const void *>(va_arg(Arguments, UINT64));
        if (String != NULL) {
          PutText(Out, Spec, String, true);
        } else {
          PutAscii(Out, Spec, "<null string>");
        }
        continue;
      }
      case 'g':
      case 't':
      case 'r':
        PutRenderedText(Out, Spec, Character, va_arg(Arguments, UINT64));
        continue;
      case '\n':
        PutAscii(Out, Spec, "\r\n");
        Cursor += *Cursor == '\r' ? 1 : 0;
        continue;
      case '\r':
        if (*Cursor == '\n') {
          PutAscii(Out, Spec, "\r\n");
          Cursor++;
        } else {
          PutAscii(Out, Spec, "\r");
        }
        continue;
      default: {  // '%' and every character without a meaning of its own
        UINT16 Literal[2] = {static_cast<UINT8>(Character), 0};
        PutText(Out, Spec, Literal, true);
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
    PutNumber(Out, Spec, Value, Hexadecimal, Prefix);
  }

  Out.Store(Out.Count, 0);
  return Out.Count;
}

}  // namespace

UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize) {
  if (String == NULL || MaxSize == 0) {
    return 0;
  }
  UINTN Length = 0;
  while (Length + 4 <= MaxSize) {
    if (String[Length] == 0) return Length;
    if (String[Length + 1] == 0) return Length + 1;
    if (String[Length + 2] == 0) return Length + 2;
    if (String[Length + 3] == 0) return Length + 3;
    Length += 4;
  }
  while (Length < MaxSize && String[Length] != 0) {
    Length++;
  }
  return Length;
}

UINTN FormatEngineAscii(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, va_list Arguments) {
  return ::Format<1>(Buffer, BufferSize, Format, Arguments);
}

UINTN FormatEngineWide(CHAR16 *Buffer, UINTN BufferSize, const CHAR8 *Format, va_list Arguments) {
  return ::Format<2>(Buffer, BufferSize, Format, Arguments);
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
    ASSERT((((UINTN) (StartOfBuffer)) & 0x01) == 0);
  }
  va_list Arguments;
  va_start(Arguments, Format);
  UINTN Count = FormatEngineWide(Buffer, BufferSize / 2, Format, Arguments);
  va_end(Arguments);
  return Count;
}
