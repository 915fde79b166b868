// SPDX-License-Identifier: BSD-2-Clause
// The line table of an image built with a PDB: for every run of code bytes,
// the source file and line it was compiled from.
//
// The table is read from `llvm-pdbutil dump -l` (LLVM's own reader of the
// PDB's CodeView line subsections, installed with the toolchain that built
// the images), and the section offsets it gives become RVAs through the
// image's section headers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/PeFile.h"

namespace corvane::sim::inspect {

struct LineRange {
  uint32_t rva = 0;
  uint32_t size = 0;  // up to the next entry of its block, or the block's end
  uint32_t file = 0;  // index into LineTable::files
  uint32_t line = 0;
};

struct LineTable {
  std::vector<std::string> files;  // absolute source paths, as the PDB has them
  std::vector<LineRange> ranges;   // in the order of the dump
};

// Parses the text of `llvm-pdbutil dump -l`. Throws SimError naming the dump
// line that does not parse, or a section the image does not have.
LineTable ParseLineDump(std::string_view dump, const image::PeFile &pe);

// The table of the image at imagePath from the PDB beside it (same name,
// ".pdb"). Throws SimError when there is no PDB or llvm-pdbutil cannot read it.
LineTable ReadLineTable(const std::string &imagePath);

}  // namespace corvane::sim::inspect
