// SPDX-License-Identifier: BSD-2-Clause
// The formatter's scanners: the plain runs of a format and 8-bit strings,
// eight characters a turn (see FormatWords.h for the reads past a terminator).
#pragma once

#include "FormatWords.h"

namespace FormatInternal {

// A length limit that never stops a scan before the terminator.
inline constexpr UINTN kUnlimited = ~static_cast<UINTN>(0);

// The characters of String before its first zero, but at most MaxSize (at
// least 1). Eight characters a turn over the aligned words that hold String:
// the first word is read from the aligned address below String, with the bytes
// before String made non-zero. A further word is read only while no zero has
// been found and MaxSize is not reached.
inline READS_PAST_TERMINATOR UINTN ZeroIndexWithin(const CHAR8 *String, UINTN MaxSize) {
#if FORMAT_PREFER_SIZE
  UINTN Index = 0;
  while (Index < MaxSize && String[Index] != 0) {
    Index++;
  }
  return Index;
#elif FORMAT_VECTORS
  // The same over aligned blocks of sixteen, the bits below String cleared.
  UINTN Skew = reinterpret_cast<UINTN>(String) & 15;
  const auto *Block = reinterpret_cast<const __m128i *>(String - Skew);
  UINT32 Zeros = ZeroBytesOfBlock(_mm_load_si128(Block)) >> Skew;
  UINTN Scanned = 0;  // characters of String before the block Zeros is of
  if (Zeros == 0) {
    Scanned = 16 - Skew;
    for (;;) {
      if (Scanned >= MaxSize) {
        return MaxSize;
      }
      Zeros = ZeroBytesOfBlock(_mm_load_si128(++Block));
      if (Zeros != 0) {
        break;
      }
      Scanned += 16;
    }
  }
  UINTN Index = Scanned + static_cast<UINTN>(__builtin_ctz(Zeros));
  return Index < MaxSize ? Index : MaxSize;
#else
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
#endif
}

// Copies an 8-bit string up to its zero, at most Room characters, and gives
// the number copied. One pass: sixteen characters a turn (with vectors) or
// eight while a whole block or word fits the room and the string's page, then
// character by character. Only the characters before the zero are stored.
inline READS_PAST_TERMINATOR UINTN CopyString(UINT8 *To, const UINT8 *From, UINTN Room) {
  UINTN ToPageEnd = kPageSize - (reinterpret_cast<UINTN>(From) & (kPageSize - 1));
  UINTN WordLimit = Room < ToPageEnd ? Room : ToPageEnd;
  UINTN Copied = 0;
#if FORMAT_VECTORS
  while (WordLimit - Copied >= 16) {
    __m128i Block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(From + Copied));
    UINT32 Zeros = ZeroBytesOfBlock(Block);
    if (Zeros != 0) {
      UINTN Length = static_cast<UINTN>(__builtin_ctz(Zeros));
      CopyPiece(To + Copied, From + Copied, Length);
      return Copied + Length;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(To + Copied), Block);
    Copied += 16;
  }
#endif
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
// LF and CR. For speed a table, so that the copy loop tests each character
// with one load; for size one word of bits by character (all lie below 64).
#if FORMAT_PREFER_SIZE
inline constexpr UINT64 kPlainRunEndBits =
    (1ULL << 0) | (1ULL << '\n') | (1ULL << '\r') | (1ULL << '%');

inline bool EndsPlainRun(UINT8 Character) {
  return Character < 64 && ((kPlainRunEndBits >> Character) & 1) != 0;
}
#else
struct PlainRunEndTable {
  bool Ends[256];
};
inline constexpr PlainRunEndTable MakePlainRunEnds() {
  PlainRunEndTable Table{};
  Table.Ends[0] = true;
  Table.Ends[static_cast<UINT8>('%')] = true;
  Table.Ends[static_cast<UINT8>('\n')] = true;
  Table.Ends[static_cast<UINT8>('\r')] = true;
  return Table;
}
inline constexpr PlainRunEndTable kPlainRunEnds = MakePlainRunEnds();

inline bool EndsPlainRun(UINT8 Character) { return kPlainRunEnds.Ends[Character]; }
#endif

// Marks the bytes of Word that may end a run of plain text: '%' and every
// control character (below a blank), which takes in LF, CR and the zero. The
// lowest mark of each test is a true one (see MarkZeroBytes), so the lowest of
// both is too; a control character other than LF, CR and zero is plain and
// found so only by looking at it.
inline UINT64 MayEndPlainRun(UINT64 Word) {
  UINT64 Controls = (Word - kEveryByte * ' ') & ~Word & kHighBits;
  return Controls | MarkZeroBytes(Word ^ (kEveryByte * '%'));
}

// Copies plain format characters from Cursor, which is one, up to the next
// '%', LF, CR or the terminator, at most Room of them, and gives the number
// copied. Eight characters a turn while a whole word fits the room and the
// format's page: a word that holds the run's end is cut there, so bytes past
// the terminator are never stored.
FORMAT_INLINE READS_PAST_TERMINATOR UINTN CopyPlainRun(UINT8 *To, const CHAR8 *Cursor, UINTN Room) {
#if FORMAT_PREFER_SIZE
  UINTN Copied = 0;
  do {
    To[Copied] = static_cast<UINT8>(Cursor[Copied]);
    Copied++;
  } while (Copied < Room && !EndsPlainRun(Cursor[Copied]));
  return Copied;
#else
  const auto *From = reinterpret_cast<const UINT8 *>(Cursor);
  // Short runs (a bar, a blank, a colon) are common: the first two
  // characters go one at a time.
  To[0] = From[0];
  if (Room == 1 || EndsPlainRun(From[1])) {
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
    if (EndsPlainRun(From[Copied])) {
      return Copied;
    }
    To[Copied] = From[Copied];  // a plain control character, such as a tab
    Copied++;
  }
  while (Copied < Room && !EndsPlainRun(From[Copied])) {
    To[Copied] = From[Copied];
    Copied++;
  }
  return Copied;
#endif
}

}  // namespace FormatInternal
