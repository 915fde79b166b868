// SPDX-License-Identifier: BSD-2-Clause
// The memory checking of every fwsim command: its options, and what a run
// leaves allocated in the JSON report (by image) and, for a driver that was
// unloaded, every block it did not free with its allocation site.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "cli/CommandLine.h"
#include "core/Machine.h"

namespace corvane::sim::cli {

// --no-check-memory and --uninitialized-reads, into the machine's config.
void DeclareMemoryCheckOptions(OptionSet &options, MachineConfig &machine);

// {"live": [{"image", "blocks", "bytes"}], "leaks": [...] (with an unloaded
// image), "uninitialized_reads": [...] (when asked)}; null without checking.
nlohmann::json MemoryJson(const Machine &machine, const std::string &unloadedImage = "");
// "leak: ..." for each block of the unloaded image, "uninitialized read: ..."
// for each reader; nothing when there are none.
void PrintMemory(std::ostream &out, const Machine &machine, const std::string &unloadedImage = "");

}  // namespace corvane::sim::cli
