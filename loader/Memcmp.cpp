// SPDX-License-Identifier: BSD-2-Clause
#include "Memcmp.h"

// Compares two byte ranges as unsigned values: -1, 0 or 1 at the first
// difference, 0 when they are equal or Count is 0.
extern "C" int memcmp(const void *Left, const void *Right, UINTN Count) {
  const auto *A = static_cast<const UINT8 *>(Left);
  const auto *B = static_cast<const UINT8 *>(Right);
  for (UINTN I = 0; I < Count; ++I) {
    if (A[I] != B[I]) {
      return A[I] < B[I] ? -1 : 1;
    }
  }
  return 0;
}
