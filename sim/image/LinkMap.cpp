#include "image/LinkMap.h"

#include <algorithm>
#include <fmt/format.h>
#include <fstream>
#include <sstream>

namespace corvane::image {
namespace {

bool IsHex(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c));
  });
}

std::string MapPathBeside(const std::string &imagePath) {
  std::string mapPath = imagePath;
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
    if (first.size() != 13 || first[4] != ':' || !IsHex(first.substr(0, 4)) ||
        !IsHex(first.substr(5)))
      continue;
    if (!(words >> name >> value) || value.size() != 16 || !IsHex(value)) continue;
    uint64_t address = std::stoull(value, nullptr, 16);
    if (address < base || address - base > UINT32_MAX) continue;
    map.symbols_.push_back({name, static_cast<uint32_t>(address - base)});
  }
  std::stable_sort(map.symbols_.begin(), map.symbols_.end(),
                   [](const LinkSymbol &a, const LinkSymbol &b) { return a.rva < b.rva; });
  return map;
}

const LinkSymbol *LinkMap::symbolAt(uint32_t rva) const {
  auto it = std::upper_bound(symbols_.begin(), symbols_.end(), rva,
                             [](uint32_t r, const LinkSymbol &s) { return r < s.rva; });
  if (it == symbols_.begin()) return nullptr;
  return &*std::prev(it);
}

const LinkSymbol *LinkMap::find(std::string_view name) const {
  for (const LinkSymbol &s : symbols_) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// Lines of .text read "0001:OOOOOOOO  name  VVVVVVVVVVVVVVVV  object"; the
// section's own line "0001:00000000 00002c61H .text CODE" gives its size.
std::map<std::string, uint64_t> CodeBytesPerObject(const std::string &imagePath) {
  std::ifstream in(MapPathBeside(imagePath));
  std::string line;
  std::vector<std::pair<uint64_t, std::string>> symbols;  // offset in .text, object
  uint64_t textSize = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string where, second;
    if (!(fields >> where >> second) || where.rfind("0001:", 0) != 0 || !IsHex(where.substr(5)))
      continue;
    const uint64_t offset = std::stoull(where.substr(5), nullptr, 16);
    if (second.ends_with("H")) {
      if (IsHex(second.substr(0, second.size() - 1)))
        textSize = std::stoull(second.substr(0, second.size() - 1), nullptr, 16);
      continue;
    }
    std::string address, object;
    fields >> address >> object;
    symbols.push_back({offset, object});
  }
  std::sort(symbols.begin(), symbols.end());
  std::map<std::string, uint64_t> bytes;
  for (size_t i = 0; i < symbols.size(); ++i) {
    const uint64_t end = i + 1 < symbols.size() ? symbols[i + 1].first : textSize;
    if (end > symbols[i].first) bytes[symbols[i].second] += end - symbols[i].first;
  }
  return bytes;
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

std::string LinkMap::describe(uint32_t rva) const {
  const LinkSymbol *s = symbolAt(rva);
  if (s == nullptr) return {};
  if (s->rva == rva) return ReadableName(s->name);
  return fmt::format("{}+0x{:x}", ReadableName(s->name), rva - s->rva);
}

}  // namespace corvane::image
