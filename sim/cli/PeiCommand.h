// SPDX-License-Identifier: BSD-2-Clause
// `fwsim pei`: a fresh simulated PEI phase. Dispatches PEI module images in
// the order given, reports status codes through the foundation's
// ReportStatusCode, and prints the debug console, how the run ended, each
// entry status, the HOB list, the status code log and the instruction count.
// Usage in docs/fwsim.md.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/Command.h"

namespace corvane::sim::cli {

CommandBody DeclarePeiCommand(OptionSet &options);
extern const Command kPeiCommand;

// args are the words after "pei". Gives the process exit code: 0 when the run
// completed, 1 when a module halted, faulted or ran out of budget, 2 for bad
// arguments or an image that cannot be read or loaded (message on err).
int RunPeiCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

}  // namespace corvane::sim::cli
