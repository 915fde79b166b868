// SPDX-License-Identifier: BSD-2-Clause
// GUID helpers for every host test: compare and print a GUID of any of the
// 16-byte EFI_GUID layouts in use (ours in firmware/include, gnu-efi's in the
// loader's tests).
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

template <typename Guid>
bool SameGuid(const Guid &A, const Guid &B) {
  static_assert(sizeof(Guid) == 16, "an EFI_GUID is 16 bytes");
  return std::memcmp(&A, &B, sizeof(Guid)) == 0;
}

// 8-4-4-4-12 upper-case hexadecimal digits, as %g prints a GUID.
template <typename Guid>
std::string GuidText(const Guid &G) {
  static_assert(sizeof(Guid) == 16, "an EFI_GUID is 16 bytes");
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(G.Data1), G.Data2, G.Data3, G.Data4[0], G.Data4[1],
                G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}
