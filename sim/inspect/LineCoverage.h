// SPDX-License-Identifier: BSD-2-Clause
// Line coverage of guest code: the executed blocks of an image (core/
// BlockCoverage.h) laid over its line table (inspect/LineTable.h), written
// as an lcov tracefile.
//
// A line's count is the most times any byte of its code ran; a line with
// code that never ran counts 0, so the tracefile lists every line that has
// code in the image. Each image is its own lcov test ("TN:status_router"),
// so that the support library's lines stay apart per image that carries
// them, and runs merge with `lcov -a`.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "core/BlockCoverage.h"
#include "inspect/LineTable.h"

namespace corvane::sim::inspect {

struct ImageLines {
  std::string image;  // the image file's path
  // Source file -> line -> times run.
  std::map<std::string, std::map<uint32_t, uint64_t>> files;
};

ImageLines CoverLines(std::string image, const LineTable &table,
                      const BlockTally::ImageBlocks &blocks);

// For every image of the tally that has a PDB beside it. Images without one
// are left out; their names go to `skipped`.
std::vector<ImageLines> CoverTally(const BlockTally &tally, std::vector<std::string> *skipped);

// The lcov test name of an image: "status-router.efi" -> "status_router".
std::string LcovTestName(const std::string &image);
void WriteLcov(std::ostream &out, const std::vector<ImageLines> &images);

// Lines and lines run of one image, apart for its own code and for the
// support library (source files under firmware/support/) it carries.
struct CoverageRow {
  std::string image;  // file name
  uint64_t lines = 0, run = 0;
  uint64_t supportLines = 0, supportRun = 0;
};
std::vector<CoverageRow> Summarize(const std::vector<ImageLines> &images);
// A markdown table of the rows, with the percentages.
void WriteCoverageTable(std::ostream &out, const std::vector<CoverageRow> &rows);

}  // namespace corvane::sim::inspect
