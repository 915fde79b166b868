// SPDX-License-Identifier: BSD-2-Clause
// Source locations for addresses in an image built with debug information:
// llvm-symbolizer reads the PDB that lies beside the image. Used only when a
// message is built (a fault, a halt), never on the execution path.
//
// The answers are kept for the whole process, for every machine (the fault
// sweep makes a machine for each run, and its runs halt at the same addresses
// again and again). They are keyed by the image's path, the size and the
// modification time of the image and of its PDB, and the RVA, so an image
// rebuilt at the same path is asked afresh.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace corvane::sim {

struct LoadedImage;

// "firmware/status-router/StatusRouter.cpp:57" for the address at RVA rva of
// img, or "" when the image has no PDB beside it, the tool is missing or it
// knows no line there.
std::string SourceLineAt(const LoadedImage &img, uint32_t rva);

// The same for an absolute address in an ELF executable with DWARF line
// information (a kernel), kept the same way by path, size, time and address.
std::string SourceLineInFile(const std::filesystem::path &file, uint64_t address);

}  // namespace corvane::sim
