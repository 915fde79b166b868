// SPDX-License-Identifier: BSD-2-Clause
// Compile-time rewriting of an assertion's condition text: every NULL token is
// spelled out as ((void *) 0), the way the condition reads with the null
// pointer expanded. Used by ASSERT in Debug.h; the text lands in read-only
// data, with no run-time work.
#pragma once

#include "Base.h"

namespace AssertText {

inline constexpr char kNullSpelling[] = "((void *) 0)";
inline constexpr UINTN kNullSpellingLength = sizeof(kNullSpelling) - 1;

constexpr bool IsIdentifierCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// True when the token NULL starts at Text[At] (a whole identifier, not a part
// of a longer one).
constexpr bool NullTokenAt(const char *Text, UINTN At) {
  if (At > 0 && IsIdentifierCharacter(Text[At - 1])) {
    return false;
  }
  if (Text[At] != 'N' || Text[At + 1] != 'U' || Text[At + 2] != 'L' || Text[At + 3] != 'L') {
    return false;
  }
  return !IsIdentifierCharacter(Text[At + 4]);
}

// Length of the rewritten text, without the terminator.
constexpr UINTN DescribedLength(const char *Text) {
  UINTN Length = 0;
  for (UINTN At = 0; Text[At] != 0;) {
    if (NullTokenAt(Text, At)) {
      Length += kNullSpellingLength;
      At += 4;
    } else {
      Length++;
      At++;
    }
  }
  return Length;
}

template <UINTN Length>
struct Described {
  char Text[Length + 1];
};

template <UINTN Length>
constexpr Described<Length> Describe(const char *Text) {
  Described<Length> Result{};
  UINTN Out = 0;
  for (UINTN At = 0; Text[At] != 0;) {
    if (NullTokenAt(Text, At)) {
      for (UINTN i = 0; i < kNullSpellingLength; i++) {
        Result.Text[Out++] = kNullSpelling[i];
      }
      At += 4;
    } else {
      Result.Text[Out++] = Text[At++];
    }
  }
  Result.Text[Out] = 0;
  return Result;
}

}  // namespace AssertText
