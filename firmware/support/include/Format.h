// SPDX-License-Identifier: BSD-2-Clause
// The print formatter: '%' directives with flags, width and precision, plus
// GUIDs (%g), times (%t) and status names (%r), written into a caller's fixed
// buffer of 8-bit or 16-bit characters. Format strings are always 8-bit.
// Nothing is allocated, and no text is rendered into a buffer of its own:
// GUID, time and unnamed status texts are written a character at a time.
#pragma once

#include <stdarg.h>

#include "Base.h"

// The longest 8-bit string (and format) the modules accept, a build-time
// constant. Checks name it directly so that their assertion texts carry it.
inline constexpr UINTN _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength = 1000000;

// The characters a GUID, time or unnamed status text may take, terminator
// included: such a text is what formatting it into this many characters
// gives, and none of them is longer (checked in FormatRendered.cpp).
#define FORMAT_SCRATCH_SIZE 38

// Status names as fixed-width zero-padded slots, so that the module needs no
// relocated pointer table. Warnings are indexed by the status 0..5, errors by
// the status with its top bit cleared, 1..33 (slot 0 is empty).
#define STATUS_WARNING_NAME_SIZE 25
#define STATUS_ERROR_NAME_SIZE 21
#define STATUS_WARNING_NAME_COUNT 6
#define STATUS_ERROR_NAME_COUNT 34
extern const CHAR8 StatusWarningNames[STATUS_WARNING_NAME_COUNT][STATUS_WARNING_NAME_SIZE];
extern const CHAR8 StatusErrorNames[STATUS_ERROR_NAME_COUNT][STATUS_ERROR_NAME_SIZE];

// Formats into BufferSize 8-bit characters; returns the characters written,
// without the terminating zero (at most BufferSize - 1).
UINTN FormatIntoAscii(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...);

// Formats into a 16-bit buffer of BufferSize bytes (halved to characters; an
// odd byte is lost). The buffer must start on an even address. Returns the
// 16-bit characters written, without the terminating zero.
UINTN FormatIntoWide(CHAR16 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...);

// The common core: BufferSize counts characters of OutputWidth bytes (1 or 2).
// Every argument takes one 64-bit slot of Arguments: pass 64-bit values for
// '*', 'l', %p, %r and the pointers. Each width has its own instance, so a
// module carries the 16-bit one only when it formats 16-bit text.
UINTN FormatEngineAscii(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, va_list Arguments);
UINTN FormatEngineWide(CHAR16 *Buffer, UINTN BufferSize, const CHAR8 *Format, va_list Arguments);
inline UINTN FormatEngine(void *Buffer, UINTN BufferSize, UINTN OutputWidth, const CHAR8 *Format,
                          va_list Arguments) {
  return OutputWidth == 2
             ? FormatEngineWide(static_cast<CHAR16 *>(Buffer), BufferSize, Format, Arguments)
             : FormatEngineAscii(static_cast<CHAR8 *>(Buffer), BufferSize, Format, Arguments);
}

// 0 for a null String or a MaxSize of 0; otherwise the characters before the
// first zero, looking at no more than MaxSize of them.
UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize);
