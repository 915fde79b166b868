// SPDX-License-Identifier: BSD-2-Clause
// memcpy and memset for the firmware images: the compiler emits calls to them
// for structure copies and clearing. Built only into firmware images (host
// builds use the C library's).
#include "Base.h"

extern "C" {

__attribute__((no_builtin)) void *memcpy(void *Destination, const void *Source, size_t Length) {
  auto *To = static_cast<UINT8 *>(Destination);
  const auto *From = static_cast<const UINT8 *>(Source);
  for (size_t Index = 0; Index < Length; Index++) {
    To[Index] = From[Index];
  }
  return Destination;
}

__attribute__((no_builtin)) void *memset(void *Buffer, int Value, size_t Length) {
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  for (size_t Index = 0; Index < Length; Index++) {
    Bytes[Index] = static_cast<UINT8>(Value);
  }
  return Buffer;
}
}
