// SPDX-License-Identifier: BSD-2-Clause
// Memory blocks, 8-bit string length, values at any alignment and GUIDs.
#include "Memory.h"

#include "Debug.h"
#include "Format.h"

// Gives loads, stores and block operations that work at any alignment. The fixed-size memcpy calls
// avoid misaligned or wrongly typed access, and the block copy and fill build on them, taking
// eight bytes at a time and then the odd bytes singly. Block operations return early for a zero
// length, before their asserts look at the pointers.
UINT16 LoadU16(const void *Buffer) {
  UINT16 Value;
  __builtin_memcpy(&Value, Buffer, sizeof(Value));
  return Value;
}

UINT32 LoadU32(const void *Buffer) {
  ASSERT(Buffer != NULL);
  UINT32 Value;
  __builtin_memcpy(&Value, Buffer, sizeof(Value));
  return Value;
}

UINT64 LoadU64(const void *Buffer) {
  UINT64 Value;
  __builtin_memcpy(&Value, Buffer, sizeof(Value));
  return Value;
}

UINT64 StoreU64(void *Buffer, UINT64 Value) {
  __builtin_memcpy(Buffer, &Value, sizeof(Value));
  return Value;
}

void *CopyBytes(void *DestinationBuffer, const void *SourceBuffer, UINTN Length) {
  if (Length == 0) {
    return DestinationBuffer;
  }
  // Comparing Length - 1 lets a range end exactly at the top address: eight bytes at
  // 0xFFFFFFFFFFFFFFF8 give 7 <= 7. Length is not zero here, so the subtraction cannot wrap.
  ASSERT((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer));
  ASSERT((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer));
  if (DestinationBuffer == SourceBuffer) {
    return DestinationBuffer;
  }
  auto *Destination = static_cast<UINT8 *>(DestinationBuffer);
  const auto *Source = static_cast<const UINT8 *>(SourceBuffer);
  UINTN DestinationAddress = (UINTN)DestinationBuffer;
  UINTN SourceAddress = (UINTN)SourceBuffer;
  // With source 100, destination 104 and length 8, the source ends at 107, inside the destination;
  // a forward copy would overwrite bytes 104 to 107 before reading them. A destination below the
  // source may go forward, since each word is loaded whole before its store and the store reaches
  // only source bytes already read.
  if (SourceAddress < DestinationAddress && SourceAddress + Length - 1 >= DestinationAddress) {
    // The destination overlaps the source from above: last byte first.
    for (UINTN Index = Length; Index > 0; Index--) {
      Destination[Index - 1] = Source[Index - 1];
    }
    return DestinationBuffer;
  }
  UINTN Units = Length / 8;
  UINTN Index = 0;
  for (UINTN Unit = 0; Unit < Units; Unit++, Index += 8) {
    StoreU64(Destination + Index, LoadU64(Source + Index));
  }
  // Index carries on from the words: a length of 19 leaves it at 16, with three bytes to go.
  for (; Index < Length; Index++) {
    Destination[Index] = Source[Index];
  }
  return DestinationBuffer;
}

void *ZeroBytes(void *Buffer, UINTN Length) {
  if (Length == 0) {
    return Buffer;
  }
  ASSERT(Buffer != NULL);
  // The + 1 would wrap to 0 for a null buffer, which the assert above rules out.
  ASSERT(Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1));
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  UINTN Units = Length / 8;
  UINTN Index = 0;
  for (UINTN Unit = 0; Unit < Units; Unit++, Index += 8) {
    StoreU64(Bytes + Index, 0);
  }
  for (; Index < Length; Index++) {
    Bytes[Index] = 0;
  }
  return Buffer;
}

INTN CompareBytes(const void *DestinationBuffer, const void *SourceBuffer, UINTN Length) {
  if (Length == 0 || DestinationBuffer == SourceBuffer) {
    return 0;
  }
  ASSERT(DestinationBuffer != NULL);
  ASSERT(SourceBuffer != NULL);
  ASSERT((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer));
  ASSERT((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer));
  const auto *Destination = static_cast<const UINT8 *>(DestinationBuffer);
  const auto *Source = static_cast<const UINT8 *>(SourceBuffer);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Destination[Index] != Source[Index]) {
      // Bytes are widened from unsigned values, so 0x80 against 0x7F gives 1, not a negative
      // result.
      return static_cast<INTN>(Destination[Index]) - static_cast<INTN>(Source[Index]);
    }
  }
  return 0;
}

UINTN AsciiLength(const CHAR8 *String) {
  ASSERT(String != NULL);
  UINTN Length = 0;
  for (; String[Length] != 0; Length++) {
    // Checked only for characters before the terminator, so a string of exactly the maximum length
    // passes.
    ASSERT(Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength);
  }
  return Length;
}

BOOLEAN GuidEqual(const EFI_GUID *Guid1, const EFI_GUID *Guid2) {
  const auto *First = reinterpret_cast<const UINT8 *>(Guid1);
  const auto *Second = reinterpret_cast<const UINT8 *>(Guid2);
  // Both halves are loaded the same way, so byte order cannot affect equality.
  return LoadU64(First) == LoadU64(Second) && LoadU64(First + 8) == LoadU64(Second + 8);
}

EFI_GUID *GuidCopy(EFI_GUID *Destination, const EFI_GUID *Source) {
  auto *To = reinterpret_cast<UINT8 *>(Destination);
  const auto *From = reinterpret_cast<const UINT8 *>(Source);
  StoreU64(To, LoadU64(From));
  StoreU64(To + 8, LoadU64(From + 8));
  return Destination;
}
