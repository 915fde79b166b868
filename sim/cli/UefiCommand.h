// `fwsim uefi`: starts a UEFI application in the simulator's UEFI platform
// and reports the console text, the debug console, how the run ended and,
// with --trace, every service call. Usage in docs/fwsim-uefi.md.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace corvane::sim::cli {

// args are the words after "uefi". Gives the process exit code: 0 when the
// application returned, exited through the exit port or completed; 1 when it
// halted, faulted or ran out of budget; 2 for bad arguments or an image that
// cannot be read or loaded (with a message on err naming the problem).
int RunUefiCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

// The usage text.
const char *UefiCommandUsage();

}  // namespace corvane::sim::cli
