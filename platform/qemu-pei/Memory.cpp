// SPDX-License-Identifier: BSD-2-Clause
// The memory routines the compiler may call for copies and clears of
// records. Written with string instructions, so that the compiler cannot turn
// them back into calls of themselves.
#include "Base.h"

extern "C" {

void *memcpy(void *Destination, const void *Source, size_t Length) {
  void *D = Destination;
  __asm__ volatile("rep movsb" : "+D"(D), "+S"(Source), "+c"(Length)::"memory");
  return Destination;
}

void *memmove(void *Destination, const void *Source, size_t Length) {
  auto *D = static_cast<UINT8 *>(Destination);
  auto *S = static_cast<const UINT8 *>(Source);
  if (D <= S || D >= S + Length) return memcpy(Destination, Source, Length);
  D += Length - 1;
  S += Length - 1;
  __asm__ volatile("std; rep movsb; cld" : "+D"(D), "+S"(S), "+c"(Length)::"memory");
  return Destination;
}

void *memset(void *Buffer, int Value, size_t Length) {
  void *D = Buffer;
  __asm__ volatile("rep stosb" : "+D"(D), "+c"(Length) : "a"(Value) : "memory");
  return Buffer;
}

int memcmp(const void *A, const void *B, size_t Length) {
  auto *X = static_cast<const volatile UINT8 *>(A);
  auto *Y = static_cast<const volatile UINT8 *>(B);
  for (size_t I = 0; I < Length; ++I) {
    if (X[I] != Y[I]) return X[I] < Y[I] ? -1 : 1;
  }
  return 0;
}
}
