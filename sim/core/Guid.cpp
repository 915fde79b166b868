// SPDX-License-Identifier: BSD-2-Clause
#include "core/Guid.h"

#include <cstring>
#include <fmt/format.h>

namespace corvane::sim {

// Compares, prints and parses EFI_GUID values, keeping no state between calls. Equality is
// bytewise; in text the first three fields are integers and the last eight bytes follow in memory
// order, so a parsed GUID prints back in upper case without braces.
bool GuidEqual(const EFI_GUID &a, const EFI_GUID &b) {
  return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0;
}

std::string FormatGuid(const EFI_GUID &g) {
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                     g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                     g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

std::optional<EFI_GUID> ParseGuid(std::string_view text) {
  // Braces count only as a pair around 36 characters; otherwise the length test below rejects the
  // text.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    return std::nullopt;
  // Offsets passed in lie within the 36 characters checked above; a misplaced dash fails here as a
  // non-hex digit.
  auto hex = [&](size_t at, size_t digits) -> std::optional<uint64_t> {
    uint64_t v = 0;
    for (size_t i = 0; i < digits; ++i) {
      char c = text[at + i];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<uint64_t>(d);
    }
    return v;
  };
  EFI_GUID g{};
  auto d1 = hex(0, 8), d2 = hex(9, 4), d3 = hex(14, 4);
  if (!d1 || !d2 || !d3) return std::nullopt;
  g.Data1 = static_cast<UINT32>(*d1);
  g.Data2 = static_cast<UINT16>(*d2);
  g.Data3 = static_cast<UINT16>(*d3);
  // Text offsets of the byte pairs, stepping over the dash at 23: in "8F41-59", 0x8F is at 19,
  // 0x41 at 21 and 0x59 at 24.
  static constexpr size_t kBytes[] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < 8; ++i) {
    auto b = hex(kBytes[i], 2);
    if (!b) return std::nullopt;
    g.Data4[i] = static_cast<UINT8>(*b);
  }
  return g;
}

}  // namespace corvane::sim
