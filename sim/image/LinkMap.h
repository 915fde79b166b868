// SPDX-License-Identifier: BSD-2-Clause
// Symbols of an image from the .map file that lld-link writes beside it, so
// that messages can say "StatusRouterEntry+0x1c" instead of a bare address.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::image {

struct LinkSymbol {
  std::string name;
  uint32_t rva = 0;
};

class LinkMap {
 public:
  // Reads "<image path without .efi>.map"; an absent or unreadable file gives an empty map.
  static LinkMap LoadBeside(const std::string &imagePath);
  static LinkMap Parse(std::string_view text);

  bool empty() const { return symbols_.empty(); }
  const std::vector<LinkSymbol> &symbols() const { return symbols_; }
  // The symbol at or below rva (nearest preceding), if any.
  const LinkSymbol *symbolAt(uint32_t rva) const;
  const LinkSymbol *Find(std::string_view name) const;
  // "name+0x1c" or "name" for rva, with C++ decorations taken off the name;
  // empty when no symbol precedes it.
  std::string Describe(uint32_t rva) const;

 private:
  std::vector<LinkSymbol> symbols_;  // sorted by rva
};

// Which sections of an image the byte counts below cover: its code (.text,
// the first section) or every section, data and code alike.
enum class MapSections { Code, All };

// Bytes per object file from the map beside an image: each symbol runs to
// the next symbol of its section (or the section's end). Empty without a map.
std::map<std::string, uint64_t> BytesPerObject(const std::string &imagePath, MapSections sections);

// The bytes above split between the support library's objects
// ("firmware_support_*") and the image's own; nullopt without a map.
struct SupportShare {
  uint64_t own = 0, support = 0;
};
std::optional<SupportShare> SupportShareOf(const std::string &imagePath, MapSections sections);

// "AssertFailed" for "?AssertFailed@@YAXPEBD_K0@Z"; other names as they are.
std::string ReadableName(std::string_view name);

}  // namespace corvane::image
