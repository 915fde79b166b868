// SPDX-License-Identifier: BSD-2-Clause
// Reading the setup script (EFI/corvane/setup.txt; its commands are listed
// in PlatformServices.h): one command a line, a word and its argument.
#pragma once

#include <stddef.h>

// Calls Visit(Line, Length) for each non-empty line of the script, without
// its end.
template <typename Visit>
void EachScriptLine(const char *Script, Visit &&Visit_) {
  for (const char *P = Script; P != nullptr && *P != '\0';) {
    const char *End = P;
    while (*End != '\0' && *End != '\n' && *End != '\r') ++End;
    if (End != P) Visit_(P, static_cast<size_t>(End - P));
    P = *End == '\0' ? End : End + 1;
  }
}

// Whether the line is the command Word, alone or followed by a space.
inline bool IsCommand(const char *Text, size_t Length, const char *Word) {
  size_t K = 0;
  for (; Word[K] != '\0'; ++K) {
    if (K >= Length || Text[K] != Word[K]) return false;
  }
  return K == Length || Text[K] == ' ';
}
