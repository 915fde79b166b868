// SPDX-License-Identifier: BSD-2-Clause
// One line of text for the debug console (port 0x402), built up piece by
// piece and sent whole: the platform layer's log. Cut at 199 characters.
#pragma once

#include <stdint.h>

#include "Hardware.h"

class Line {
 public:
  Line &operator<<(const char *S) {
    while (*S != '\0') Put(*S++);
    return *this;
  }
  // UTF-16 text, its ASCII part; anything else shows as '?'.
  Line &operator<<(const char16_t *S) {
    for (; S != nullptr && *S != u'\0'; ++S) Put(*S < 0x80 ? static_cast<char>(*S) : '?');
    return *this;
  }
  Line &Hex(uint64_t V) {
    *this << "0x";
    char D[16];
    int N = 0;
    do {
      D[N++] = "0123456789abcdef"[V & 0xF];
      V >>= 4;
    } while (V != 0);
    while (N > 0) Put(D[--N]);
    return *this;
  }
  Line &Dec(uint64_t V) {
    char D[20];
    int N = 0;
    do {
      D[N++] = static_cast<char>('0' + V % 10);
      V /= 10;
    } while (V != 0);
    while (N > 0) Put(D[--N]);
    return *this;
  }
  void Send() {
    Put('\n');
    DebugWrite(Buffer);
  }

 private:
  void Put(char C) {
    if (Length + 1 < sizeof(Buffer)) {
      Buffer[Length++] = C;
      Buffer[Length] = '\0';
    }
  }
  char Buffer[200] = {};
  unsigned Length = 0;
};
