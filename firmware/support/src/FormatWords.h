// SPDX-License-Identifier: BSD-2-Clause
// Word moves of the formatter: fixed-size copies that compile to single
// loads and stores, zero-byte masks, and bounded copies and fills of a piece.
#pragma once

#include "Base.h"

// The images are built for size (-Oz), the host builds for speed. Where the
// two pull apart the formatter takes the smaller form when the compiler
// optimizes for size (or FORMAT_SMALL asks for it, so that host tests check
// that form too): plain-run ends tested from one word of bits instead of a
// 256-byte table, decimal digit pairs computed instead of read from a
// 200-byte table, and strings measured and then copied instead of a second
// word-at-a-time copy loop. The texts are the same either way.
#if defined(__OPTIMIZE_SIZE__) || defined(FORMAT_SMALL)
#define FORMAT_PREFER_SIZE 1
#else
#define FORMAT_PREFER_SIZE 0
#endif

// The host build for speed scans and copies strings sixteen characters a turn
// with SSE2, which every x86-64 processor has; the images are built without
// vector registers and take the eight-character words.
#if !FORMAT_PREFER_SIZE && defined(__SSE2__)
#define FORMAT_VECTORS 1
#include <emmintrin.h>
#else
#define FORMAT_VECTORS 0
#endif

// Small helpers that the engine and the pieces use everywhere. Where the build
// is for size they are forced inline, so that no call level of their own adds
// a frame (and shadow space) to the deepest stack.
#if FORMAT_PREFER_SIZE
#define FORMAT_INLINE inline __attribute__((always_inline))
#else
#define FORMAT_INLINE inline
#endif

// A piece writer with a frame of its own: out of line where the build is for
// size, so that its buffers take stack only while it runs (the images keep the
// stack small); inline where it is for speed.
#if FORMAT_PREFER_SIZE
#define FORMAT_PIECE __attribute__((noinline))
#else
#define FORMAT_PIECE inline __attribute__((always_inline))
#endif

// Marks a function that reads whole 8-byte words (or 16-byte blocks) which may
// run a few bytes past a string's terminator. Such a word is read only when it
// starts at a byte not yet known to lie past the terminator and does not cross
// into the next 4 KiB page (aligned words and blocks never do), so its page
// holds the string and the read cannot fault; the bytes past the terminator
// never reach the result.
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

namespace FormatInternal {

inline UINT64 Load64(const void *From) {
  UINT64 Word;
  __builtin_memcpy(&Word, From, sizeof(Word));
  return Word;
}
inline void Store64(void *To, UINT64 Word) { __builtin_memcpy(To, &Word, sizeof(Word)); }
inline void Store32(void *To, UINT32 Word) { __builtin_memcpy(To, &Word, sizeof(Word)); }
inline void Store16(void *To, UINT16 Word) { __builtin_memcpy(To, &Word, sizeof(Word)); }

inline constexpr UINT64 kEveryByte = 0x0101010101010101ULL;
inline constexpr UINT64 kHighBits = 0x8080808080808080ULL;

// Sets the high bit of the zero bytes of Word. The lowest marked byte is
// always a zero byte; marks above it may come from the borrow and are never
// used.
inline UINT64 MarkZeroBytes(UINT64 Word) { return (Word - kEveryByte) & ~Word & kHighBits; }

// The byte index (little-endian) of the lowest mark.
inline UINTN FirstMarkedByte(UINT64 Marks) {
  return static_cast<UINTN>(__builtin_ctzll(Marks)) / 8;
}

#if FORMAT_VECTORS
// The zero bytes of a block of sixteen characters, one bit each, lowest first.
inline UINT32 ZeroBytesOfBlock(__m128i Block) {
  return static_cast<UINT32>(_mm_movemask_epi8(_mm_cmpeq_epi8(Block, _mm_setzero_si128())));
}
#endif

// Copies Length bytes, sizeof(Word) <= Length < 2 * sizeof(Word), with two
// possibly overlapping words: the first and the last of the piece.
template <typename Word>
inline void CopyHeadAndTail(UINT8 *To, const UINT8 *From, UINTN Length) {
  Word Head, Tail;
  __builtin_memcpy(&Head, From, sizeof(Word));
  __builtin_memcpy(&Tail, From + Length - sizeof(Word), sizeof(Word));
  __builtin_memcpy(To, &Head, sizeof(Word));
  __builtin_memcpy(To + Length - sizeof(Word), &Tail, sizeof(Word));
}

// Copies Length bytes. Every byte is read and written once or, at the ends,
// twice with the same value (overlapping last word); nothing outside
// [From, From + Length) is read and nothing outside [To, To + Length) written.
FORMAT_INLINE void CopyPiece(UINT8 *To, const UINT8 *From, UINTN Length) {
#if FORMAT_PREFER_SIZE
  for (UINTN Index = 0; Index < Length; Index++) {
    To[Index] = From[Index];
  }
#else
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
#endif
}

// Stores Length copies of Byte, by words like CopyPiece.
FORMAT_INLINE void FillPiece(UINT8 *To, UINT8 Byte, UINTN Length) {
#if FORMAT_PREFER_SIZE
  for (UINTN Index = 0; Index < Length; Index++) {
    To[Index] = Byte;
  }
#else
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
#endif
}

// Stores the Length (below 8) low bytes of Word, lowest first.
inline void StoreLowBytes(UINT8 *To, UINT64 Word, UINTN Length) {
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
// lets them view character data; the unaligned one needs no alignment. The
// unaligned one is a typedef: clang drops an alignment below the type's own
// from an alias declaration (`using`), and would then take every access
// through it for an aligned one.
using AlignedWord = UINT64 __attribute__((may_alias));
typedef UINT64 UnalignedWord __attribute__((may_alias, aligned(1)));
static_assert(alignof(UnalignedWord) == 1);

inline constexpr UINTN kPageSize = 4096;

}  // namespace FormatInternal
