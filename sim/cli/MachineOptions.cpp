// SPDX-License-Identifier: BSD-2-Clause
#include "cli/MachineOptions.h"

#include <fmt/format.h>

#include "cli/CommandLine.h"

namespace corvane::sim::cli {

void DeclareMachineOptions(OptionSet &options, MachineConfig &machine) {
  options.Number("--budget", machine.instructionBudget,
                 fmt::format("guest instructions the whole run may execute (default {})",
                             MachineConfig{}.instructionBudget),
                 "INSTRUCTIONS");
  options.Flag(
      "--no-debug-console", [&machine] { machine.debugConsolePresent = false; },
      "run without the debug console at port 0x402");
}

}  // namespace corvane::sim::cli
