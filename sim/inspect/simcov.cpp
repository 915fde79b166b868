// SPDX-License-Identifier: BSD-2-Clause
// simcov: the block files that simulator runs wrote under
// CORVANE_BLOCK_COVERAGE_DIR (core/BlockCoverage.h), as one lcov tracefile
// of guest source lines and a markdown table of lines run per image.
//
//   simcov --info OUT.info [--table OUT.md] BLOCKFILE...
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/SimError.h"
#include "inspect/LineCoverage.h"

using namespace corvane::sim;

int main(int argc, char **argv) {
  std::string info, table;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--info" || arg == "--table") && i + 1 < argc) {
      (arg == "--info" ? info : table) = argv[++i];
    } else if (arg.starts_with("-")) {
      std::cerr << "simcov: unknown option " << arg
                << "\nusage: simcov --info OUT.info [--table OUT.md] BLOCKFILE...\n";
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  if (info.empty()) {
    std::cerr << "simcov: --info OUT.info is required\n";
    return 2;
  }
  try {
    BlockTally tally;
    for (const std::string &file : files) {
      std::ifstream in(file);
      if (!in) throw SimError("cannot read " + file);
      tally.Read(in, file);
    }
    std::vector<std::string> skipped;
    const std::vector<inspect::ImageLines> images = inspect::CoverTally(tally, &skipped);
    std::ofstream out(info);
    inspect::WriteLcov(out, images);
    if (!out) throw SimError("cannot write " + info);
    for (const std::string &s : skipped) std::cerr << "simcov: no PDB for " << s << ", left out\n";
    if (!table.empty()) {
      std::ofstream t(table);
      inspect::WriteCoverageTable(t, inspect::Summarize(images));
      if (!t) throw SimError("cannot write " + table);
    }
  } catch (const std::exception &e) {
    std::cerr << "simcov: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
