// SPDX-License-Identifier: BSD-2-Clause
#include "Console.h"

#include "Hardware.h"

namespace qemu_pei {

// Sends text byte by byte to the debug console port. The number printers fill a local buffer from
// its end, because the lowest digit comes out first.
void Print(const char *Text) {
  for (; *Text != '\0'; ++Text) OutByte(kDebugConsolePort, static_cast<UINT8>(*Text));
}

void PrintHex(UINT64 Value) {
  // Holds 0x, 16 digits and the terminator.
  char Digits[19];
  int At = sizeof(Digits) - 1;
  Digits[At] = '\0';
  do {
    Digits[--At] = "0123456789abcdef"[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  Digits[--At] = 'x';
  Digits[--At] = '0';
  Print(&Digits[At]);
}

void PrintDec(UINT64 Value) {
  // Holds the 20 digits of the largest UINT64 and the terminator.
  char Digits[21];
  int At = sizeof(Digits) - 1;
  Digits[At] = '\0';
  do {
    Digits[--At] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  Print(&Digits[At]);
}

void Say(const char *Text) {
  Print("qemu-pei: ");
  Print(Text);
  Print("\n");
}

}  // namespace qemu_pei
