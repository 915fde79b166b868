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
  const LinkSymbol *find(std::string_view name) const;
  // "name+0x1c" or "name" for rva, with C++ decorations taken off the name;
  // empty when no symbol precedes it.
  std::string describe(uint32_t rva) const;

 private:
  std::vector<LinkSymbol> symbols_;  // sorted by rva
};

// Bytes of .text per object file from the map beside an image: each symbol's
// code runs to the next symbol (or the end of .text). Empty without a map.
std::map<std::string, uint64_t> CodeBytesPerObject(const std::string &imagePath);

// "AssertFailed" for "?AssertFailed@@YAXPEBD_K0@Z"; other names as they are.
std::string ReadableName(std::string_view name);

}  // namespace corvane::image
