// SPDX-License-Identifier: BSD-2-Clause
// Where the formatter's characters go: a caller's buffer of 8-bit or 16-bit
// characters, every piece cut to the room left.
#pragma once

#include "Format.h"
#include "FormatScan.h"

namespace FormatInternal {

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

  FORMAT_INLINE void Put(UINT16 Character) {
    if (Count < Limit) {
      Store(Count++, Character);
    }
  }

  // CR LF, as much of it as fits: both when there is room for two.
  FORMAT_INLINE void PutLineBreak() {
    if (Limit - Count >= 2) {
      Store(Count, '\r');
      Store(Count + 1, '\n');
      Count += 2;
      return;
    }
    Put('\r');
  }

  // Times copies of an 8-bit character, as many as fit.
  FORMAT_INLINE void Repeat(UINT8 Character, UINTN Times) {
    if (Times == 0) {
      return;  // the usual case: no padding
    }
    UINTN Length = Fitting(Times);
    if constexpr (Width == 1) {
      FillPiece(Buffer + Count, Character, Length);
    } else {
      for (UINT8 *To = Buffer + Count * 2, *End = To + Length * 2; To != End; To += 2) {
        To[0] = Character;
        To[1] = 0;
      }
    }
    Count += Length;
  }

  // The plain format characters from Cursor, which is one (see
  // CopyPlainRun). Gives the number taken, which is the room left when the
  // run does not fit.
  FORMAT_INLINE UINTN PutPlainRun(const CHAR8 *Cursor) {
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
  FORMAT_INLINE void PutString(const CHAR8 *String) {
    if constexpr (Width == 1 && !FORMAT_PREFER_SIZE) {
      Count += CopyString(Buffer + Count, reinterpret_cast<const UINT8 *>(String), Room());
    } else if constexpr (FORMAT_PREFER_SIZE) {
      // One pass, character by character.
      for (; Count < Limit && *String != 0; String++) {
        Store(Count++, static_cast<UINT8>(*String));
      }
    } else {
      PutBytes(String, AsciiStrnLenS(String, Room()));
    }
  }

  // Length 8-bit characters, as many as fit.
  FORMAT_INLINE void PutBytes(const void *Characters, UINTN Length) {
    Length = Fitting(Length);
    const auto *From = static_cast<const UINT8 *>(Characters);
    if constexpr (Width == 1) {
      CopyPiece(Buffer + Count, From, Length);
    } else {
      UINT8 *To = Buffer + Count * 2;
      for (UINTN Index = 0; Index < Length; Index++, To += 2) {
        To[0] = From[Index];
        To[1] = 0;
      }
    }
    Count += Length;
  }
};

}  // namespace FormatInternal
