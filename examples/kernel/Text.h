// SPDX-License-Identifier: BSD-2-Clause
// A small text buffer with number formatting, for the screen and the report.
#pragma once

#include <stdint.h>

// Appends strings and numbers to a fixed buffer through Put, which keeps it terminated after each
// character; the returned reference lets calls be chained, and Clear starts a new line.
class Text {
 public:
  Text &operator<<(const char *S) {
    while (*S != '\0') Put(*S++);
    return *this;
  }
  Text &Hex(uint64_t Value) {
    *this << "0x";
    char Digits[16];
    int N = 0;
    do {
      Digits[N++] = "0123456789abcdef"[Value & 0xF];
      Value >>= 4;
    } while (Value != 0);
    while (N > 0) Put(Digits[--N]);
    return *this;
  }
  Text &Dec(uint64_t Value) {
    char Digits[20];
    int N = 0;
    do {
      Digits[N++] = static_cast<char>('0' + Value % 10);
      Value /= 10;
    } while (Value != 0);
    while (N > 0) Put(Digits[--N]);
    return *this;
  }
  const char *CStr() const { return Buffer; }
  void Clear() {
    Length = 0;
    Buffer[0] = '\0';
  }

 private:
  void Put(char C) {
    // One byte stays reserved for the terminator, so characters after the 159th are dropped
    // silently.
    if (Length + 1 < sizeof(Buffer)) {
      Buffer[Length++] = C;
      Buffer[Length] = '\0';
    }
  }
  char Buffer[160] = {};
  unsigned Length = 0;
};
