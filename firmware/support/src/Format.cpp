// The print formatter. One pass over the format: plain characters (with the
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
#include "Format.h"

#include "Debug.h"

// Marks a function that reads whole 8-byte words which may run a few bytes
// past a string's terminator. Such a word is read only when it starts at a
// byte not yet known to lie past the terminator and does not cross into the
// next 4 KiB page (aligned words never do), so its page holds the string and
// the read cannot fault; the bytes past the terminator never reach the result.
// AddressSanitizer would report them, so such a function goes unchecked in
// sanitized host builds; other builds have no such checker.
#if defined(__SANITIZE_ADDRESS__)
#define READS_PAST_TERMINATOR __attribute__((no_sanitize("address")))
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define READS_PAST_TERMINATOR __attribute__((no_sanitize("address")))
#endif
#endif
#ifndef READS_PAST_TERMINATOR
#define READS_PAST_TERMINATOR
#endif

namespace {

constexpr CHAR8 kDigits[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                               '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

// "00" to "99": decimal digits are produced two at a time.
struct DigitPairTable {
  CHAR8 Pairs[200];
};
constexpr DigitPairTable MakeDigitPairs() {
  DigitPairTable Table{};
  for (int Value = 0; Value < 100; Value++) {
    Table.Pairs[Value * 2] = static_cast<CHAR8>('0' + Value / 10);
    Table.Pairs[Value * 2 + 1] = static_cast<CHAR8>('0' + Value % 10);
  }
  return Table;
}
constexpr DigitPairTable kDigitPairs = MakeDigitPairs();

// The longest number text: 20 decimal digits of a 64-bit value and the 6
// thousands separators between their groups.
constexpr UINTN kDigitBufferSize = 26;

// A length limit that never stops a scan before the terminator.
constexpr UINTN kUnlimited = ~static_cast<UINTN>(0);

// --- Word moves. Fixed-size copies compile to single loads and stores. ---

UINT64 Load64(const void *From) {
  UINT64 Word;
  __builtin_memcpy(&Word, From, sizeof(Word));
  return Word;
}
void Store64(void *To, UINT64 Word) { __builtin_memcpy(To, &Word, sizeof(Word)); }
void Store32(void *To, UINT32 Word) { __builtin_memcpy(To, &Word, sizeof(Word)); }
void Store16(void *To, UINT16 Word) { __builtin_memcpy(To, &Word, sizeof(Word)); }

constexpr UINT64 kEveryByte = 0x0101010101010101ULL;
constexpr UINT64 kHighBits = 0x8080808080808080ULL;

// Sets the high bit of the zero bytes of Word. The lowest marked byte is
// always a zero byte; marks above it may come from the borrow and are never
// used.
UINT64 MarkZeroBytes(UINT64 Word) { return (Word - kEveryByte) & ~Word & kHighBits; }

// The byte index (little-endian) of the lowest mark.
UINTN FirstMarkedByte(UINT64 Marks) { return static_cast<UINTN>(__builtin_ctzll(Marks)) / 8; }

// Copies Length bytes, sizeof(Word) <= Length < 2 * sizeof(Word), with two
// possibly overlapping words: the first and the last of the piece.
template <typename Word>
void CopyHeadAndTail(UINT8 *To, const UINT8 *From, UINTN Length) {
  Word Head, Tail;
  __builtin_memcpy(&Head, From, sizeof(Word));
  __builtin_memcpy(&Tail, From + Length - sizeof(Word), sizeof(Word));
  __builtin_memcpy(To, &Head, sizeof(Word));
  __builtin_memcpy(To + Length - sizeof(Word), &Tail, sizeof(Word));
}

// Copies Length bytes. Every byte is read and written once or, at the ends,
// twice with the same value (overlapping last word); nothing outside
// [From, From + Length) is read and nothing outside [To, To + Length) written.
void CopyPiece(UINT8 *To, const UINT8 *From, UINTN Length) {
  if (Length >= 8) {
    const UINT8 *LastFrom = From + Length - 8;
    UINT8 *LastTo = To + Length - 8;
    while (From < LastFrom) {
      Store64(To, Load64(From));
      To += 8;
      From += 8;
    }
    Store64(LastTo, Load64(LastFrom));
    return;
  }
  if (Length >= 4) {
    CopyHeadAndTail<UINT32>(To, From, Length);
    return;
  }
  if (Length >= 2) {
    CopyHeadAndTail<UINT16>(To, From, Length);
    return;
  }
  if (Length == 1) {
    *To = *From;
  }
}

// Stores Length copies of Byte, by words like CopyPiece.
void FillPiece(UINT8 *To, UINT8 Byte, UINTN Length) {
  UINT64 Pattern = kEveryByte * Byte;
  if (Length >= 8) {
    UINT8 *LastTo = To + Length - 8;
    while (To < LastTo) {
      Store64(To, Pattern);
      To += 8;
    }
    Store64(LastTo, Pattern);
    return;
  }
  if (Length >= 4) {
    Store32(To, static_cast<UINT32>(Pattern));
    Store32(To + Length - 4, static_cast<UINT32>(Pattern));
    return;
  }
  if (Length >= 2) {
    Store16(To, static_cast<UINT16>(Pattern));
    Store16(To + Length - 2, static_cast<UINT16>(Pattern));
    return;
  }
  if (Length == 1) {
    *To = Byte;
  }
}

// Stores the Length (below 8) low bytes of Word, lowest first.
void StoreLowBytes(UINT8 *To, UINT64 Word, UINTN Length) {
  if ((Length & 4) != 0) {
    Store32(To, static_cast<UINT32>(Word));
    To += 4;
    Word >>= 32;
  }
  if ((Length & 2) != 0) {
    Store16(To, static_cast<UINT16>(Word));
    To += 2;
    Word >>= 16;
  }
  if ((Length & 1) != 0) {
    *To = static_cast<UINT8>(Word);
  }
}

// Words read in place where a read may pass the terminator: not through
// Load64, whose inlined access the sanitizer would still check. may_alias
// lets them view character data; the unaligned one needs no alignment.
using AlignedWord = UINT64 __attribute__((may_alias));
using UnalignedWord = UINT64 __attribute__((may_alias, aligned(1)));

constexpr UINTN kPageSize = 4096;

// The characters of String before its first zero, but at most MaxSize (at
// least 1). Eight characters a turn over the aligned words that hold String:
// the first word is read from the aligned address below String, with the bytes
// before String made non-zero. A further word is read only while no zero has
// been found and MaxSize is not reached.
READS_PAST_TERMINATOR UINTN ZeroIndexWithin(const CHAR8 *String, UINTN MaxSize) {
  UINTN Skew = reinterpret_cast<UINTN>(String) & 7;
  const auto *Word = reinterpret_cast<const AlignedWord *>(String - Skew);
  UINT64 Zeros = MarkZeroBytes(*Word | ((1ULL << (Skew * 8)) - 1));
  UINTN Scanned = 8 - Skew;  // characters of String in the words read so far
  while (Zeros == 0) {
    if (Scanned >= MaxSize) {
      return MaxSize;
    }
    Zeros = MarkZeroBytes(*++Word);
    Scanned += 8;
  }
  UINTN Index = Scanned - 8 + FirstMarkedByte(Zeros);
  return Index < MaxSize ? Index : MaxSize;
}

// Copies an 8-bit string up to its zero, at most Room characters, and gives
// the number copied. One pass: eight characters a turn while a whole word
// fits the room and the string's page, then character by character. Only the
// characters before the zero are stored.
__attribute__((noinline)) READS_PAST_TERMINATOR UINTN CopyString(UINT8 *To, const UINT8 *From,
                                                                 UINTN Room) {
  UINTN ToPageEnd = kPageSize - (reinterpret_cast<UINTN>(From) & (kPageSize - 1));
  UINTN WordLimit = Room < ToPageEnd ? Room : ToPageEnd;
  UINTN Copied = 0;
  while (WordLimit - Copied >= 8) {
    UINT64 Word = *reinterpret_cast<const UnalignedWord *>(From + Copied);
    UINT64 Zeros = MarkZeroBytes(Word);
    if (Zeros != 0) {
      UINTN Length = FirstMarkedByte(Zeros);
      StoreLowBytes(To + Copied, Word, Length);
      return Copied + Length;
    }
    *reinterpret_cast<UnalignedWord *>(To + Copied) = Word;
    Copied += 8;
  }
  while (Copied < Room && From[Copied] != 0) {
    To[Copied] = From[Copied];
    Copied++;
  }
  return Copied;
}

// The characters that end a run of plain format text: the terminator, '%',
// LF and CR. A table, so that the copy loop tests each character with one
// load.
struct PlainRunEndTable {
  bool Ends[256];
};
constexpr PlainRunEndTable MakePlainRunEnds() {
  PlainRunEndTable Table{};
  Table.Ends[0] = true;
  Table.Ends[static_cast<UINT8>('%')] = true;
  Table.Ends[static_cast<UINT8>('\n')] = true;
  Table.Ends[static_cast<UINT8>('\r')] = true;
  return Table;
}
constexpr PlainRunEndTable kPlainRunEnds = MakePlainRunEnds();

bool EndsPlainRun(CHAR8 Character) { return kPlainRunEnds.Ends[static_cast<UINT8>(Character)]; }

// Marks the bytes of Word that may end a run of plain text: '%' and every
// control character (below a blank), which takes in LF, CR and the zero. The
// lowest mark of each test is a true one (see MarkZeroBytes), so the lowest of
// both is too; a control character other than LF, CR and zero is plain and
// found so only by looking at it.
UINT64 MayEndPlainRun(UINT64 Word) {
  UINT64 Controls = (Word - kEveryByte * ' ') & ~Word & kHighBits;
  return Controls | MarkZeroBytes(Word ^ (kEveryByte * '%'));
}

// Copies plain format characters from Cursor, which is one, up to the next
// '%', LF, CR or the terminator, at most Room of them, and gives the number
// copied. Eight characters a turn while a whole word fits the room and the
// format's page: a word that holds the run's end is cut there, so bytes past
// the terminator are never stored.
READS_PAST_TERMINATOR UINTN CopyPlainRun(UINT8 *To, const CHAR8 *Cursor, UINTN Room) {
  const auto *From = reinterpret_cast<const UINT8 *>(Cursor);
  // Short runs (a bar, a blank, a colon) are common: the first two
  // characters go one at a time.
  To[0] = From[0];
  if (Room == 1 || kPlainRunEnds.Ends[From[1]]) {
    return 1;
  }
  To[1] = From[1];
  UINTN Copied = 2;
  UINTN ToPageEnd = kPageSize - (reinterpret_cast<UINTN>(From) & (kPageSize - 1));
  UINTN WordLimit = Room < ToPageEnd ? Room : ToPageEnd;
  while (WordLimit > Copied && WordLimit - Copied >= 8) {
    UINT64 Word = *reinterpret_cast<const UnalignedWord *>(From + Copied);
    UINT64 Marks = MayEndPlainRun(Word);
    if (Marks == 0) {
      *reinterpret_cast<UnalignedWord *>(To + Copied) = Word;
      Copied += 8;
      continue;
    }
    UINTN Index = FirstMarkedByte(Marks);
    StoreLowBytes(To + Copied, Word, Index);
    Copied += Index;
    if (kPlainRunEnds.Ends[From[Copied]]) {
      return Copied;
    }
    To[Copied] = From[Copied];  // a plain control character, such as a tab
    Copied++;
  }
  while (Copied < Room && !kPlainRunEnds.Ends[From[Copied]]) {
    To[Copied] = From[Copied];
    Copied++;
  }
  return Copied;
}

// --- Where the characters go. ---

// Characters of Width bytes, Limit of them before the one kept for the
// terminator. 16-bit characters are stored low byte first, byte by byte, so
// that the buffer needs no alignment. Every piece is cut to the room left.
template <UINTN Width>
struct Output {
  UINT8 *Buffer;
  UINTN Limit;
  UINTN Count;

  bool Full() const { return Count >= Limit; }
  UINTN Room() const { return Limit - Count; }
  UINTN Fitting(UINTN Length) const { return Length < Room() ? Length : Room(); }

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

  // Times copies of an 8-bit character, as many as fit.
  void Repeat(UINT8 Character, UINTN Times) {
    if (Times == 0) {
      return;  // the usual case: no padding
    }
    UINTN Length = Fitting(Times);
    if constexpr (Width == 1) {
      FillPiece(Buffer + Count, Character, Length);
    } else {
      for (UINTN At = Count; At < Count + Length; At++) {
        Store(At, Character);
      }
    }
    Count += Length;
  }

  // The plain format characters from Cursor, which is one (see
  // CopyPlainRun). Gives the number taken, which is the room left when the
  // run does not fit.
  UINTN PutPlainRun(const CHAR8 *Cursor) {
    UINTN Length;
    if constexpr (Width == 1) {
      Length = CopyPlainRun(Buffer + Count, Cursor, Room());
    } else {
      UINTN Limit = Room();
      Length = 0;
      do {
        Store(Count + Length, static_cast<UINT8>(Cursor[Length]));
        Length++;
      } while (Length < Limit && !EndsPlainRun(Cursor[Length]));
    }
    Count += Length;
    return Length;
  }

  // An 8-bit string up to its zero, as much as fits.
  void PutString(const CHAR8 *String) {
    if constexpr (Width == 1) {
      Count += CopyString(Buffer + Count, reinterpret_cast<const UINT8 *>(String), Room());
    } else {
      PutBytes(String, AsciiStrnLenS(String, Room()));
    }
  }

  // Length 8-bit characters, as many as fit.
  void PutBytes(const void *Characters, UINTN Length) {
    Length = Fitting(Length);
    const auto *From = static_cast<const UINT8 *>(Characters);
    if constexpr (Width == 1) {
      CopyPiece(Buffer + Count, From, Length);
    } else {
      for (UINTN Index = 0; Index < Length; Index++) {
        Store(Count + Index, From[Index]);
      }
    }
    Count += Length;
  }
};

// --- Directives. ---

// One directive's flags, width and precision. The flags are bits of one word,
// so that a directive starts with three stores and a flag costs one OR.
struct Directive {
  enum : UINT32 {
    LeftJustify = 1 << 0,     // '-'
    PrefixPlus = 1 << 1,      // '+'
    PrefixBlank = 1 << 2,     // ' '
    Comma = 1 << 3,           // ','
    Long = 1 << 4,            // 'l' or 'L'
    ZeroFill = 1 << 5,        // '0' before '.'
    WidthGiven = 1 << 6,      // a width number or '*'
    PrecisionGiven = 1 << 7,  // '.'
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

// A string piece of Taken characters: blanks before the text up to the
// precision, then the width's padding on the side the '-' flag says.
template <UINTN Width, typename PutCharacters>
void PutPadded(Output<Width> &Out, const Directive &Spec, UINTN Taken, PutCharacters PutTaken) {
  UINTN Precision =
      Spec.Has(Directive::PrecisionGiven) && Spec.Precision > Taken ? Spec.Precision : Taken;
  UINTN Padding = Spec.WidthPadding(Precision);
  if (!Spec.Has(Directive::LeftJustify)) {
    Out.Repeat(' ', Padding);
  }
  Out.Repeat(' ', Precision - Taken);
  PutTaken();
  if (Spec.Has(Directive::LeftJustify)) {
    Out.Repeat(' ', Padding);
  }
}

// An 8-bit text of known Length (rendered texts and fixed strings).
template <UINTN Width>
void PutAsciiText(Output<Width> &Out, const Directive &Spec, const CHAR8 *Text, UINTN Length) {
  UINTN Taken =
      Spec.Has(Directive::PrecisionGiven) && Spec.Precision < Length ? Spec.Precision : Length;
  if (Spec.Plain()) {
    Out.PutBytes(Text, Taken);
    return;
  }
  PutPadded(Out, Spec, Taken, [&] { Out.PutBytes(Text, Taken); });
}

// An 8-bit string with a width or a precision: measured first, then padded.
template <UINTN Width>
__attribute__((noinline)) void PutPaddedAsciiString(Output<Width> &Out, const Directive &Spec,
                                                    const CHAR8 *String) {
  UINTN Taken =
      AsciiStrnLenS(String, Spec.Has(Directive::PrecisionGiven) ? Spec.Precision : kUnlimited);
  PutPadded(Out, Spec, Taken, [&] { Out.PutBytes(String, Taken); });
}

// An 8-bit string up to its zero. Without width and precision it is copied as
// far as the buffer has room, so a long string cut by the buffer end is not
// read to its end.
template <UINTN Width>
void PutAsciiString(Output<Width> &Out, const Directive &Spec, const CHAR8 *String) {
  if (Spec.Plain()) {
    Out.PutString(String);
    return;
  }
  PutPaddedAsciiString(Out, Spec, String);
}

UINT16 WideAt(const UINT8 *Characters, UINTN Index) {
  return static_cast<UINT16>(Characters[Index * 2] | (Characters[Index * 2 + 1] << 8));
}

// A 16-bit string up to its 16-bit zero (also %c and literal characters, as
// one-character strings). Read byte by byte: the string needs no alignment.
template <UINTN Width>
void PutWideString(Output<Width> &Out, const Directive &Spec, const void *String) {
  const auto *Characters = static_cast<const UINT8 *>(String);
  UINTN Limit = Spec.Plain()                          ? Out.Room()
                : Spec.Has(Directive::PrecisionGiven) ? Spec.Precision
                                                      : kUnlimited;
  UINTN Taken = 0;
  while (Taken < Limit && WideAt(Characters, Taken) != 0) {
    Taken++;
  }
  PutPadded(Out, Spec, Taken, [&] {
    UINTN Fitting = Out.Fitting(Taken);
    for (UINTN Index = 0; Index < Fitting; Index++) {
      Out.Store(Out.Count + Index, WideAt(Characters, Index));
    }
    Out.Count += Fitting;
  });
}

// --- Numbers. ---
// The digit writers fill a buffer backwards from End and give the first
// character written.

void CopyDigitPair(CHAR8 *To, UINTN Pair) { __builtin_memcpy(To, &kDigitPairs.Pairs[Pair * 2], 2); }

CHAR8 *DecimalDigits(CHAR8 *End, UINT64 Value) {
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
CHAR8 *SeparatedDecimalDigits(CHAR8 *End, UINT64 Value) {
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

CHAR8 *HexDigits(CHAR8 *End, UINT64 Value) {
  do {
    *--End = kDigits[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  return End;
}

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

// --- GUID, time and status texts. ---
// Rendered straight into the scratch buffer with the text that formatting
// them with their fixed formats gives; each gives the characters written.

UINT32 ReadUnaligned32(const UINT8 *Bytes) {
  return static_cast<UINT32>(Bytes[0]) | (static_cast<UINT32>(Bytes[1]) << 8) |
         (static_cast<UINT32>(Bytes[2]) << 16) | (static_cast<UINT32>(Bytes[3]) << 24);
}

UINT16 ReadUnaligned16(const UINT8 *Bytes) {
  return static_cast<UINT16>(Bytes[0] | (Bytes[1] << 8));
}

// Exactly Digits upper-case hex digits: "%0<Digits>x" of a value that has no
// more than Digits of them.
CHAR8 *RenderHex(CHAR8 *At, UINT32 Value, UINTN Digits) {
  for (UINTN Index = Digits; Index > 0; Index--) {
    At[Index - 1] = kDigits[Value & 0xF];
    Value >>= 4;
  }
  return At + Digits;
}

// "%0<MinDigits>d" of a non-negative value: leading zeros up to MinDigits.
CHAR8 *RenderDecimal(CHAR8 *At, UINT32 Value, UINTN MinDigits) {
  UINTN Count = 1;
  for (UINT32 Rest = Value; Rest >= 10; Rest /= 10) {
    Count++;
  }
  for (UINTN Zeros = Count; Zeros < MinDigits; Zeros++) {
    *At++ = '0';
  }
  At += Count;
  DecimalDigits(At, Value);
  return At;
}

// "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x": 36 characters. The
// 16-bit fields are read without any alignment demand.
UINTN RenderGuid(CHAR8 *Scratch, const EFI_GUID *Guid) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Guid);
  CHAR8 *At = RenderHex(Scratch, ReadUnaligned32(Bytes), 8);
  *At++ = '-';
  At = RenderHex(At, ReadUnaligned16(Bytes + 4), 4);
  *At++ = '-';
  At = RenderHex(At, ReadUnaligned16(Bytes + 6), 4);
  *At++ = '-';
  At = RenderHex(At, static_cast<UINT32>(Bytes[8]) << 8 | Bytes[9], 4);
  *At++ = '-';
  for (UINTN Index = 10; Index < 16; Index += 2) {
    At = RenderHex(At, static_cast<UINT32>(Bytes[Index]) << 8 | Bytes[Index + 1], 4);
  }
  return static_cast<UINTN>(At - Scratch);
}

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

// The status's name, or null for a status without one.
const CHAR8 *StatusName(EFI_STATUS Status) {
  if ((Status & MAX_BIT) != 0) {
    UINT64 Index = Status & ~MAX_BIT;
    if (Index >= 1 && Index < STATUS_ERROR_NAME_COUNT) {
      return StatusErrorNames[Index];
    }
    return NULL;
  }
  if (Status < STATUS_WARNING_NAME_COUNT) {
    return StatusWarningNames[Status];
  }
  return NULL;
}

// GUID (%g), time (%t) and unnamed status (%r) texts, rendered into a scratch
// buffer of this frame and put like an 8-bit string.
template <UINTN Width>
__attribute__((noinline)) void PutRenderedText(Output<Width> &Out, const Directive &Spec,
                                               CHAR8 Type, UINT64 Argument) {
  CHAR8 Scratch[FORMAT_SCRATCH_SIZE];
  UINTN Length;
  if (Type == 'r') {
    // A status without a name: "%08X", the low 32 bits as eight digits.
    Length = static_cast<UINTN>(RenderHex(Scratch, static_cast<UINT32>(Argument), 8) - Scratch);
  } else if (Type == 'g') {
    const auto *Guid = reinterpret_cast<const EFI_GUID *>(Argument);
    if (Guid == NULL) {
      PutAsciiText(Out, Spec, "<null guid>", sizeof("<null guid>") - 1);
      return;
    }
    Length = RenderGuid(Scratch, Guid);
  } else {
    const auto *Time = reinterpret_cast<const EFI_TIME *>(Argument);
    if (Time == NULL) {
      PutAsciiText(Out, Spec, "<null time>", sizeof("<null time>") - 1);
      return;
    }
    Length = RenderTime(Scratch, Time);
  }
  PutAsciiText(Out, Spec, Scratch, Length);
}

// --- The engine. ---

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
  bool FormatTooLong = AsciiStrnLenS(Format, _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength + 1) >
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
    // Most directives are a bare type character; only characters up to '9'
    // and 'l' or 'L' can be flags, so the flag loop is skipped for the rest.
    Directive Spec;
    Character = *++Cursor;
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
            UINTN Value = va_arg(Arguments, UINT64);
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
    if (Character == 0) {
      break;  // the format ends inside the directive
    }
    Cursor++;

    bool Hexadecimal = false;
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
        Hexadecimal = true;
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
      case 't':
        PutRenderedText(Out, Spec, Character, va_arg(Arguments, UINT64));
        continue;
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
    CHAR8 Prefix = 0;
    if (Signed && static_cast<INT64>(Value) < 0) {
      Prefix = '-';
      Value = 0 - Value;
    } else if (Spec.Has(Directive::PrefixPlus)) {
      Prefix = '+';
    } else if (Spec.Has(Directive::PrefixBlank)) {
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
  return ZeroIndexWithin(String, MaxSize);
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
