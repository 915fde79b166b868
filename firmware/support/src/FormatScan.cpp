// SPDX-License-Identifier: BSD-2-Clause
// The formatter's string scanners: AsciiStrnLenS and the bounded string copy.
#include "FormatScan.h"

#include "Format.h"

UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize) {
  if (String == NULL || MaxSize == 0) {
    return 0;
  }
  return FormatInternal::ZeroIndexWithin(String, MaxSize);
}
