// SPDX-License-Identifier: BSD-2-Clause
#include "inspect/LineCoverage.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <ostream>

#include "core/SimError.h"

namespace corvane::sim::inspect {

namespace fs = std::filesystem;

// Turns counts of executed code blocks into run counts per source line, then into an lcov
// tracefile or a summary table. CoverTally pairs each image with the line table from its PDB and
// hands both to CoverLines, which spreads the block counts over single bytes and gives a line the
// highest count among its bytes. WriteLcov and Summarize both start from that result, and
// WriteCoverageTable prints the rows Summarize makes.
ImageLines CoverLines(std::string image, const LineTable &table,
                      const BlockTally::ImageBlocks &blocks) {
  ImageLines result{.image = std::move(image)};
  if (table.ranges.empty()) return result;
  // The table's lowest address and highest end bound the byte array; index 0 stands for `low`.
  uint32_t low = UINT32_MAX, high = 0;
  for (const LineRange &r : table.ranges) {
    low = std::min(low, r.rva);
    high = std::max(high, r.rva + r.size);
  }
  // Times each code byte ran: every block adds its count to its bytes.
  std::vector<uint64_t> byteHits(high > low ? high - low : 0);
  for (const auto &[block, hits] : blocks) {
    // Clipped to the table's span, so block bytes outside it are ignored. A block at 0x1000 of 4
    // bytes with 3 hits adds 3 to 0x1000 through 0x1003, and overlapping blocks add up.
    const uint32_t from = std::max(block.rva, low);
    const uint32_t to = std::min(block.rva + block.size, high);
    for (uint32_t rva = from; rva < to; ++rva) byteHits[rva - low] += hits;
  }
  for (const LineRange &r : table.ranges) {
    if (r.line == 0 || r.line >= 0xF00000) continue;  // no line: compiler-made code
    // A line with no bytes of its own (the next line starts at the same
    // address: a function's opening brace) ran when the byte there ran.
    const uint32_t end = std::min(r.rva + std::max<uint32_t>(r.size, 1), high);
    // Stays 0 for an empty range that starts at `high`, where there is no byte to look at.
    uint64_t most = 0;
    for (uint32_t rva = r.rva; rva < end; ++rva) most = std::max(most, byteHits[rva - low]);
    // The lookup creates the entry even for a count of 0, which is how lines that never ran get
    // listed. A line with several ranges keeps the largest count.
    uint64_t &count = result.files[table.files[r.file]][r.line];
    count = std::max(count, most);
  }
  return result;
}

std::vector<ImageLines> CoverTally(const BlockTally &tally, std::vector<std::string> *skipped) {
  std::vector<ImageLines> images;
  for (const auto &[image, blocks] : tally.images()) {
    fs::path pdb = image;
    pdb.replace_extension(".pdb");
    if (!fs::exists(pdb)) {
      if (skipped) skipped->push_back(image);
      continue;
    }
    images.push_back(CoverLines(image, ReadLineTable(image), blocks));
  }
  return images;
}

std::string LcovTestName(const std::string &image) {
  std::string name = fs::path(image).stem().string();
  for (char &c : name) {
    // The cast is needed because isalnum is undefined for negative char values, such as bytes of a
    // UTF-8 name.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

void WriteLcov(std::ostream &out, const std::vector<ImageLines> &images) {
  for (const ImageLines &img : images) {
    for (const auto &[file, lines] : img.files) {
      out << "TN:" << LcovTestName(img.image) << "\n" << "SF:" << file << "\n";
      uint64_t hit = 0;
      for (const auto &[line, count] : lines) {
        out << "DA:" << line << "," << count << "\n";
        // LH counts the lines that ran at least once, LF all the lines listed.
        if (count != 0) ++hit;
      }
      out << "LF:" << lines.size() << "\nLH:" << hit << "\nend_of_record\n";
    }
  }
}

std::vector<CoverageRow> Summarize(const std::vector<ImageLines> &images) {
  std::map<std::string, CoverageRow> rows;
  for (const ImageLines &img : images) {
    const std::string name = fs::path(img.image).filename().string();
    // Keyed by file name without directory, so images of the same name add up in one row; the map
    // also sorts the rows by name.
    CoverageRow &row = rows[name];
    row.image = name;
    for (const auto &[file, lines] : img.files) {
      const bool support = file.find("/firmware/support/") != std::string::npos;
      for (const auto &[line, count] : lines) {
        (support ? row.supportLines : row.lines) += 1;
        if (count != 0) (support ? row.supportRun : row.run) += 1;
      }
    }
  }
  std::vector<CoverageRow> out;
  for (auto &[name, row] : rows) out.push_back(row);
  return out;
}

namespace {
std::string Percent(uint64_t run, uint64_t lines) {
  // An image without lines of a kind gets a dash instead of a division by zero; 7 of 8 gives 87.5
  // %.
  return lines == 0 ? "–" : fmt::format("{:.1f} %", 100.0 * static_cast<double>(run) / lines);
}
}  // namespace

void WriteCoverageTable(std::ostream &out, const std::vector<CoverageRow> &rows) {
  out << "| image | module lines | run | % | support library lines | run | % |\n"
      << "|---|---:|---:|---:|---:|---:|---:|\n";
  for (const CoverageRow &r : rows) {
    out << fmt::format("| {} | {} | {} | {} | {} | {} | {} |\n", r.image, r.lines, r.run,
                       Percent(r.run, r.lines), r.supportLines, r.supportRun,
                       Percent(r.supportRun, r.supportLines));
  }
}

}  // namespace corvane::sim::inspect
