// SPDX-License-Identifier: BSD-2-Clause
#include "image/LinkMap.h"

#include <algorithm>
#include <fmt/format.h>
#include <fstream>
#include <sstream>

namespace corvane::image {
namespace {

// Turns the text map beside an image into symbol lookups and into byte counts per object file. Two
// separate readers go through that text: one keeps symbols as offsets from the preferred base,
// sorted so that a binary search can name an address; the other keeps section offsets and measures
// the gap from each symbol to the next. Both find the map by the same path rule and skip lines
// that lack the expected shape.
bool IsHex(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    // isxdigit is undefined for negative values, which a plain char can hold.
    return std::isxdigit(static_cast<unsigned char>(c));
  });
}

std::string MapPathBeside(const std::string &imagePath) {
  std::string mapPath = imagePath;
  // "a.efi" becomes "a.map", while "a.bin" keeps its ending and becomes "a.bin.map".
  if (mapPath.size() > 4 && mapPath.ends_with(".efi")) mapPath.resize(mapPath.size() - 4);
  return mapPath + ".map";
}

}  // namespace

LinkMap LinkMap::LoadBeside(const std::string &imagePath) {
  std::ifstream in(MapPathBeside(imagePath));
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return Parse(text.str());
}

// Symbol lines read "SSSS:OOOOOOOO  name  VVVVVVVVVVVVVVVV  object"; the value
// is RVA + preferred base, given on the "Preferred load address is" line.
LinkMap LinkMap::Parse(std::string_view text) {
  LinkMap map;
  // The base is subtracted as lines are read, so the "Preferred" line has to come before the
  // symbols.
  uint64_t base = 0;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first, name, value;
    words >> first;
    if (first == "Preferred") {
      std::string word;
      while (words >> word) {
        if (IsHex(word)) base = std::stoull(word, nullptr, 16);
      }
      continue;
    }
    // 13 is four section digits, a colon and eight offset digits; testing the length first keeps
    // the index and both substr calls in range.
    if (first.size() != 13 || first[4] != ':' || !IsHex(first.substr(0, 4)) ||
        !IsHex(first.substr(5)))
      continue;
    // Section table lines also pass the test above but fail here, since their third word is a
    // section name such as ".text" and not 16 hex digits.
    if (!(words >> name >> value) || value.size() != 16 || !IsHex(value)) continue;
    uint64_t address = std::stoull(value, nullptr, 16);
    // With base 0x140000000, the value 0x140001010 gives RVA 0x1010. A value below the base would
    // wrap in the subtraction, and one too far above it would not fit 32 bits.
    if (address < base || address - base > UINT32_MAX) continue;
    map.symbols_.push_back({name, static_cast<uint32_t>(address - base)});
  }
  std::stable_sort(map.symbols_.begin(), map.symbols_.end(),
                   [](const LinkSymbol &a, const LinkSymbol &b) { return a.rva < b.rva; });
  return map;
}

const LinkSymbol *LinkMap::symbolAt(uint32_t rva) const {
  // Finds the first symbol beyond rva and steps back one. With symbols at 0x1000 and 0x1040,
  // 0x1010 gives the first; an rva past the last symbol gives the last one, however far away. Of
  // several at one address, the last in map order wins.
  auto it = std::upper_bound(symbols_.begin(), symbols_.end(), rva,
                             [](uint32_t r, const LinkSymbol &s) { return r < s.rva; });
  if (it == symbols_.begin()) return nullptr;
  return &*std::prev(it);
}

const LinkSymbol *LinkMap::Find(std::string_view name) const {
  // The list is ordered by address, so a name needs a linear scan; it must match as written in the
  // map, decorations included.
  for (const LinkSymbol &s : symbols_) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

namespace {

// Symbol lines read "SSSS:OOOOOOOO  name  VVVVVVVVVVVVVVVV  object"; the
// section table's lines "0001:00000000 00002c61H .text CODE" give each
// section's extent (a section may have several: .data and .bss). Public and
// static symbols are listed apart: each section's symbols are put into one
// list in address order. nullopt without a map.
std::optional<std::map<std::string, uint64_t>> ReadBytesPerObject(const std::string &imagePath,
                                                                  MapSections which) {
  std::ifstream in(MapPathBeside(imagePath));
  if (!in) return std::nullopt;
  std::map<unsigned, std::vector<std::pair<uint64_t, std::string>>> symbols;  // offset, object
  std::map<unsigned, uint64_t> sectionEnd;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string where, second;
    if (!(fields >> where >> second) || where.size() != 13 || where[4] != ':' ||
        !IsHex(where.substr(0, 4)) || !IsHex(where.substr(5)))
      continue;
    const unsigned section = std::stoul(where.substr(0, 4), nullptr, 16);
    if (which == MapSections::Code && section != 1) continue;
    const uint64_t offset = std::stoull(where.substr(5), nullptr, 16);
    if (second.size() == 9 && second.back() == 'H' && IsHex(second.substr(0, 8))) {
      // The furthest end wins: .data at 0 with 0x200 bytes and .bss at 0x200 with 0x100 bytes give
      // an end of 0x300.
      sectionEnd[section] = std::max<uint64_t>(
          sectionEnd[section], offset + std::stoull(second.substr(0, 8), nullptr, 16));
      continue;
    }
    // The object is the last word of the line, whatever stands between it and the address.
    std::string word, object;
    while (fields >> word) object = word;
    symbols[section].push_back({offset, object});
  }
  std::map<std::string, uint64_t> bytes;
  for (auto &[section, list] : symbols) {
    std::sort(list.begin(), list.end());
    for (size_t i = 0; i < list.size(); ++i) {
      const uint64_t end = i + 1 < list.size() ? list[i + 1].first : sectionEnd[section];
      // Of symbols sharing an offset, only the last in sorted order gets the bytes, so none are
      // counted twice. The test also keeps the subtraction from wrapping when the section has no
      // recorded extent.
      if (end > list[i].first) bytes[list[i].second] += end - list[i].first;
    }
  }
  return bytes;
}

}  // namespace

std::map<std::string, uint64_t> BytesPerObject(const std::string &imagePath, MapSections sections) {
  return ReadBytesPerObject(imagePath, sections).value_or(std::map<std::string, uint64_t>{});
}

std::optional<SupportShare> SupportShareOf(const std::string &imagePath, MapSections sections) {
  std::optional<std::map<std::string, uint64_t>> bytes = ReadBytesPerObject(imagePath, sections);
  if (!bytes) return std::nullopt;
  SupportShare share;
  for (const auto &[object, n] : *bytes)
    (object.starts_with("firmware_support_") ? share.support : share.own) += n;
  return share;
}

std::string ReadableName(std::string_view name) {
  // C++ names in the map are decorated the Microsoft way: "?AssertFailed@@YAX...",
  // "??$PutNumber@$00@...". Their first component is the function's own name.
  if (!name.starts_with('?')) return std::string(name);
  std::string_view rest = name.substr(name.starts_with("??$") ? 3 : 1);
  std::string_view plain = rest.substr(0, rest.find('@'));
  if (plain.empty() || plain.starts_with('?') || plain.starts_with('_')) return std::string(name);
  return std::string(plain);
}

std::string LinkMap::Describe(uint32_t rva) const {
  const LinkSymbol *s = symbolAt(rva);
  if (s == nullptr) return {};
  if (s->rva == rva) return ReadableName(s->name);
  return fmt::format("{}+0x{:x}", ReadableName(s->name), rva - s->rva);
}

}  // namespace corvane::image
