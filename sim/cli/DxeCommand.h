// SPDX-License-Identifier: BSD-2-Clause
// `fwsim dxe`: starts a DXE driver (subsystem 11) on the simulator's DXE
// platform, installs graphics output protocols when the scenario says, opens
// the driver's setup form in the scripted browser and takes the --select and
// --action steps in order, and reports the debug console, the entry status,
// the configuration database writes, the variables, the form, the browser's
// exchanges with the driver and the unload. Usage in docs/fwsim-dxe.md.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/Command.h"

namespace corvane::sim::cli {

CommandBody DeclareDxeCommand(OptionSet &options);
extern const Command kDxeCommand;

// args are the words after "dxe". Exit code 0 when the run completed, 1 when
// the driver halted, faulted or ran out of budget, 2 for bad arguments, an
// image that is not a boot service driver, or a browser step that the form
// cannot take (message on err).
int RunDxeCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

}  // namespace corvane::sim::cli
