// The formatter's string scanners: AsciiStrnLenS and the bounded string copy.
#include "FormatScan.h"

#include "Format.h"

namespace FormatInternal {

namespace {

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

}  // namespace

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

}  // namespace FormatInternal

UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize) {
  if (String == NULL || MaxSize == 0) {
    return 0;
  }
  return FormatInternal::ZeroIndexWithin(String, MaxSize);
}
