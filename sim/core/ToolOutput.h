// SPDX-License-Identifier: BSD-2-Clause
// Runs one of the LLVM tools that read an image's debug information
// (llvm-symbolizer, llvm-pdbutil) as a child process and gives what it
// printed. Only for messages and reports, never on the execution path.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace corvane::sim {

// Runs the first of `tools` found on PATH in `folder` with `args` (no shell
// in between); stderr goes nowhere. Nothing when no tool could run or it
// failed.
std::optional<std::string> RunTool(const std::filesystem::path &folder,
                                   std::initializer_list<const char *> tools,
                                   const std::vector<std::string> &args);

}  // namespace corvane::sim
