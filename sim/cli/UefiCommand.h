// SPDX-License-Identifier: BSD-2-Clause
// `fwsim uefi`: starts a UEFI application in the simulator's UEFI platform
// and reports the console text, the debug console, how the run ended and,
// with --trace, every service call. Usage in docs/fwsim-uefi.md.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/Command.h"

namespace corvane::sim::cli {

CommandBody DeclareUefiCommand(OptionSet &options);
extern const Command kUefiCommand;

// args are the words after "uefi". Gives the process exit code: 0 when the
// application returned, exited through the exit port or completed; 1 when it
// halted, faulted or ran out of budget; 2 for bad arguments or an image that
// cannot be read, loaded or run as an application (message on err).
int RunUefiCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

}  // namespace corvane::sim::cli
