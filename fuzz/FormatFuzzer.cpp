// SPDX-License-Identifier: BSD-2-Clause
// The formatter over any format and arguments, in all four forms a module can
// carry: 8-bit and 16-bit output, each in the forms for speed (the host build)
// and for size (what the -Oz images carry). All four must write the same
// characters and return the same count, never more than BufferSize - 1, and
// always terminate.
//
// Input: byte 0 is the buffer size in characters; then the format up to its
// zero byte; the rest is the argument pool. Argument slot i is the 64-bit
// little-endian value at pool offset 8 i (zeros past the end). A slot that a
// pointer directive (%a %s %S %g %t) takes stands for a pointer instead:
// null when its low byte is 0, else into a copy of the pool that ends in two
// zero bytes (a string at an even offset, a GUID or time at its start).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FakeMachine.h"
#include "Format.h"
#include "FormatDirective.h"

UINTN SmallFormatIntoAscii(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...);
UINTN SmallFormatIntoWide(CHAR16 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...);

namespace {

constexpr size_t kSlots = 24;

enum class SlotKind { Value, String, Record };

[[noreturn]] void Mismatch(const char *What, const std::string &Format) {
  std::fprintf(stderr, "format fuzzer: %s for the format \"%s\"\n", What, Format.c_str());
  std::abort();
}

// What each argument slot stands for, as the formatter's own directive reader
// takes them; the format is cut before a directive that needs more slots than
// the call passes.
std::vector<SlotKind> ClassifySlots(std::string &Format) {
  std::vector<SlotKind> Kinds;
  for (size_t At = 0; At < Format.size(); At++) {
    if (Format[At] != '%') {
      continue;
    }
    const CHAR8 *Cursor = Format.c_str() + At;
    std::vector<SlotKind> Directive;
    FormatInternal::Directive Spec;
    CHAR8 Type = FormatInternal::ParseDirective(Cursor, Spec, [&] {
      Directive.push_back(SlotKind::Value);
      return UINTN{0};
    });
    switch (Type) {
      case 'a':
      case 's':
      case 'S':
        Directive.push_back(SlotKind::String);
        break;
      case 'g':
      case 't':
        Directive.push_back(SlotKind::Record);
        break;
      case 'c':
      case 'r':
      case 'd':
      case 'u':
      case 'x':
      case 'X':
      case 'p':
        Directive.push_back(SlotKind::Value);
        break;
      default:
        break;
    }
    if (Kinds.size() + Directive.size() > kSlots) {
      Format.resize(At);
      break;
    }
    Kinds.insert(Kinds.end(), Directive.begin(), Directive.end());
    if (Type == 0) {
      break;
    }
    At = static_cast<size_t>(Cursor - Format.c_str());
  }
  return Kinds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return 0;
  }
  Machine().Reset();
  const UINTN BufferSize = Data[0];
  const uint8_t *End = Data + Size;
  const uint8_t *FormatEnd = static_cast<const uint8_t *>(std::memchr(Data + 1, 0, Size - 1));
  if (FormatEnd == nullptr) {
    FormatEnd = End;
  }
  std::string Format(reinterpret_cast<const char *>(Data + 1), FormatEnd - (Data + 1));
  const uint8_t *Pool = FormatEnd < End ? FormatEnd + 1 : End;
  const size_t PoolSize = End - Pool;

  // Strings and records point into this copy: at least a GUID's or a time's
  // 16 bytes, an even length and a 16-bit zero at the end.
  size_t TextSize = PoolSize < 16 ? 16 : PoolSize + (PoolSize & 1);
  std::vector<uint8_t> Text(TextSize + 2, 0);
  std::memcpy(Text.data(), Pool, PoolSize);

  std::vector<SlotKind> Kinds = ClassifySlots(Format);
  UINT64 Slots[kSlots] = {};
  for (size_t I = 0; I < kSlots; I++) {
    UINT64 Value = 0;
    for (size_t Byte = 0; Byte < 8 && 8 * I + Byte < PoolSize; Byte++) {
      Value |= UINT64{Pool[8 * I + Byte]} << (8 * Byte);
    }
    SlotKind Kind = I < Kinds.size() ? Kinds[I] : SlotKind::Value;
    if (Kind != SlotKind::Value) {
      size_t Offset = Kind == SlotKind::String ? 2 * ((Value >> 8) % (TextSize / 2 + 1)) : 0;
      Value = (Value & 0xFF) == 0 ? 0 : reinterpret_cast<UINT64>(Text.data() + Offset);
    }
    Slots[I] = Value;
  }

#define FORMAT_ARGUMENTS                                                                     \
  Slots[0], Slots[1], Slots[2], Slots[3], Slots[4], Slots[5], Slots[6], Slots[7], Slots[8],  \
      Slots[9], Slots[10], Slots[11], Slots[12], Slots[13], Slots[14], Slots[15], Slots[16], \
      Slots[17], Slots[18], Slots[19], Slots[20], Slots[21], Slots[22], Slots[23]
  static_assert(kSlots == 24);

  // Buffers of exactly BufferSize characters, so that a store past the end
  // is a heap overflow; a size of 0 gets one byte that must stay untouched.
  const size_t AllocatedChars = BufferSize == 0 ? 1 : BufferSize;
  std::vector<uint8_t> Ascii(AllocatedChars, 0xA5), SmallAscii(AllocatedChars, 0xA5);
  std::vector<uint8_t> Wide(2 * AllocatedChars, 0xA5), SmallWide(2 * AllocatedChars, 0xA5);
  const CHAR8 *F = Format.c_str();
  UINTN Count =
      FormatIntoAscii(reinterpret_cast<CHAR8 *>(Ascii.data()), BufferSize, F, FORMAT_ARGUMENTS);
  UINTN SmallCount = SmallFormatIntoAscii(reinterpret_cast<CHAR8 *>(SmallAscii.data()), BufferSize,
                                          F, FORMAT_ARGUMENTS);
  UINTN WideCount =
      FormatIntoWide(reinterpret_cast<CHAR16 *>(Wide.data()), 2 * BufferSize, F, FORMAT_ARGUMENTS);
  UINTN SmallWideCount = SmallFormatIntoWide(reinterpret_cast<CHAR16 *>(SmallWide.data()),
                                             2 * BufferSize, F, FORMAT_ARGUMENTS);
#undef FORMAT_ARGUMENTS

  if (Count != SmallCount || Count != WideCount || Count != SmallWideCount) {
    Mismatch("the four forms return different counts", Format);
  }
  if (BufferSize == 0) {
    if (Count != 0 || Ascii[0] != 0xA5 || SmallAscii[0] != 0xA5 || Wide[0] != 0xA5 ||
        SmallWide[0] != 0xA5) {
      Mismatch("a buffer of size 0 was written", Format);
    }
    return 0;
  }
  if (Count > BufferSize - 1) {
    Mismatch("more characters than the buffer holds", Format);
  }
  if (Ascii != SmallAscii) {
    Mismatch("8-bit output differs between the forms for speed and for size", Format);
  }
  if (Wide != SmallWide) {
    Mismatch("16-bit output differs between the forms for speed and for size", Format);
  }
  if (Ascii[Count] != 0 || Wide[2 * Count] != 0 || Wide[2 * Count + 1] != 0) {
    Mismatch("the text is not terminated after the count", Format);
  }
  for (UINTN I = 0; I < Count; I++) {
    if (Wide[2 * I] != Ascii[I]) {
      Mismatch("16-bit output differs from 8-bit output", Format);
    }
  }
  return 0;
}
