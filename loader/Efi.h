// SPDX-License-Identifier: BSD-2-Clause
// gnu-efi's definitions for the loader's C++ sources. The headers are C, so
// they go inside extern "C"; with GNU_EFI_USE_MS_ABI every member of the
// firmware tables is an ms_abi function pointer that we call directly.
#pragma once

// va_list and its macros come from the compiler's <stdarg.h>: the host builds
// include it through the C++ library before this header, and gnu-efi's own
// copy of the macros would define them a second time.
#ifndef GNU_EFI_USE_EXTERNAL_STDARG
#define GNU_EFI_USE_EXTERNAL_STDARG
#endif

extern "C" {
#include <efi.h>
#include <efilib.h>
}

// gnu-efi's CHAR16 is a 16-bit integer; u"" literals have the same layout.
inline CHAR16 *Utf16(const char16_t *Text) {
  return reinterpret_cast<CHAR16 *>(const_cast<char16_t *>(Text));
}
