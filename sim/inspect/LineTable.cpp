// SPDX-License-Identifier: BSD-2-Clause
#include "inspect/LineTable.h"

#include <charconv>
#include <filesystem>
#include <fmt/format.h>
#include <map>

#include "core/SimError.h"
#include "core/ToolOutput.h"

namespace corvane::sim::inspect {

namespace {

namespace fs = std::filesystem;

// Turns the text that llvm-pdbutil prints for a PDB into a LineTable. ReadLineTable finds the PDB,
// runs the tool and parses the image's section headers; ParseLineDump then walks the text line by
// line, where a source file line sets the current file, a block header sets the section and end,
// and entry lines add ranges. A range gets its size only when its block closes, since that depends
// on the entry after it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The whole text has to be hex digits: "12G" stops early and fails, and so does an empty string.
bool Hex(std::string_view s, uint32_t &out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
  return ec == std::errc() && end == s.data() + s.size();
}

// "0001:000000D1-0000012C, line/addr entries = 9": section, start and end.
bool BlockHeader(std::string_view s, uint32_t &section, uint32_t &start, uint32_t &end) {
  const size_t colon = s.find(':'), dash = s.find('-'), comma = s.find(',');
  // The section number is four digits, so the colon sits at index 4. An entry line has no colon
  // and falls through to the entry parser. The example above gives section 1, start 0xD1 and end
  // 0x12C.
  if (colon != 4 || dash == std::string_view::npos || comma == std::string_view::npos) return false;
  return Hex(s.substr(0, colon), section) && Hex(s.substr(colon + 1, dash - colon - 1), start) &&
         Hex(s.substr(dash + 1, comma - dash - 1), end);
}

}  // namespace

LineTable ParseLineDump(std::string_view dump, const image::PeFile &pe) {
  LineTable table;
  // A file can head several groups in the dump; each later mention reuses the index of the first.
  std::map<std::string, uint32_t, std::less<>> fileIndex;
  uint32_t file = 0;
  bool haveFile = false;
  uint32_t sectionRva = 0, blockEnd = 0;
  bool inBlock = false;
  size_t blockFirst = 0;  // the block's first range in table.ranges
  // Gives each range of the block the distance to the next one, and the last the distance to the
  // block's end. Offsets 0xD1 and 0xD5 in a block ending at 0x12C get sizes 4 and 0x57; two
  // entries at one address leave the first with 0. It must run before ranges of another block are
  // added, as it goes to the end of the list.
  auto closeBlock = [&] {
    if (!inBlock) return;
    for (size_t i = blockFirst; i < table.ranges.size(); ++i) {
      const uint32_t next = i + 1 < table.ranges.size() ? table.ranges[i + 1].rva : blockEnd;
      table.ranges[i].size = next > table.ranges[i].rva ? next - table.ranges[i].rva : 0;
    }
    inBlock = false;
  };
  unsigned number = 0;
  for (size_t at = 0; at < dump.size();) {
    size_t eol = dump.find('\n', at);
    if (eol == std::string_view::npos) eol = dump.size();
    const std::string_view raw = dump.substr(at, eol - at);
    at = eol + 1;
    ++number;
    const std::string_view text = Trim(raw);
    auto fail = [&](const std::string &why) {
      return SimError(fmt::format("line dump, line {}: {}: \"{}\"", number, why, text));
    };
    if (text.empty() || text.starts_with("Mod ") || text.starts_with("===") || text == "Lines")
      continue;
    // Tested on the untrimmed line, so the slash has to be in the first column.
    if (raw.starts_with("/")) {  // a source file: "/path/File.cpp (MD5: ...)"
      // Entries after a file line need a new block header, because this leaves no block open.
      closeBlock();
      std::string path(text.substr(0, text.find(" (")));
      auto [it, fresh] = fileIndex.emplace(path, static_cast<uint32_t>(table.files.size()));
      if (fresh) table.files.push_back(path);
      file = it->second;
      haveFile = true;
      continue;
    }
    uint32_t section = 0, start = 0, end = 0;
    if (BlockHeader(text, section, start, end)) {
      closeBlock();
      if (!haveFile) throw fail("a line block before any source file");
      if (section == 0 || section > pe.sections.size())
        throw fail(fmt::format("section {} is not in the image ({} sections)", section,
                               pe.sections.size()));
      // The dump counts sections from 1, the vector from 0.
      sectionRva = pe.sections[section - 1].virtualAddress;
      // Block ends are section offsets like the entries: with a section at 0x1000, end 0x12C
      // becomes 0x112C.
      blockEnd = sectionRva + end;
      blockFirst = table.ranges.size();
      inBlock = true;
      continue;
    }
    if (!inBlock) throw fail("not a source file, a line block or its entries");
    // Entries: "LINE OFFSET" pairs, a "!" after a statement's.
    std::string_view rest = text;
    // Each pass takes a decimal line number, a hex offset and the optional "!". A line number
    // without an offset leaves offsetText empty, which Hex refuses.
    while (!rest.empty()) {
      const size_t gap = rest.find(' ');
      const std::string_view lineText = rest.substr(0, gap);
      rest = gap == std::string_view::npos ? std::string_view{} : Trim(rest.substr(gap));
      const size_t gap2 = rest.find(' ');
      const std::string_view offsetText = rest.substr(0, gap2);
      rest = gap2 == std::string_view::npos ? std::string_view{} : Trim(rest.substr(gap2));
      if (rest.starts_with("!")) rest = Trim(rest.substr(1));
      uint32_t line = 0, offset = 0;
      auto [end2, ec] = std::from_chars(lineText.data(), lineText.data() + lineText.size(), line);
      if (ec != std::errc() || end2 != lineText.data() + lineText.size() || !Hex(offsetText, offset))
        throw fail("not a line entry (LINE OFFSET)");
      table.ranges.push_back({.rva = sectionRva + offset, .file = file, .line = line});
    }
  }
  closeBlock();
  return table;
}

LineTable ReadLineTable(const std::string &imagePath) {
  std::error_code ec;
  // Made absolute so that parent_path() below names a directory even when the image is given as a
  // bare file name.
  const fs::path image = fs::absolute(imagePath, ec);
  fs::path pdb = image;
  pdb.replace_extension(".pdb");
  if (ec || !fs::exists(pdb)) throw SimError(fmt::format("{}: no PDB beside the image", imagePath));
  std::optional<std::string> dump =
      RunTool(pdb.parent_path(), {"llvm-pdbutil", "llvm-pdbutil-14"},
              {"dump", "-l", pdb.filename().string()});
  if (!dump)
    throw SimError(fmt::format("{}: llvm-pdbutil could not dump the line table", pdb.string()));
  // The image itself is needed too, since its section headers turn the dump's offsets into RVAs.
  const image::PeFile pe = image::ParsePeFile(image::ReadImageFile(image.string()));
  return ParseLineDump(*dump, pe);
}

}  // namespace corvane::sim::inspect
